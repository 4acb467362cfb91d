/*
 * Runs the temporary-file and temporary-folder classes against the real file system and asks
 * Windows, not the object under test, whether a path exists. Names are taken apart by SplitName,
 * so prefix, GUID text, counter and extension can be checked one by one. The tests that compare
 * counters expect consecutive numbers, so nothing else in the process may draw a name in between.
 * TMP is redirected through TempVariable where a test needs a different or unusable folder; such a
 * test builds its scratch path first, because the temporary folder is looked up anew from TMP.
 */
#include "xtoolkit/xtempfile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

bool FileExists(const wchar_t* path)
{
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const wchar_t* path)
{
    DWORD a = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would count as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsHexText(const std::wstring& text)
{
    // 32 digits are a GUID without braces and dashes. Lower-case letters are refused below, so the
    // tests pin the upper-case form too.
    if (text.size() != 32)
        return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    return true;
}

// The parts of a name "<prefix>-<32 hex digits>-<counter><rest>".
struct NameParts {
    std::wstring prefix;
    std::wstring guid;
    // Stays -1 until a name parses; a parsed counter consists of digits alone and cannot be
    // negative.
    long counter = -1;
    std::wstring rest;
};

// The first dash ends the prefix, so a prefix that itself holds a dash does not parse. On failure,
// prefix and guid may already be overwritten, while counter and rest are untouched.
bool SplitName(const std::wstring& name, NameParts& parts)
{
    // In "ZoT-<32 digits>-7" the dash is at 3, the GUID text at 4 to 35, the second dash at 36 and
    // the counter at 37. The shortest acceptable name therefore has dash + 35 = 38 characters.
    size_t dash = name.find(L'-');
    if (dash == std::wstring::npos || name.size() < dash + 35 || name[dash + 33] != L'-')
        return false;
    parts.prefix = name.substr(0, dash);
    parts.guid = name.substr(dash + 1, 32);
    size_t digits = dash + 34;
    size_t end = digits;
    // Ends at the first character that is no digit, so "txt" joined to the counter lands in rest.
    // An extension beginning with a digit would be read as part of the counter.
    while (end < name.size() && iswdigit(name[end]))
        ++end;
    if (end == digits || !IsHexText(parts.guid))
        return false;
    parts.counter = std::stol(name.substr(digits, end - digits));
    parts.rest = name.substr(end);
    return true;
}

std::wstring FileNameOf(const XString& path)
{
    std::wstring text(path.GetBuffer());
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the
    // name.
    return text.substr(text.rfind(L'\\') + 1);
}

std::wstring FolderOf(const XString& path)
{
    std::wstring text(path.GetBuffer());
    // Keeps the closing backslash, so the result compares directly with GetTempFolder.
    return text.substr(0, text.rfind(L'\\') + 1);
}

// Points TMP at another folder for one test and restores it afterwards.
class TempVariable {
public:
    // The environment belongs to the process, so every thread sees the new TMP while the object
    // lives.
    explicit TempVariable(const std::wstring& value)
    {
        wchar_t old[4096];
        DWORD n = GetEnvironmentVariableW(L"TMP", old, 4096);
        m_had = n > 0 && n < 4096;
        if (m_had)
            m_old = old;
        SetEnvironmentVariableW(L"TMP", value.c_str());
    }
    // A null value deletes the variable, so a TMP that was not set before is unset again.
    ~TempVariable() { SetEnvironmentVariableW(L"TMP", m_had ? m_old.c_str() : nullptr); }

private:
    bool m_had = false;
    std::wstring m_old;
};

// Unique also against what an earlier run left behind: process ids come round again, the GUID text does not.
std::wstring UniqueScratchPath(const wchar_t* what)
{
    // Raised with an interlocked call, so threads asking at the same time get different numbers.
    static LONG counter = 0;
    return std::wstring(GetTempFolder().GetBuffer()) + L"xtempfile-test-" + what + L"-" +
           XTempFile::GetProcessText().GetBuffer() + L"-" + std::to_wstring(InterlockedIncrement(&counter));
}

TEST(XTempFile, TempFolderEndsInABackslash)
{
    XString folder = GetTempFolder();
    ASSERT_FALSE(folder.IsEmpty());
    // UniqueScratchPath appends names straight to this text, which works only with the separator
    // in place.
    EXPECT_EQ(L'\\', folder.GetAt());
    EXPECT_TRUE(FolderExists(folder));
}

TEST(XTempFile, TempFolderFallsBackWhenTheTextIsTooLong)
{
    // 303 characters, more than the 260 of MAX_PATH. Only text is compared below, so it does not
    // matter whether the fallback folder exists.
    TempVariable tmp(L"C:\\" + std::wstring(300, L'x'));
    EXPECT_STREQ(L"C:\\Temp\\", GetTempFolder());
}

TEST(XTempFile, CreatesAnEmptyFileNamedByPattern)
{
    XTempFile file("ZoT");
    ASSERT_FALSE(file.GetPath().IsEmpty());
    EXPECT_EQ(std::wstring(GetTempFolder().GetBuffer()), FolderOf(file.GetPath()));
    NameParts parts;
    ASSERT_TRUE(SplitName(FileNameOf(file.GetPath()), parts)) << file.GetPath().GetBuffer();
    EXPECT_EQ(L"ZoT", parts.prefix);
    EXPECT_EQ(std::wstring(XTempFile::GetProcessText().GetBuffer()), parts.guid);
    EXPECT_EQ(L"", parts.rest);
    // The exact number depends on how many names earlier tests in this process drew.
    EXPECT_GT(parts.counter, 0);

    // Opened without FILE_SHARE_DELETE, which has two effects: a handle still open with delete
    // access would make this call fail, and this handle must be closed before the object deletes
    // the file.
    HANDLE h = CreateFileW(file.GetPath(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);  // closed again by the object
    LARGE_INTEGER size = {};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(0, size.QuadPart);
    CloseHandle(h);
}

TEST(XTempFile, PrefixAndExtension)
{
    // A null prefix becomes "TMP" and a null extension adds nothing. The extension is used as
    // given, so a dot has to come from the caller.
    struct Case {
        const char* prefix;
        const char* extension;
        const wchar_t* wantPrefix;
        const wchar_t* wantRest;
    } cases[] = {
        {nullptr, nullptr, L"TMP", L""},
        {"err", nullptr, L"err", L""},
        {"ZoP", ".dat", L"ZoP", L".dat"},
        {"x", "txt", L"x", L"txt"},  // joined straight to the counter
    };
    for (const Case& c : cases) {
        XTempFile file(c.prefix, c.extension);
        NameParts parts;
        ASSERT_TRUE(SplitName(FileNameOf(file.GetPath()), parts)) << file.GetPath().GetBuffer();
        EXPECT_EQ(c.wantPrefix, parts.prefix);
        EXPECT_EQ(c.wantRest, parts.rest);
        EXPECT_TRUE(FileExists(file.GetPath()));
    }
}

TEST(XTempFile, ConsecutiveObjectsCountUp)
{
    XTempFile a("seq");
    XTempFile b("seq");
    NameParts pa, pb;
    ASSERT_TRUE(SplitName(FileNameOf(a.GetPath()), pa));
    ASSERT_TRUE(SplitName(FileNameOf(b.GetPath()), pb));
    EXPECT_EQ(pa.guid, pb.guid);
    EXPECT_EQ(pa.counter + 1, pb.counter);
    // MakeName draws from the same counter as the constructor, and its result goes to SplitName
    // without a folder being cut off.
    XString name = XTempFile::MakeName(L"seq");
    NameParts pn;
    ASSERT_TRUE(SplitName(name.GetBuffer(), pn));
    EXPECT_EQ(pb.counter + 1, pn.counter);
}

TEST(XTempFile, NamesAreUniqueAcrossThreads)
{
    const int threads = 8;
    const int perThread = 50;
    // Sized before the threads start: each worker appends to its own list, so no lock is needed.
    std::vector<std::vector<std::wstring>> paths(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&paths, t] {
            for (int i = 0; i < perThread; ++i) {
                XTempFile file("thr");
                paths[t].push_back(file.GetPath().GetBuffer());
                // The marker travels inside the path and shows up later as a non-empty rest, which
                // leaves the checking to the main thread.
                if (!FileExists(file.GetPath()))
                    paths[t].back() += L"<missing>";
            }
        });
    for (std::thread& w : workers)
        w.join();
    std::set<std::wstring> unique;
    std::set<long> counters;
    for (const auto& list : paths)
        for (const std::wstring& path : list) {
            unique.insert(path);
            NameParts parts;
            ASSERT_TRUE(SplitName(path.substr(path.rfind(L'\\') + 1), parts)) << path;
            EXPECT_EQ(L"", parts.rest) << path;  // no "<missing>"
            counters.insert(parts.counter);
            EXPECT_FALSE(FileExists(path.c_str())) << path;  // deleted by each object
        }
    // 8 * 50 = 400. Sets drop duplicates, so a path or counter handed out twice makes its set
    // smaller.
    EXPECT_EQ(size_t(threads * perThread), unique.size());
    EXPECT_EQ(size_t(threads * perThread), counters.size());
}

TEST(XTempFile, CreateAgainDeletesTheFirstFile)
{
    XTempFile file("re");
    // Kept apart from the object, whose own path is replaced by the second Create.
    XString first = file.GetPath();
    ASSERT_TRUE(FileExists(first));
    file.Create("re");
    EXPECT_FALSE(FileExists(first));
    EXPECT_TRUE(FileExists(file.GetPath()));
    EXPECT_NE(first, file.GetPath());
}

TEST(XTempFile, DestructionDeletesAWrittenFile)
{
    XString path;
    {
        XTempFile file("del");
        path = file.GetPath();
        // Share mode 0 asks for exclusive use, so the open succeeds only if the object holds no
        // read, write or delete handle.
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD written = 0;
        WriteFile(h, "data", 4, &written, nullptr);
        CloseHandle(h);
    }
    EXPECT_FALSE(FileExists(path));
}

TEST(XTempFile, DeleteKeepsThePath)
{
    XTempFile file("keep");
    XString path = file.GetPath();
    // After Delete, a non-empty path no longer means that the file exists.
    file.Delete();
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(path, file.GetPath());
}

TEST(XTempFile, AdoptDeletesTheOldFileAndOwnsTheNewPath)
{
    std::wstring adoptedText = UniqueScratchPath(L"adopted");
    HANDLE h = CreateFileW(adoptedText.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Opened with share mode 0; left open, the handle would keep the object from deleting the
    // file.
    CloseHandle(h);
    XString adopted(adoptedText.c_str());
    XString old;
    {
        XTempFile file("own");
        old = file.GetPath();
        file.Adopt(adopted);
        EXPECT_FALSE(FileExists(old));
        EXPECT_EQ(adopted, file.GetPath());
        EXPECT_TRUE(FileExists(adopted));
    }
    EXPECT_FALSE(FileExists(adopted));
}

TEST(XTempFile, AdoptNullDeletesTheOldFileAndHoldsNothing)
{
    XString old;
    {
        XTempFile file("none");
        old = file.GetPath();
        ASSERT_TRUE(FileExists(old));
        file.Adopt(nullptr);
        EXPECT_FALSE(FileExists(old));
        EXPECT_TRUE(file.GetPath().IsEmpty());
        file.Delete();  // nothing to do
    }
    EXPECT_FALSE(FileExists(old));
}

TEST(XTempFile, MovedObjectOwnsTheFile)
{
    XTempFile a("mv");
    XString path = a.GetPath();
    {
        // b is destroyed while a is still alive, so the file's disappearance can only be the work
        // of b.
        XTempFile b(std::move(a));
        EXPECT_TRUE(a.GetPath().IsEmpty());
        EXPECT_EQ(path, b.GetPath());
    }
    EXPECT_FALSE(FileExists(path));
}

TEST(XTempFile, MissingTempFolderIsCreatedAndTheSameNameUsed)
{
    std::wstring scratch = UniqueScratchPath(L"missing");
    // The scratch folder does not exist either, so three levels have to be made.
    std::wstring missing = scratch + L"\\a\\b\\";
    {
        TempVariable tmp(missing);
        NameParts before;
        ASSERT_TRUE(SplitName(XTempFile::MakeName(L"m").GetBuffer(), before));
        XTempFile file("m");
        ASSERT_FALSE(file.GetPath().IsEmpty());
        EXPECT_EQ(missing, FolderOf(file.GetPath()));
        EXPECT_TRUE(FileExists(file.GetPath()));
        NameParts parts;
        ASSERT_TRUE(SplitName(FileNameOf(file.GetPath()), parts));
        // Just one number further: the attempt after the folder was made reuses its name instead
        // of drawing another.
        EXPECT_EQ(before.counter + 1, parts.counter);
    }
    // RemoveDirectoryW takes only empty folders, so the deepest goes first. A file left behind
    // would make all three calls fail, which the last one reports.
    RemoveDirectoryW((scratch + L"\\a\\b").c_str());
    RemoveDirectoryW((scratch + L"\\a").c_str());
    EXPECT_TRUE(RemoveDirectoryW(scratch.c_str()));
}

TEST(XTempFile, UnusableTempFolderLeavesEmptyPaths)
{
    // A file stands where the temporary folder should be.
    std::wstring blocker = UniqueScratchPath(L"blocker");
    HANDLE h = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    {
        // Windows cannot make a folder beneath a file, so creating the missing temporary folder
        // has to fail.
        TempVariable tmp(blocker + L"\\sub\\");
        XTempFile file("no");
        EXPECT_TRUE(file.GetPath().IsEmpty());
        file.Delete();  // nothing to do
        XTempFolder folder("no");
        EXPECT_TRUE(folder.GetPath().IsEmpty());
        folder.Create("no");
        EXPECT_TRUE(folder.GetPath().IsEmpty());
    }
    EXPECT_TRUE(DeleteFileW(blocker.c_str()));
}

TEST(XTempFolder, CreatesAFolderAndDeletesItWithItsContents)
{
    XString path;
    {
        XTempFolder folder("ZoF");
        path = folder.GetPath();
        ASSERT_FALSE(path.IsEmpty());
        EXPECT_EQ(L'\\', path.GetAt());
        EXPECT_TRUE(FolderExists(path));
        std::wstring text(path.GetBuffer());
        NameParts parts;
        // The path ends in a backslash, so that one is cut off and the search starts before it. In
        // "C:\T\ab\" (8 characters) it starts at index 6, finds the backslash at 4 and leaves
        // "ab".
        ASSERT_TRUE(SplitName(text.substr(0, text.size() - 1).substr(text.rfind(L'\\', text.size() - 2) + 1), parts))
            << text;
        EXPECT_EQ(L"ZoF", parts.prefix);
        EXPECT_EQ(std::wstring(GetTempFolder().GetBuffer()), text.substr(0, text.rfind(L'\\', text.size() - 2) + 1));
        // No placeholder file is left beside it.
        EXPECT_FALSE(FileExists(text.substr(0, text.size() - 1).c_str()));

        // RemoveDirectoryW refuses a folder that is not empty, so a file at the top and one in a
        // subfolder show that the deletion goes down the tree.
        ASSERT_TRUE(CreateDirectoryW((text + L"sub").c_str(), nullptr));
        for (const wchar_t* name : {L"a.txt", L"sub\\b.txt"}) {
            HANDLE h = CreateFileW((text + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, h);
            CloseHandle(h);
        }
    }
    EXPECT_FALSE(FolderExists(path));
}

TEST(XTempFile, DefaultObjectsHoldNothing)
{
    XTempFolder folder;
    EXPECT_TRUE(folder.GetPath().IsEmpty());
    folder.Delete();
    XTempFile file;
    EXPECT_TRUE(file.GetPath().IsEmpty());
    file.Create("late");
    EXPECT_TRUE(FileExists(file.GetPath()));
}

TEST(XTempFolder, NullPrefixAndDelete)
{
    XTempFolder folder(nullptr);
    std::wstring text(folder.GetPath().GetBuffer());
    // The leading backslash ties the match to the start of a name, not to "TMP-" somewhere inside
    // one.
    EXPECT_NE(std::wstring::npos, text.find(L"\\TMP-"));
    folder.Delete();
    EXPECT_FALSE(FolderExists(folder.GetPath()));
    EXPECT_EQ(text, std::wstring(folder.GetPath().GetBuffer()));
}

}  // namespace
