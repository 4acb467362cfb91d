/*
 * Exercises file and folder calls on real files: listing, attributes and times, deleting, copying,
 * moving, whole trees, short paths and error texts. Tests build their input with the fixture's
 * Put, Folder and MakeFolderLink, call XFileSystem or XDirIterator, then judge the outcome by
 * return value, last error and what is on disk. IsThere asks Win32 directly, so existence is
 * checked independently of the code under test. The tests share no files by design of their own,
 * but the current folder and the last error are wider state, so these are restored or read at
 * once. Links need Wine's Unix tools or the right to make symbolic links, and cases that depend on
 * them are skipped without it.
 */
#include "xtoolkit/xfilesystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/xfile_fixture.h"
#include "xtoolkit/xfile.h"
#include "xtoolkit/xlists.h"
#include "xtoolkit/xpath.h"
#include "xtoolkit/xsync.h"

namespace {

// Built from pointer and length, which gives gtest a type it can compare and print.
std::wstring W(const XString& s) {
    return std::wstring(s.GetBuffer(), s.GetCharCount());
}

// A failure of the query for another reason also counts as not there. Folders count as there just
// like files.
bool IsThere(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The Unix name of a Windows path, through Wine's own export; empty outside Wine.
std::string UnixName(const std::wstring& path) {
    // The export uses the C calling convention; a pointer type without CDECL could unbalance the
    // stack on 32-bit x86.
    typedef char*(CDECL * UnixNameFn)(const wchar_t*);
    // Looked up at run time because a static import of this name would keep the program from
    // loading on plain Windows.
    auto fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn)
        return std::string();
    char* name = fn(path.c_str());
    // The name lives in the process heap and belongs to the caller, so it is copied before
    // HeapFree releases it.
    std::string result = name ? name : "";
    if (name)
        HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// One char becomes one wide char with no code page involved, so the text has to be plain ASCII.
std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Starts a Unix program (Wine starts native programs too) and waits until the path is there, or gone.
bool RunUnix(const wchar_t* program, std::wstring commandLine, const std::wstring& path, bool there) {
    // CreateProcessW reads the structure size from the first member; the remaining members start
    // at zero.
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line buffer, which is why the string is taken by
    // value and passed as a mutable pointer.
    if (!CreateProcessW(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Closing the handles only gives up our references; the started program runs on.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The handle of a native process does not wait for it.
    for (int i = 0; i < 500 && IsThere(path) != there; ++i)
        Sleep(10);
    // The wait ends after at most 500 sleeps of 10 ms, about five seconds, so the state is asked
    // once more. The result reports the effect on the path, not the program's exit code.
    return IsThere(path) == there;
}

// A link at link to the folder target: a Unix symbolic link under Wine, else a directory symbolic link.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    std::string unixLink = UnixName(link), unixTarget = UnixName(target);
    // An empty Unix name means no Wine, so Win32 makes the link. The directory flag is needed
    // because Windows fixes the kind of a symbolic link when it is created.
    if (unixLink.empty() || unixTarget.empty())
        return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
               IsThere(link);
    // The program is named through Wine's Z: drive, but its arguments are Unix paths, since ln
    // knows no drive letters. The quotes keep names with spaces in one piece.
    return RunUnix(L"Z:\\bin\\ln", L"/bin/ln -s \"" + Widen(unixTarget) + L"\" \"" + Widen(unixLink) + L"\"", link,
                   true);
}

// Removes the link itself, never what it points to.
void RemoveFolderLink(const std::wstring& link) {
    // Both ways act on the link's own name: rm gets it without a trailing slash, and
    // RemoveDirectoryW takes away a directory link without entering it.
    std::string unixLink = UnixName(link);
    if (!unixLink.empty())
        RunUnix(L"Z:\\bin\\rm", L"/bin/rm -f \"" + Widen(unixLink) + L"\"", link, false);
    else
        RemoveDirectoryW(link.c_str());
}

// Put and Folder return void because gtest's ASSERT macros need that. A failed ASSERT inside them
// leaves only the helper, and the calling test runs on with the failure recorded.
class XFileSystemTest : public XFileFolderTest {
protected:
    void Put(const std::wstring& name, const std::string& bytes) const {
        ASSERT_TRUE(XFile::WriteAll(Path(name).c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    // The text is made from pointer and length, so a zero byte in the file would not cut it short.
    std::string Get(const std::wstring& name) const {
        XByteBuffer buffer;
        XFile::ReadAll(Path(name).c_str(), buffer);
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
    }
    void Folder(const std::wstring& name) const { ASSERT_TRUE(CreateDirectoryW(Path(name).c_str(), nullptr)); }

    // Names listed in a folder of the test, sorted; folders end in a backslash.
    std::vector<std::wstring> List(const std::wstring& name, const wchar_t* pattern = L"*") const {
        std::vector<std::wstring> names;
        // The text from Path is a temporary that is gone once this statement ends, so the iterator
        // must not rely on the pointers it was given when Next runs.
        XDirIterator it(pattern, Path(name).c_str());
        while (it.Next())
            names.push_back(std::wstring(it.GetName()) + (it.IsFolder() ? L"\\" : L""));
        // The order in which a file system lists names is not fixed, so sorting is what makes the
        // lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(XFileSystemTest, DirIteratorListsWithPatternsAndFlags) {
    Folder(L"list");
    // Windows reports \".\" and \"..\" even for an empty folder, so a false first Next shows that
    // they are skipped.
    XDirIterator empty(L"*.*", Path(L"list").c_str());
    EXPECT_FALSE(empty.Next());
    // Asking again after the end must stay false and not start a new search.
    EXPECT_FALSE(empty.Next());

    Put(L"list\\a.txt", "a");
    Put(L"list\\b.dat", "b");
    Put(L"list\\c.txt", "c");
    Folder(L"list\\sub");
    Folder(L"list\\sub.txt");
    // The folder sub.txt matches *.txt like a file would, which tells the name pattern and the
    // folders-only choice apart. Expected names are in sorted order: \"sub.txt\\\" comes before
    // \"sub\\\" because a dot sorts before a backslash.
    struct Case {
        const wchar_t* pattern;
        bool foldersOnly;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"*.*", false, {L"a.txt", L"b.dat", L"c.txt", L"sub.txt\\", L"sub\\"}},
        {L"*.txt", false, {L"a.txt", L"c.txt", L"sub.txt\\"}},
        {L"?.dat", false, {L"b.dat"}},
        {L"*.*", true, {L"sub.txt\\", L"sub\\"}},
        {L"*.txt", true, {L"sub.txt\\"}},
        {L"*.dat", true, {}},
        {L"*.none", false, {}},
    };
    for (const Case& c : cases) {
        // Here the folder ends in a backslash, while other iterators get it without one. Both
        // forms have to work.
        XDirIterator it(c.pattern, Path(L"list\\").c_str());
        // The restriction is set before the first Next, so it covers the whole listing.
        if (c.foldersOnly)
            it.SetFoldersOnly();
        std::vector<std::wstring> names;
        while (it.Next()) {
            // The folder was given with its backslash, so the full path must hold exactly one
            // between folder and name.
            EXPECT_EQ(W(it.GetPath()), Path(L"list\\") + it.GetName());
            names.push_back(std::wstring(it.GetName()) + (it.IsFolder() ? L"\\" : L""));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.pattern << " folders only " << c.foldersOnly;
        EXPECT_FALSE(it.Next());
    }

    // The path form finds the entry itself, also with trailing backslashes.
    XDirIterator self((Path(L"list\\sub") + L"\\\\").c_str());
    ASSERT_TRUE(self.Next());
    EXPECT_STREQ(self.GetName(), L"sub");
    // The trailing backslashes of the input do not come back in the path.
    EXPECT_EQ(W(self.GetPath()), Path(L"list\\sub"));
    // The path form gives one entry, not the content of the folder.
    EXPECT_FALSE(self.Next());

    // A pattern with its folder in one text; XString and narrow forms.
    XDirIterator joined(XString((Path(L"list\\") + L"b.*").c_str()));
    ASSERT_TRUE(joined.Next());
    EXPECT_EQ(W(joined.GetPath()), Path(L"list\\b.dat"));
    XDirIterator mixed(L"b.*", XString(Path(L"list").c_str()));
    ASSERT_TRUE(mixed.Next());
    EXPECT_EQ(W(mixed.GetPath()), Path(L"list\\b.dat"));
    std::wstring folder = Path(L"list");
    // Folder and pattern are both narrow here; the char-by-char copy of the folder relies on an
    // ASCII test path.
    XDirIterator narrow("*.dat", std::string(folder.begin(), folder.end()).c_str());
    ASSERT_TRUE(narrow.Next());
    EXPECT_EQ(W(narrow.GetPath()), Path(L"list\\b.dat"));

    // A bare pattern lists the current folder and gives bare names.
    wchar_t previous[MAX_PATH];
    // The current folder belongs to the whole process, so it is saved here to be put back below.
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(Path(L"list").c_str()));
    XDirIterator bare(L"b.dat");
    bool found = bare.Next();
    // Restored before the ASSERT, because a failing ASSERT returns at once and would leave later
    // tests running in this folder.
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(found);
    EXPECT_EQ(W(bare.GetPath()), L"b.dat");

    // A missing folder simply yields no entries.
    XDirIterator missing(L"*", Path(L"missing").c_str());
    EXPECT_FALSE(missing.Next());
    EXPECT_FALSE(missing.Next());
}

TEST_F(XFileSystemTest, ExistsAndAttributes) {
    Put(L"file.txt", "12345");
    Folder(L"dir");
    // A pattern exists when something matches it, and it is not reported as a folder. A drive
    // counts as a folder with or without its backslash.
    struct Case {
        std::wstring path;
        bool exists;
        bool folder;
    } cases[] = {
        {Path(L"file.txt"), true, false},
        {Path(L"dir"), true, true},
        {Path(L"dir\\"), true, true},
        {Path(L"missing"), false, false},
        {Path(L"*.txt"), true, false},
        {Path(L"*.none"), false, false},
        {L"C:\\", true, true},
        {L"C:", true, true},
        {L"", false, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the output unset
        // fails the next check, also for missing paths, where false must be written.
        bool isFolder = !c.folder;
        EXPECT_EQ(XFileSystem::Exists(c.path.c_str(), &isFolder), c.exists) << c.path;
        EXPECT_EQ(isFolder, c.folder) << c.path;
    }
    EXPECT_FALSE(XFileSystem::Exists(nullptr));

    bool notFound = true;
    EXPECT_TRUE(XFileSystem::GetAttributes(Path(L"dir").c_str(), &notFound) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(notFound);
    // Failure gives 0 and not INVALID_FILE_ATTRIBUTES, whose bits are all set and would pass a
    // test for the directory flag.
    EXPECT_EQ(XFileSystem::GetAttributes(Path(L"missing").c_str(), &notFound), 0u);
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(XFileSystem::IsFolder(Path(L"dir").c_str()));
    EXPECT_FALSE(XFileSystem::IsFolder(Path(L"file.txt").c_str(), &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(XFileSystem::IsFolder(Path(L"missing").c_str(), &notFound));
    EXPECT_TRUE(notFound);

    EXPECT_FALSE(XFileSystem::IsHidden(Path(L"file.txt").c_str()));
    EXPECT_TRUE(XFileSystem::ChangeAttributes(Path(L"file.txt").c_str(), FILE_ATTRIBUTE_HIDDEN, 0));
    EXPECT_TRUE(XFileSystem::IsHidden(Path(L"file.txt").c_str()));
    // The second argument names the flags to add, the third those to remove; both happen in one
    // call.
    EXPECT_TRUE(XFileSystem::ChangeAttributes(Path(L"file.txt").c_str(), FILE_ATTRIBUTE_READONLY,
                                              FILE_ATTRIBUTE_HIDDEN));
    DWORD attributes = GetFileAttributesW(Path(L"file.txt").c_str());
    // Only the two flags in question are compared, since the file may carry others, such as the
    // archive flag.
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(XFileSystem::ChangeAttributes(Path(L"missing").c_str(), FILE_ATTRIBUTE_HIDDEN, 0));
    // Takes the read-only flag off again so that it does not hinder later work on the file.
    XFileSystem::ChangeAttributes(Path(L"file.txt").c_str(), 0, FILE_ATTRIBUTE_READONLY);

    WIN32_FIND_DATAW data;
    ASSERT_TRUE(XFileSystem::GetFindData(Path(L"file.txt").c_str(), data, &notFound));
    EXPECT_FALSE(notFound);
    EXPECT_STREQ(data.cFileName, L"file.txt");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // A planted value: the failed lookup below must clear the structure, not leave old data in it.
    data.nFileSizeLow = 77;
    EXPECT_FALSE(XFileSystem::GetFindData(Path(L"missing").c_str(), data, &notFound));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(data.nFileSizeLow, 0u);

    bool failed = true;
    EXPECT_EQ(XFileSystem::GetFileSize(Path(L"file.txt").c_str(), &failed), 5u);
    EXPECT_FALSE(failed);
    // An empty file also has size 0, so only the flag tells a failure from a real size.
    EXPECT_EQ(XFileSystem::GetFileSize(Path(L"missing").c_str(), &failed), 0u);
    EXPECT_TRUE(failed);
}

TEST_F(XFileSystemTest, TimesAndAttributes) {
    Put(L"t.bin", "t");
    XFileTimes times = {};
    ASSERT_TRUE(XFileSystem::GetTimesAndAttributes(Path(L"t.bin").c_str(), times));
    times.attributes = FILE_ATTRIBUTE_HIDDEN;
    // Each pair is the low half, then the high half. The three high halves differ, so mixed-up
    // times would show.
    times.creation = {0x11111100, 0x01D10000};
    times.access = {0x22222200, 0x01D20000};
    times.write = {0x33333300, 0x01D30000};
    ASSERT_TRUE(XFileSystem::SetTimesAndAttributes(Path(L"t.bin").c_str(), times));

    XFileTimes read = {};
    ASSERT_TRUE(XFileSystem::GetTimesAndAttributes(Path(L"t.bin").c_str(), read));
    // Wine keeps no creation time of its own, so only the other two are compared.
    EXPECT_TRUE(read.attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(CompareFileTime(&read.access, &times.access), 0);
    EXPECT_EQ(CompareFileTime(&read.write, &times.write), 0);

    FILETIME time;
    bool notFound = true;
    ASSERT_TRUE(XFileSystem::GetWriteTime(Path(L"t.bin").c_str(), time, &notFound));
    EXPECT_EQ(CompareFileTime(&time, &times.write), 0);
    ASSERT_TRUE(XFileSystem::GetCreationTime(Path(L"t.bin").c_str(), time));
    // Compared with the creation time read back above, not with the one that was set, because the
    // system may not have kept it.
    EXPECT_EQ(CompareFileTime(&time, &read.creation), 0);
    ASSERT_TRUE(XFileSystem::GetAccessTime(Path(L"t.bin").c_str(), time));
    EXPECT_EQ(CompareFileTime(&time, &times.access), 0);
    EXPECT_FALSE(XFileSystem::GetWriteTime(Path(L"missing").c_str(), time, &notFound));
    EXPECT_TRUE(notFound);
    // The OR is zero only if both halves are zero, so the access time left in the variable from
    // before has been cleared.
    EXPECT_EQ(time.dwLowDateTime | time.dwHighDateTime, 0u);

    EXPECT_FALSE(XFileSystem::GetTimesAndAttributes(Path(L"missing").c_str(), read));
    EXPECT_FALSE(XFileSystem::SetTimesAndAttributes(Path(L"missing").c_str(), times));
}

TEST_F(XFileSystemTest, DeletesFiles) {
    Put(L"plain.txt", "p");
    EXPECT_TRUE(XFileSystem::DeleteFile(Path(L"plain.txt").c_str()));
    EXPECT_FALSE(IsThere(Path(L"plain.txt")));
    EXPECT_FALSE(XFileSystem::DeleteFile(Path(L"plain.txt").c_str()));
    // The last error has to be read before another call can change it, here and after the other
    // failures.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(XFileSystem::DeleteFile(L""));

    // A read-only file: refused without the retry, removed with it.
    Put(L"ro.txt", "r");
    ASSERT_TRUE(SetFileAttributesW(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // True as the second argument turns off the retry that clears the read-only flag.
    EXPECT_FALSE(XFileSystem::DeleteFile(Path(L"ro.txt").c_str(), true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsThere(Path(L"ro.txt")));
    EXPECT_TRUE(XFileSystem::DeleteFile(Path(L"ro.txt").c_str()));
    EXPECT_FALSE(IsThere(Path(L"ro.txt")));

    // When the retry fails too, the attributes are put back (Wine keeps no read-only flag on folders).
    Folder(L"rodir");
    // DeleteFile cannot remove a folder and fails with access denied, the same error a read-only
    // file gives. That starts the retry, which then fails as well.
    SetFileAttributesW(Path(L"rodir").c_str(), FILE_ATTRIBUTE_READONLY);
    // Read back instead of assumed, because the flag may not have been kept.
    const DWORD before = GetFileAttributesW(Path(L"rodir").c_str());
    EXPECT_FALSE(XFileSystem::DeleteFile(Path(L"rodir").c_str()));
    // Putting the attributes back must not disturb the error of the failed deletion.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(Path(L"rodir").c_str()), before);
    SetFileAttributesW(Path(L"rodir").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(XFileSystemTest, CopyAndMove) {
    Put(L"a.txt", "alpha");
    EXPECT_TRUE(XFileSystem::CopyFile(Path(L"a.txt").c_str(), Path(L"b.txt").c_str(), false));
    EXPECT_EQ(Get(L"b.txt"), "alpha");
    Put(L"a.txt", "again");
    // True as the last argument refuses an existing target; b.txt must then keep its old text.
    EXPECT_FALSE(XFileSystem::CopyFile(Path(L"a.txt").c_str(), Path(L"b.txt").c_str(), true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Get(L"b.txt"), "alpha");
    EXPECT_TRUE(XFileSystem::CopyFile(Path(L"a.txt").c_str(), Path(L"b.txt").c_str(), false));
    EXPECT_EQ(Get(L"b.txt"), "again");
    EXPECT_FALSE(XFileSystem::CopyFile(L"", Path(L"c.txt").c_str(), false));
    EXPECT_FALSE(XFileSystem::CopyFile(Path(L"a.txt").c_str(), L"", false));

    EXPECT_TRUE(XFileSystem::MoveFile(Path(L"a.txt").c_str(), Path(L"c.txt").c_str()));
    EXPECT_FALSE(IsThere(Path(L"a.txt")));
    EXPECT_EQ(Get(L"c.txt"), "again");
    // b.txt exists, so the plain move is refused; only the replace flag below lets the same move
    // through.
    EXPECT_FALSE(XFileSystem::MoveFile(Path(L"c.txt").c_str(), Path(L"b.txt").c_str()));
    EXPECT_TRUE(XFileSystem::MoveFileEx(Path(L"c.txt").c_str(), Path(L"b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(IsThere(Path(L"c.txt")));
    EXPECT_FALSE(XFileSystem::MoveFile(L"", Path(L"x").c_str()));
    EXPECT_FALSE(XFileSystem::MoveFileEx(Path(L"b.txt").c_str(), L"", 0));
}

TEST_F(XFileSystemTest, MoveWithRetry) {
    Put(L"held.txt", "h");
    const std::wstring source = Path(L"held.txt"), target = Path(L"moved.txt");
    // Sharing for reading only, without FILE_SHARE_DELETE, blocks renaming while the handle is
    // open.
    HANDLE held = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    // With no waiting time the held file ends the call with ERROR_TIMEOUT, not with the sharing
    // error behind it.
    EXPECT_FALSE(XFileSystem::MoveWithRetry(source.c_str(), target.c_str(), 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));

    XEvent abort(nullptr);
    // Set before the call, so the abort ends the wait at once, well short of the 60000 ms allowed.
    abort.Set();
    EXPECT_FALSE(XFileSystem::MoveWithRetry(source.c_str(), target.c_str(), 0, 60000, &abort));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_TRUE(IsThere(source));

    // Succeeds once the other holder lets go.
    std::thread release([held] {
        // The delay gives the move below time to meet the held file first. From here on the thread
        // owns the handle and closes it.
        Sleep(100);
        CloseHandle(held);
    });
    EXPECT_TRUE(XFileSystem::MoveWithRetry(source.c_str(), target.c_str(), 0, 60000));
    // A thread must be joined before its object is destroyed, or the program terminates. The check
    // above is an EXPECT, not an ASSERT, so this line is reached even if the move fails.
    release.join();
    EXPECT_FALSE(IsThere(source));
    EXPECT_TRUE(IsThere(target));

    // Other errors end at once.
    EXPECT_FALSE(XFileSystem::MoveWithRetry(Path(L"missing").c_str(), target.c_str(), 0, 60000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(XFileSystemTest, CreateFolderChain) {
    Folder(L"a");
    EXPECT_NE(XFileSystem::CreateFolderChain(Path(L"a\\b\\c").c_str()), 0);
    EXPECT_TRUE(XFileSystem::IsFolder(Path(L"a\\b\\c").c_str()));
    // A chain that exists already counts as success, also with a trailing backslash.
    EXPECT_NE(XFileSystem::CreateFolderChain(Path(L"a\\b\\c\\").c_str()), 0);
    EXPECT_NE(XFileSystem::CreateFolderChain(Path(L"x\\\\y").c_str()), 0);
    EXPECT_TRUE(XFileSystem::IsFolder(Path(L"x\\y").c_str()));

    // A file where a folder is needed.
    Put(L"a\\file", "f");
    // The file stands in the middle of the chain here and at its end below; both give 0, and the
    // file keeps its content.
    EXPECT_EQ(XFileSystem::CreateFolderChain(Path(L"a\\file\\d").c_str()), 0);
    EXPECT_EQ(XFileSystem::CreateFolderChain(Path(L"a\\file").c_str()), 0);
    EXPECT_EQ(Get(L"a\\file"), "f");

    EXPECT_EQ(XFileSystem::CreateFolderChain(L""), 0);
    // No root: nothing to create.
    EXPECT_NE(XFileSystem::CreateFolderChain(L"rootless"), 0);
    // Looks in the current folder, where a relative name would have been created.
    EXPECT_FALSE(IsThere(L"rootless"));

    // Deeper than the short limit, and needing a large short-path buffer.
    std::wstring deep = Path(L"deep");
    // Each round adds nine characters, a backslash and eight of name, so 120 rounds add 1080 and
    // pass 1000 whatever the test folder is called.
    for (int i = 0; i < 120; ++i)
        deep += L"\\abcdefg" + std::to_wstring(i % 10);
    ASSERT_GT(deep.size(), 1000u);
    ASSERT_NE(XFileSystem::CreateFolderChain(deep.c_str()), 0);
    EXPECT_TRUE(XFileSystem::IsFolder(deep.c_str()));
    XString shortPath = XFileSystem::GetShortPath(deep.c_str());
    // Eight-character names already fit the short form, so shortening takes nothing off the 1080
    // added characters.
    EXPECT_GT(shortPath.GetCharCount(), 1000);
    EXPECT_TRUE(XFileSystem::Exists(shortPath));
    EXPECT_TRUE(XFileSystem::DeleteTree(Path(L"deep").c_str(), true));
    EXPECT_FALSE(IsThere(Path(L"deep")));
}

TEST_F(XFileSystemTest, DeleteTree) {
    Folder(L"tree");
    Put(L"tree\\a.tmp", "a");
    Put(L"tree\\b.txt", "b");
    Folder(L"tree\\sub");
    Put(L"tree\\sub\\c.tmp", "c");
    Folder(L"tree\\sub\\deeper");
    Put(L"tree\\sub\\deeper\\d.txt", "d");
    // The later full deletion has to get rid of a read-only file too.
    SetFileAttributesW(Path(L"tree\\sub\\deeper\\d.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    // Not recursing: only the files of the folder itself.
    EXPECT_TRUE(XFileSystem::DeleteTree(Path(L"tree").c_str(), false, L"*.tmp", false));
    // a.tmp is gone, b.txt does not match the pattern, and sub\\c.tmp matches but lies one level
    // down.
    EXPECT_EQ(List(L"tree"), (std::vector<std::wstring>{L"b.txt", L"sub\\"}));
    EXPECT_TRUE(IsThere(Path(L"tree\\sub\\c.tmp")));

    // A file that cannot go keeps its folder and fails the whole.
    HANDLE held = CreateFileW(Path(L"tree\\sub\\c.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The file is opened with no sharing at all, so it cannot be deleted until the handle is
    // closed.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(XFileSystem::DeleteTree(Path(L"tree").c_str(), true));
    CloseHandle(held);
    EXPECT_TRUE(IsThere(Path(L"tree\\sub\\c.tmp")));
    // One failure does not stop the deletion: b.txt and the folder deeper with its read-only file
    // are gone although c.tmp stayed.
    EXPECT_FALSE(IsThere(Path(L"tree\\b.txt")));
    EXPECT_FALSE(IsThere(Path(L"tree\\sub\\deeper")));

    EXPECT_TRUE(XFileSystem::DeleteTree((Path(L"tree") + L"\\").c_str(), true));
    EXPECT_FALSE(IsThere(Path(L"tree")));

    // A bare drive and a null path are refused.
    EXPECT_FALSE(XFileSystem::DeleteTree(L"C:", true));
    EXPECT_FALSE(XFileSystem::DeleteTree(nullptr, true));
}

TEST_F(XFileSystemTest, CopyAndMoveTrees) {
    Folder(L"src");
    Put(L"src\\one.txt", "1");
    Folder(L"src\\sub");
    Put(L"src\\sub\\two.txt", "2");
    Folder(L"src\\sub\\empty");

    // The parent folder copy does not exist yet, so the copy has to create the whole target chain.
    EXPECT_EQ(XFileSystem::CopyTree(Path(L"src").c_str(), Path(L"copy\\nested").c_str()), 1);
    EXPECT_EQ(Get(L"copy\\nested\\one.txt"), "1");
    EXPECT_EQ(Get(L"copy\\nested\\sub\\two.txt"), "2");
    EXPECT_TRUE(XFileSystem::IsFolder(Path(L"copy\\nested\\sub\\empty").c_str()));
    // Copying again overwrites.
    Put(L"src\\one.txt", "one");
    EXPECT_EQ(XFileSystem::CopyTree(Path(L"src\\").c_str(), Path(L"copy\\nested\\").c_str()), 1);
    EXPECT_EQ(Get(L"copy\\nested\\one.txt"), "one");

    // A target inside its own source, or the source itself, is refused and nothing is made.
    struct Case {
        std::wstring source;
        std::wstring target;
    } refused[] = {
        {Path(L"src"), Path(L"src\\inner")},
        {Path(L"src"), Path(L"src")},
        {Path(L"src\\"), Path(L"SRC\\sub\\x")},
        {Path(L"src"), Path(L"src\\..\\src\\y")},
        {L"", Path(L"t")},
        {Path(L"src"), L""},
    };
    // Comparing plain text would not do: SRC differs from src only in case, and src\\..\\src\\y
    // leads back into the source. MoveTree must refuse the same pairs, which also leaves src whole
    // for the steps below.
    for (const Case& c : refused) {
        EXPECT_EQ(XFileSystem::CopyTree(c.source.c_str(), c.target.c_str()), 0) << c.source << L" -> " << c.target;
        EXPECT_EQ(XFileSystem::MoveTree(c.source.c_str(), c.target.c_str()), 0) << c.source << L" -> " << c.target;
    }
    // The refusal has to come before the target folder is created, or these would be left behind.
    EXPECT_FALSE(IsThere(Path(L"src\\inner")));
    EXPECT_FALSE(IsThere(Path(L"src\\sub\\x")));
    EXPECT_FALSE(IsThere(Path(L"src\\y")));
    // A sibling whose name only begins like the source is fine.
    EXPECT_EQ(XFileSystem::CopyTree(Path(L"src").c_str(), Path(L"src2").c_str()), 1);

    EXPECT_EQ(XFileSystem::MoveTree(Path(L"src").c_str(), Path(L"moved").c_str()), 1);
    EXPECT_FALSE(IsThere(Path(L"src")));
    EXPECT_EQ(Get(L"moved\\one.txt"), "one");
    EXPECT_EQ(Get(L"moved\\sub\\two.txt"), "2");
    EXPECT_TRUE(XFileSystem::IsFolder(Path(L"moved\\sub\\empty").c_str()));

    // The first failure stops the walk.
    Put(L"blocker", "x");
    // The blocker is a file, so no folder can be made beneath it.
    EXPECT_EQ(XFileSystem::CopyTree(Path(L"moved").c_str(), Path(L"blocker\\t").c_str()), 0);
    EXPECT_FALSE(IsThere(Path(L"blocker\\t")));
    // A missing source is no success, and makes no target.
    EXPECT_EQ(XFileSystem::CopyTree(Path(L"missing").c_str(), Path(L"t1").c_str()), 0);
    // This source exists but is a file, and a tree needs a folder.
    EXPECT_EQ(XFileSystem::MoveTree(Path(L"blocker").c_str(), Path(L"t2").c_str()), 0);
    EXPECT_FALSE(IsThere(Path(L"t1")));
    EXPECT_FALSE(IsThere(Path(L"t2")));
}

// The source named otherwise (its short name, a link to it) is still the source: a copy into it is refused
// before anything is made, however the target is spelled.
TEST_F(XFileSystemTest, TreeIntoItselfUnderAnotherNameIsRefused) {
    Folder(L"source folder with a long name");
    Put(L"source folder with a long name\\one.txt", "1");
    const std::wstring source = Path(L"source folder with a long name");
    const std::wstring shortName = W(XFileSystem::GetShortPath(source.c_str()));
    // Without a short name of its own the cases below would only repeat the long spelling, so the
    // test stops here.
    ASSERT_NE(shortName.find(L'~'), std::wstring::npos) << shortName;
    const bool linked = MakeFolderLink(Path(L"link"), source);
    // The destructor also runs when an ASSERT leaves the test early, and before the fixture's
    // TearDown, so the link is gone by then.
    struct Guard {
        std::wstring link;
        bool made;
        ~Guard() {
            if (made)
                RemoveFolderLink(link);
        }
    } guard{Path(L"link"), linked};

    // The target often does not exist yet. For a\\b neither part does, so the check has to find
    // the existing folder above them and recognise it as the source.
    struct Case {
        std::wstring source;
        std::wstring target;
        bool needsLink;
    } cases[] = {
        {source, shortName + L"\\inner", false},
        {source, shortName + L"\\a\\b", false},
        {source, shortName, false},
        {shortName, source + L"\\inner", false},
        {source, Path(L"link\\inner"), true},
        {Path(L"link"), source + L"\\inner", true},
    };
    for (const Case& c : cases) {
        if (c.needsLink && !linked)
            continue;
        EXPECT_EQ(XFileSystem::CopyTree(c.source.c_str(), c.target.c_str()), 0) << c.source << L" -> " << c.target;
        // This error marks a refusal, as opposed to a copy that failed on its way.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(XFileSystem::MoveTree(c.source.c_str(), c.target.c_str()), 0) << c.source << L" -> " << c.target;
        // A single listed file shows both that no inner or a folder was made and that MoveTree
        // took nothing away.
        EXPECT_EQ(List(L"source folder with a long name"), std::vector<std::wstring>{L"one.txt"});
    }
    // A copy beside it still works.
    EXPECT_EQ(XFileSystem::CopyTree(shortName.c_str(), Path(L"beside").c_str()), 1);
    EXPECT_EQ(Get(L"beside\\one.txt"), "1");
}

TEST_F(XFileSystemTest, TreesNeverFollowLinks) {
    // The link's target lies outside the tree and must never be touched.
    Folder(L"outside");
    Put(L"outside\\keep.txt", "keep");
    Folder(L"tree");
    Put(L"tree\\own.txt", "own");
    if (!MakeFolderLink(Path(L"tree\\link"), Path(L"outside")))
        GTEST_SKIP() << "cannot make a folder link here";
    // Declared only after the link was made. If a tree operation has already removed the link, the
    // removal finds nothing to do.
    struct Guard {
        std::wstring link;
        ~Guard() { RemoveFolderLink(link); }
    } guard{Path(L"tree\\link")};
    XDirIterator entry(Path(L"tree\\link").c_str());
    ASSERT_TRUE(entry.Next());
    ASSERT_TRUE(entry.IsLink());
    // The link reports itself as a folder too, so a walk that asked only IsFolder would descend
    // into the outside folder.
    ASSERT_TRUE(entry.IsFolder());
    // Checks the content and the listing, so a file changed, removed or added through the link
    // would show.
    auto outsideIntact = [&] {
        EXPECT_EQ(Get(L"outside\\keep.txt"), "keep");
        EXPECT_EQ(List(L"outside"), std::vector<std::wstring>{L"keep.txt"});
    };

    // For an entry with the reparse attribute, Windows puts the reparse tag in dwReserved0; zero
    // means the kind of link is unknown.
    if (entry.GetFindData().dwReserved0 != 0) {
        // A link of known kind: copied, moved and removed as the link itself.
        ASSERT_EQ(XFileSystem::CopyTree(Path(L"tree").c_str(), Path(L"copy").c_str()), 1);
        EXPECT_EQ(Get(L"copy\\own.txt"), "own");
        XDirIterator copied(Path(L"copy\\link").c_str());
        ASSERT_TRUE(copied.Next());
        // Still a link, not a real folder filled with a copy of keep.txt.
        EXPECT_TRUE(copied.IsLink());
        EXPECT_EQ(XFileSystem::MoveTree(Path(L"tree").c_str(), Path(L"moved").c_str()), 1);
        EXPECT_FALSE(IsThere(Path(L"tree")));
        XDirIterator moved(Path(L"moved\\link").c_str());
        ASSERT_TRUE(moved.Next());
        EXPECT_TRUE(moved.IsLink());
        EXPECT_TRUE(XFileSystem::DeleteTree(Path(L"moved").c_str(), true));
        EXPECT_FALSE(IsThere(Path(L"moved")));
        EXPECT_TRUE(XFileSystem::DeleteTree(Path(L"copy").c_str(), true));
        EXPECT_FALSE(IsThere(Path(L"copy")));
        // Checked after both trees were deleted, since deletion is where following the link would
        // cost the outside file.
        outsideIntact();
        return;
    }

    // Wine shows a Unix link with the reparse attribute but no tag, and its calls on the link's name act on
    // the target: such a link is refused, and the tree keeps it.
    EXPECT_EQ(XFileSystem::CopyTree(Path(L"tree").c_str(), Path(L"copy").c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_A_REPARSE_POINT));
    // Only the link is checked, because what the walk copied before reaching it depends on the
    // listing order.
    EXPECT_FALSE(IsThere(Path(L"copy\\link")));
    EXPECT_EQ(XFileSystem::MoveTree(Path(L"tree").c_str(), Path(L"moved").c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_A_REPARSE_POINT));
    EXPECT_FALSE(IsThere(Path(L"moved\\link")));
    outsideIntact();
    // The rest of the tree goes; the link and its folder stay.
    EXPECT_FALSE(XFileSystem::DeleteTree(Path(L"tree").c_str(), true));
    EXPECT_FALSE(IsThere(Path(L"tree\\own.txt")));
    EXPECT_TRUE(XFileSystem::IsFolder(Path(L"tree\\link").c_str()));
    outsideIntact();
}

TEST_F(XFileSystemTest, ShortPathAndTexts) {
    // A long name has a short form of its own (Wine makes one with "~"), naming the same file.
    Put(L"a long file name.text", "s");
    const std::wstring longPath = Path(L"a long file name.text");
    const std::wstring shortPath = W(XFileSystem::GetShortPath(longPath.c_str()));
    EXPECT_NE(shortPath, longPath);
    // Find gives 0 for no match, so this asks that a tilde is present and the next line that no
    // space is.
    EXPECT_NE(XPath::GetFileName(shortPath.c_str()).Find(L'~'), 0) << shortPath;
    EXPECT_EQ(XPath::GetFileName(shortPath.c_str()).Find(L" "), 0) << shortPath;
    EXPECT_TRUE(XFileSystem::Exists(shortPath.c_str()));
    XByteBuffer bytes;
    EXPECT_TRUE(XFile::ReadAll(shortPath.c_str(), bytes));
    EXPECT_EQ(bytes.GetLength(), 1u);
    // A path that cannot be shortened comes back unchanged, not empty.
    EXPECT_EQ(W(XFileSystem::GetShortPath(Path(L"missing").c_str())), Path(L"missing"));
    EXPECT_EQ(W(XFileSystem::GetShortPath(L"")), L"");

    struct Case {
        const wchar_t* path;
        bool nas;
    } cases[] = {
        {L"\\\\nas\\share\\@Recycle", true}, {L"D:\\#RECYCLE", true}, {L"$Recycle.Bin", true},
        {L"x\\@TMP", true}, {L"x\\@eadir", true}, {L"x\\@eaDir\\", false}, {L"x\\recycle", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XFileSystem::IsNasSystemFolder(c.path), c.nas) << c.path;

    // The text is built from the thread's last error; ERROR_SHARING_VIOLATION is 32, the number
    // expected at its end.
    SetLastError(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(W(XFileSystem::OpenErrorText(L"C:\\x.txt")),
              L"Error opening file 'C:\\x.txt', check no other program has it open. (win:32)");
    EXPECT_EQ(W(XFileSystem::OpenErrorText(L"")), L"No file specified!");
    EXPECT_EQ(W(XFileSystem::OpenErrorText(nullptr)), L"No file specified!");
    SetLastError(0);
    EXPECT_EQ(W(XFileSystem::LastErrorText()), L"");
    SetLastError(5);
    EXPECT_EQ(W(XFileSystem::LastErrorText()), L"(Win:5)");
    // The top bit is set, so the code has to be printed unsigned: 3758096385, where a signed
    // number would read -536870911.
    SetLastError(0xE0000001);
    EXPECT_EQ(W(XFileSystem::LastErrorText()), L"(Win:3758096385)");
}

}  // namespace
