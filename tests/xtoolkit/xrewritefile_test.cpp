// Safe rewrite: temporary names, commit and discard, a held target, failed writes and stale leftovers.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"
#include "xtoolkit/xfile.h"

namespace {

// The process id in decimal, as it appears after ".p" in the expected temporary names, so names of
// two running processes differ.
std::wstring Pid() {
    return std::to_wstring(GetCurrentProcessId());
}

// True for folders as well as files, since just the attributes are asked for. Any failure to read
// them counts as absent.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Names in the folder that end in ".rewrite.tmp".
int TempFiles(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    // The pattern is appended directly, so the folder has to end in a backslash, as m_folder does.
    HANDLE find = FindFirstFileW((folder + L"*.rewrite.tmp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    // FindFirstFileW has already delivered one match, so the loop counts before it asks for the
    // next.
    int n = 0;
    do
        ++n;
    while (FindNextFileW(find, &data));
    FindClose(find);
    return n;
}

}  // namespace

class XRewriteFileTest : public XFileFolderTest {};

TEST(XRewriteFile, TemporaryNames) {
    const std::wstring pid = Pid();
    // Attempt 0 carries no number. From attempt 1 on, the number stands between the process id and
    // the suffix, so ".p<pid>.1.rewrite.tmp" follows ".p<pid>.rewrite.tmp".
    EXPECT_EQ(std::wstring(XRewriteFile::MakeTempName(L"C:\\d\\a.txt", 0)), L"C:\\d\\a.txt.p" + pid + L".rewrite.tmp");
    EXPECT_EQ(std::wstring(XRewriteFile::MakeTempName(L"C:\\d\\a.txt", 1)),
              L"C:\\d\\a.txt.p" + pid + L".1.rewrite.tmp");
    EXPECT_EQ(std::wstring(XRewriteFile::MakeTempName(L"x", 99)), L"x.p" + pid + L".99.rewrite.tmp");
}

TEST_F(XRewriteFileTest, FinishingReplacesTheTarget) {
    const std::wstring target = Path(L"a.txt");
    // The old text is 28 bytes and the new one 6, so an overwrite in place would leave a visible
    // tail.
    ASSERT_TRUE(WriteFileBytes(target, "old contents that are longer"));
    {
        // The inner scope matters: no Finish is called here, so leaving it lets the destructor
        // commit.
        XRewriteFile file;
        ASSERT_TRUE(file.Open(target.c_str()));
        EXPECT_EQ(std::wstring(file.GetTempPath()), XRewriteFile::MakeTempName(target.c_str(), 0).GetBuffer());
        EXPECT_EQ(std::wstring(file.GetTarget()), target);
        EXPECT_TRUE(file.GetCommit());
        // The second argument adds a line end, so "new" is stored as "new\r\n" and the "!" follows
        // on the next line.
        ASSERT_TRUE(file.WriteText("new", true));
        ASSERT_TRUE(file.Write("!", 1));
        // Nothing changes before the end.
        EXPECT_EQ(ReadFileBytes(target), "old contents that are longer");
        EXPECT_EQ(TempFiles(m_folder), 1);
    }
    EXPECT_EQ(ReadFileBytes(target), "new\r\n!");
    EXPECT_EQ(TempFiles(m_folder), 0);

    // A target that did not exist is created; Finish twice is fine.
    XRewriteFile file;
    ASSERT_TRUE(file.Open(Path(L"fresh.bin").c_str()));
    ASSERT_TRUE(file.WriteBom());
    ASSERT_TRUE(file.WriteText(L"w"));
    EXPECT_TRUE(file.Finish());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Finish());
    // The length is given because the text holds a zero byte: FF FE is the byte order mark and 77
    // 00 the wide "w".
    EXPECT_EQ(ReadFileBytes(Path(L"fresh.bin")), std::string("\xFF\xFEw\0", 4));
}

TEST_F(XRewriteFileTest, CommitClearedLeavesTheTargetAndNoTemporaryFile) {
    const std::wstring target = Path(L"keep.txt");
    ASSERT_TRUE(WriteFileBytes(target, "keep"));
    {
        XRewriteFile file;
        ASSERT_TRUE(file.Open(target.c_str()));
        ASSERT_TRUE(file.Write("other", 5));
        // The flag is read when the object ends, so it can still be cleared after data was
        // written.
        file.SetCommit(false);
    }
    EXPECT_EQ(ReadFileBytes(target), "keep");
    EXPECT_EQ(TempFiles(m_folder), 0);
}

TEST_F(XRewriteFileTest, TakenNamesMoveToTheNextAttempt) {
    const std::wstring target = Path(L"t.txt");
    for (int attempt : {0, 1, 2})
        ASSERT_TRUE(WriteFileBytes(XRewriteFile::MakeTempName(target.c_str(), attempt).GetBuffer(), "stale"));
    XRewriteFile file;
    ASSERT_TRUE(file.Open(target.c_str()));
    // Attempts 0, 1 and 2 are occupied, so Open settles on 3 instead of overwriting a file it did
    // not create.
    EXPECT_EQ(std::wstring(file.GetTempPath()), XRewriteFile::MakeTempName(target.c_str(), 3).GetBuffer());
    ASSERT_TRUE(file.Write("x", 1));
    ASSERT_TRUE(file.Finish());
    EXPECT_EQ(ReadFileBytes(target), "x");
    // The stale files are untouched until DeleteStale.
    EXPECT_EQ(ReadFileBytes(XRewriteFile::MakeTempName(target.c_str(), 1).GetBuffer()), "stale");

    // With all 100 names taken, opening fails.
    for (int attempt = 3; attempt < 100; ++attempt)
        ASSERT_TRUE(WriteFileBytes(XRewriteFile::MakeTempName(target.c_str(), attempt).GetBuffer(), "stale"));
    // Finish moved the file of attempt 3 away, which freed that name. The loop takes it again
    // along with 4 to 99, so 0 to 99 are all occupied.
    XRewriteFile full;
    EXPECT_FALSE(full.Open(target.c_str()));
    EXPECT_FALSE(full.IsOpen());
    // After a failed Open nothing is pending, and Finish reports that as success.
    EXPECT_TRUE(full.Finish());
    EXPECT_EQ(ReadFileBytes(target), "x");
    EXPECT_EQ(ReadFileBytes(XRewriteFile::MakeTempName(target.c_str(), 99).GetBuffer()), "stale");
}

TEST_F(XRewriteFileTest, DeleteStaleRemovesOnlyRewriteLeftovers) {
    ASSERT_TRUE(WriteFileBytes(Path(L"a.txt.p1.rewrite.tmp"), "1"));
    // The suffix is matched without regard to case, so this one has to go too.
    ASSERT_TRUE(WriteFileBytes(Path(L"b.txt.p2.7.REWRITE.TMP"), "2"));
    ASSERT_TRUE(WriteFileBytes(Path(L"keep.tmp"), "3"));
    ASSERT_TRUE(WriteFileBytes(Path(L"keep.rewrite.tmpx"), "4"));
    ASSERT_TRUE(WriteFileBytes(Path(L"keep.txt"), "5"));
    // A folder with a matching name must survive and must not be counted, which is why the result
    // below is 2 and not 3.
    ASSERT_TRUE(CreateDirectoryW(Path(L"folder.rewrite.tmp").c_str(), nullptr));
    EXPECT_EQ(XRewriteFile::DeleteStale(m_folder.c_str()), 2);
    EXPECT_FALSE(Exists(Path(L"a.txt.p1.rewrite.tmp")));
    EXPECT_FALSE(Exists(Path(L"b.txt.p2.7.REWRITE.TMP")));
    for (const wchar_t* kept : {L"keep.tmp", L"keep.rewrite.tmpx", L"keep.txt", L"folder.rewrite.tmp"})
        EXPECT_TRUE(Exists(Path(kept))) << std::string(kept, kept + wcslen(kept));
    // A folder that does not exist gives 0, not an error value.
    EXPECT_EQ(XRewriteFile::DeleteStale(Path(L"missing").c_str()), 0);
}

TEST_F(XRewriteFileTest, HeldTargetFailsAndKeepsIt) {
    const std::wstring target = Path(L"held.txt");
    ASSERT_TRUE(WriteFileBytes(target, "held"));
    // The holder shares reading and writing but not deletion, so the target stays readable while
    // replacing it is refused.
    HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(XRewriteFile::WriteAllSafe(target.c_str(), "new", 3));
    // Ten tries 50 ms apart.
    EXPECT_GE(GetTickCount() - start, 400u);
    CloseHandle(holder);
    EXPECT_EQ(ReadFileBytes(target), "held");
    EXPECT_EQ(TempFiles(m_folder), 0);
}

TEST_F(XRewriteFileTest, AFailedWriteIsNeverCommitted) {
    const std::wstring target = Path(L"t.txt");
    ASSERT_TRUE(WriteFileBytes(target, "before"));
    {
        XRewriteFile file;
        ASSERT_TRUE(file.Open(target.c_str()));
        ASSERT_TRUE(file.Write("good", 4));
        // Null data with a length above zero is refused. The file stays open, but the failure is
        // remembered.
        EXPECT_FALSE(file.Write(nullptr, 3));
        EXPECT_TRUE(file.HasFailed());
        // Later writes succeed, but the file stays spoilt.
        ASSERT_TRUE(file.Write("more", 4));
        // Finish on a spoilt file returns false, yet it still closes and removes the temporary
        // file.
        EXPECT_FALSE(file.Finish());
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadFileBytes(target), "before");
    EXPECT_EQ(TempFiles(m_folder), 0);

    XRewriteFile seek;
    ASSERT_TRUE(seek.Open(target.c_str()));
    // A failed seek spoils the file just as a failed write does, because later data could land in
    // the wrong place.
    EXPECT_FALSE(seek.Seek(-5, XFile::FromStart));
    EXPECT_FALSE(seek.Commit());
    EXPECT_EQ(ReadFileBytes(target), "before");
    EXPECT_EQ(TempFiles(m_folder), 0);

    // A new Open starts clean.
    ASSERT_TRUE(seek.Open(target.c_str()));
    // The failure belongs to one opened file, so the same object can be used again after Commit
    // has ended it.
    EXPECT_FALSE(seek.HasFailed());
    ASSERT_TRUE(seek.Write("after", 5));
    EXPECT_TRUE(seek.Commit());
    EXPECT_EQ(ReadFileBytes(target), "after");
}

TEST_F(XRewriteFileTest, WritingOperationsOfTheTemporaryFile) {
    const std::wstring target = Path(L"ops.bin");
    XRewriteFile file;
    ASSERT_TRUE(file.Open(target.c_str()));
    ASSERT_TRUE(file.Write("0123456789", 10));
    ASSERT_TRUE(file.Seek(3, XFile::FromStart));
    EXPECT_EQ(file.Tell(), 3);
    // Writing from the end ignores the position 3 set above: "E" goes to offset 10. "S" then
    // replaces the byte at offset 0, and SetSize(14) adds three zero bytes after the 11 written.
    ASSERT_TRUE(file.Write("E", 1, XFile::FromEnd));
    ASSERT_TRUE(file.Write("S", 1, XFile::FromStart));
    ASSERT_TRUE(file.SetSize(14));
    ASSERT_TRUE(file.Finish());
    EXPECT_EQ(ReadFileBytes(target), std::string("S123456789E\0\0\0", 14));
}

TEST_F(XRewriteFileTest, OpenAgainDiscardsTheFirstTemporaryFile) {
    const std::wstring first = Path(L"first.txt");
    const std::wstring second = Path(L"second.txt");
    XRewriteFile file;
    ASSERT_TRUE(file.Open(first.c_str()));
    ASSERT_TRUE(file.Write("1", 1));
    ASSERT_TRUE(file.Open(second.c_str()));
    // The second Open dropped the first temporary file without committing it, so one remains and
    // first.txt is never created.
    EXPECT_EQ(TempFiles(m_folder), 1);
    ASSERT_TRUE(file.Write("2", 1));
    ASSERT_TRUE(file.Finish());
    EXPECT_FALSE(Exists(first));
    EXPECT_EQ(ReadFileBytes(second), "2");
    EXPECT_FALSE(file.Open(L""));
    EXPECT_FALSE(file.Open(nullptr));
}

TEST_F(XRewriteFileTest, OwnTemporaryName) {
    const std::wstring target = Path(L"target.txt");
    const std::wstring temp = Path(L"my.tmp");
    ASSERT_TRUE(WriteFileBytes(temp, "leftover that gets replaced"));
    XRewriteFile file;
    // A file already at the chosen temporary name is replaced, unlike the generated names, where a
    // taken one is passed over.
    ASSERT_TRUE(file.OpenWithTempName(target.c_str(), temp.c_str()));
    ASSERT_TRUE(file.Write("mine", 4));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileBytes(target), "mine");
    EXPECT_FALSE(Exists(temp));
    EXPECT_FALSE(file.OpenWithTempName(target.c_str(), Path(L"no-folder\\x.tmp").c_str()));
    // With nothing open Commit returns false, while Finish returns true in the same state.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(ReadFileBytes(target), "mine");
}

TEST_F(XRewriteFileTest, WriteAllSafe) {
    const std::wstring target = Path(L"all.txt");
    ASSERT_TRUE(WriteFileBytes(target, "previous"));
    ASSERT_TRUE(XRewriteFile::WriteAllSafe(target.c_str(), "replaced", 8));
    EXPECT_EQ(ReadFileBytes(target), "replaced");
    // Null data is valid when the length is 0 and empties the target. The Exists check tells an
    // emptied file from a deleted one.
    ASSERT_TRUE(XRewriteFile::WriteAllSafe(target.c_str(), nullptr, 0));
    EXPECT_TRUE(Exists(target));
    EXPECT_EQ(ReadFileBytes(target), "");
    // A failed write keeps the target.
    ASSERT_TRUE(WriteFileBytes(target, "previous"));
    EXPECT_FALSE(XRewriteFile::WriteAllSafe(target.c_str(), nullptr, 5));
    EXPECT_EQ(ReadFileBytes(target), "previous");
    // The temporary file lies beside its target, so a missing folder already stops the opening.
    EXPECT_FALSE(XRewriteFile::WriteAllSafe(Path(L"no-folder\\x.txt").c_str(), "x", 1));
    EXPECT_EQ(TempFiles(m_folder), 0);
}
