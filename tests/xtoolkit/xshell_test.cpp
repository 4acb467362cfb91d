// XShell against the real shell: folders, dialogs driven as a user would, file-type names, running
// programs, Explorer windows, drop blocks, the recycle bin and icons. Dialogs and Explorer windows need a
// display (Xvfb under CTest) and the desktop's shell.
#include "xtoolkit/xshell.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <exdisp.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/dialogdriver.h"
#include "tests/common/gdileak.h"
#include "tests/common/testpaths.h"
#include "xtoolkit/xfilesystem.h"
#include "xwindow/icon.h"

namespace {

// The longest wait for what a started program does (an Explorer window on a loaded machine can take tens
// of seconds to come up); the waits end as soon as their condition holds.
const DWORD WaitMs = 60000;

// Copies the text into a standard string, which compares by value and which the test library can
// print on a mismatch.
std::wstring W(const XString& text)
{
    return std::wstring(text.GetBuffer());
}

// Keeps the list's order, so comparing the result with an expected vector checks the order as well
// as the contents.
std::vector<std::wstring> ListOf(const XStringList& list)
{
    std::vector<std::wstring> items;
    for (int i = 0; i < list.GetCount(); ++i)
        items.emplace_back(list.GetText(i));
    return items;
}

XStringList MakeList(const std::vector<std::wstring>& items)
{
    XStringList list;
    for (const std::wstring& item : items)
        list.Add(item.c_str());
    return list;
}

// Adds a backslash only when the last character is not one. An empty path becomes a lone "\",
// which the folder test uses to notice a registry value that could not be read.
std::wstring WithBackslash(std::wstring path)
{
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path;
}

// Stops at three characters so that a drive root keeps its backslash: "C:\" stays, while "C:\a\\"
// becomes "C:\a".
std::wstring WithoutBackslash(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Applied to both sides of path comparisons, because the system may return another case than the
// one a path was made with.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& ch : text)
        ch = static_cast<wchar_t>(towlower(ch));
    return text;
}

std::wstring MachineValue(const wchar_t* name)
{
    wchar_t value[1024] = {};
    // The size is in bytes, not characters, and the call checks it, so a value that does not fit
    // fails and gives an empty string like a missing one.
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", name, RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return std::wstring();
    return value;
}

// True for folders too. TearDown relies on that when it waits for the test folder to go.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteTestFile(const std::wstring& path, const std::string& bytes = "x")
{
    // CREATE_ALWAYS empties a file that is already there, and share mode 0 keeps others from
    // opening it while it is being written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed ASSERT leaves just this helper. The test is marked as failed, but its next
    // statement still runs.
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << std::string(path.begin(), path.end());
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The UTF-16 text a child wrote, once the file is there; "<missing>" when it never came.
std::wstring WaitForUtf16File(const std::wstring& path, DWORD timeoutMs = WaitMs)
{
    // The elapsed time is an unsigned difference, so it stays right when the tick counter wraps:
    // from 0xFFFFFFF0 to 0x10 gives 32 ms.
    const DWORD start = GetTickCount();
    while (!Exists(path) && GetTickCount() - start < timeoutMs)
        Sleep(20);
    if (!Exists(path))
        return L"<missing>";
    const std::string bytes = ReadFileBytes(path);
    // The length comes from the byte count, so the child need not write a terminator: 12 bytes
    // give 6 characters, and an odd last byte is dropped.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// The helper program lies beside the test program. Its first argument picks what it reports, "cwd"
// for its working folder or "cmdline" for its command line, and the second is the file it writes
// that to.
std::wstring ChildPath()
{
    return TestExeFolder() + L"proc_child.exe";
}

// Sets a registry key's default value (and a named one), creating the key.
void SetClassValue(const std::wstring& key, const std::wstring& value, const wchar_t* name = nullptr)
{
    // The byte count includes the terminating zero, as the registry expects for text: "abc" is
    // stored with 8 bytes. A null name writes the key's default value.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

// Opens the key without creating it. A creating call would make the very key whose absence the
// tests check.
bool ClassKeyExists(const std::wstring& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// A fresh folder under the temporary folder and class keys made under HKCR, removed afterwards. COM is
// initialised for the shell calls.
class XShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CoInitialize also succeeds when COM was already set up on this thread, and such a call
        // needs its CoUninitialize too, so TearDown calls it once for each success.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The folder's name contains a space, so paths below it must be quoted in command lines.
        // The tick count keeps it apart from a folder left by an earlier run.
        m_folder = std::wstring(temp) + UniqueName(L"xshell test") + L"-" + std::to_wstring(GetTickCount()) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
        // The buffer is used again, now for the current folder, which some tests change and
        // TearDown restores.
        GetCurrentDirectoryW(MAX_PATH, temp);
        m_cwd = temp;
    }
    void TearDown() override
    {
        // The hook belongs to the whole process, so a test that stopped early would otherwise
        // leave its false folders to the tests after it.
        XShell::SetCsidlFolderHook(nullptr);
        // This has to come before the deletion, because the system does not remove a folder that
        // is a process's current one.
        SetCurrentDirectoryW(m_cwd.c_str());
        for (const std::wstring& key : m_classKeys)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        // A child started in the folder may still be ending.
        for (int i = 0; i < 500 && Exists(m_folder); ++i) {
            // Deletion fails while a child still uses the folder. Up to 500 rounds with pauses of
            // 10 ms allow about five seconds before the check below reports it.
            RemoveFolderTree(m_folder);
            if (Exists(m_folder))
                Sleep(10);
        }
        EXPECT_FALSE(Exists(m_folder));
        CoUninitialize();
    }
    // With create set to false just the path is built. Output files of child programs need that,
    // since WaitForUtf16File takes the file's existence as the sign that the child has written.
    std::wstring File(const std::wstring& name, bool create = true)
    {
        std::wstring path = m_folder + name;
        if (create)
            WriteTestFile(path);
        return path;
    }
    // The result ends in a backslash, so file names can be appended directly.
    std::wstring Folder(const std::wstring& name)
    {
        std::wstring path = m_folder + name + L"\\";
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        return path;
    }
    // A class key name that TearDown deletes.
    std::wstring ClassKey(const std::wstring& name)
    {
        // The name is recorded before any key exists, so the key is removed even when the test
        // stops halfway. Deleting a key that was never made does no harm.
        m_classKeys.push_back(name);
        return name;
    }

    // Ends in a backslash; the tests join names to it without adding one.
    std::wstring m_folder;
    // The current folder from before the test.
    std::wstring m_cwd;
    std::vector<std::wstring> m_classKeys;
};

// ---- Special folders ----

TEST_F(XShellTest, OwnFoldersComeFromTheSystemWithABackslash)
{
    wchar_t buffer[MAX_PATH] = {};
    GetWindowsDirectoryW(buffer, MAX_PATH);
    const std::wstring windows = WithBackslash(buffer);
    GetSystemDirectoryW(buffer, MAX_PATH);
    const std::wstring system = WithBackslash(buffer);
    GetTempPathW(MAX_PATH, buffer);
    const std::wstring temp = WithBackslash(buffer);
    const std::wstring programFiles = WithBackslash(MachineValue(L"ProgramFilesDir"));
    // This value can be absent, and the 64-bit program folder is then expected to equal the
    // ordinary one.
    const std::wstring program64 = MachineValue(L"ProgramW6432Dir");
    // A lone backslash means the registry value was empty, in which case the comparisons below
    // would prove nothing.
    ASSERT_NE(L"\\", programFiles);

    const struct {
        int id;
        std::wstring expected;
    } cases[] = {
        {XShell::FolderProgramFiles, programFiles},
        {XShell::FolderWindows, windows},
        {XShell::FolderSystem, system},
        {XShell::FolderTemp, temp},
        {XShell::FolderProgramFiles64, program64.empty() ? programFiles : WithBackslash(program64)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, W(XShell::GetSpecialFolder(c.id))) << std::hex << c.id;
        // The fallback text must not show up for folders the system knows.
        EXPECT_EQ(c.expected, W(XShell::GetSpecialFolder(c.id, L"Z:\\Fallback"))) << std::hex << c.id;
    }
}

TEST_F(XShellTest, CsidlFoldersAndTheirFallbackText)
{
    const std::wstring personal = W(XShell::GetCsidlFolder(CSIDL_PERSONAL));
    ASSERT_FALSE(personal.empty());
    const int noSuchFolder = 0x3F;
    // GetCsidlFolder reports an unknown folder as empty. The "C:\Error\" text is added one level
    // up, by GetSpecialFolder.
    EXPECT_TRUE(XShell::GetCsidlFolder(noSuchFolder).IsEmpty());

    // GetSpecialFolder ends its answer in exactly one backslash: "Z:\Fallback" and "Z:\Fallback\"
    // give the same result. With no fallback text it answers "C:\Error\", and an empty text or a
    // lone backslash gives an empty answer.
    const struct {
        int id;
        const wchar_t* fallback;
        std::wstring expected;
    } cases[] = {
        {CSIDL_PERSONAL, nullptr, WithBackslash(personal)},
        {CSIDL_PERSONAL, L"Z:\\Fallback", WithBackslash(personal)},
        {noSuchFolder, nullptr, L"C:\\Error\\"},
        {noSuchFolder, L"Z:\\Fallback", L"Z:\\Fallback\\"},
        {noSuchFolder, L"Z:\\Fallback\\", L"Z:\\Fallback\\"},
        // A lone backslash is no folder.
        {noSuchFolder, L"", L""},
        {noSuchFolder, L"\\", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, W(XShell::GetSpecialFolder(c.id, c.fallback)))
            << c.id << " " << (c.fallback ? std::string(c.fallback, c.fallback + wcslen(c.fallback)) : "null");
}

// Answers for two folders and leaves the others empty, so GetSpecialFolder has to build those from
// what it has.
XString PersonalOnly(int csidl)
{
    // The personal folder as the shell may give it, with a trailing backslash.
    if (csidl == CSIDL_PERSONAL)
        return XString(L"P:\\Users\\Me\\Documents\\");
    // This answer has no trailing backslash while the personal one has, so the joins below are
    // tried with both forms.
    if (csidl == CSIDL_COMMON_DOCUMENTS)
        return XString(L"Q:\\Shared\\Docs");
    return XString();
}

XString NoFolders(int)
{
    return XString();
}

TEST_F(XShellTest, FoldersTheShellDoesNotGiveAreBuiltFromOthers)
{
    // The common program folder is built from the registry value and not from the hook, so it is
    // expected in both tables, even where a fallback text is given.
    const std::wstring commonFallback = WithBackslash(MachineValue(L"ProgramFilesDir")) + L"Common\\";
    // Setting a hook returns the one before it. Null here shows that no earlier test left its own
    // behind.
    EXPECT_EQ(nullptr, XShell::SetCsidlFolderHook(PersonalOnly));
    // The application data folder is a sibling of the personal one: "P:\Users\Me\Documents\" loses
    // its last part and gains "Application Data\". Music, pictures and video go below the personal
    // or the shared documents folder instead.
    const struct {
        int id;
        std::wstring expected;
    } known[] = {
        {CSIDL_APPDATA, L"P:\\Users\\Me\\Application Data\\"},
        {CSIDL_PROGRAM_FILES_COMMON, commonFallback},
        {CSIDL_MYMUSIC, L"P:\\Users\\Me\\Documents\\My Music\\"},
        {CSIDL_MYPICTURES, L"P:\\Users\\Me\\Documents\\My Pictures\\"},
        {CSIDL_MYVIDEO, L"P:\\Users\\Me\\Documents\\My Video\\"},
        {CSIDL_COMMON_MUSIC, L"Q:\\Shared\\Docs\\My Music\\"},
        {CSIDL_COMMON_PICTURES, L"Q:\\Shared\\Docs\\My Pictures\\"},
        {CSIDL_COMMON_VIDEO, L"Q:\\Shared\\Docs\\My Video\\"},
        // No fallback of its own.
        {CSIDL_DESKTOPDIRECTORY, L"C:\\Error\\"},
    };
    for (const auto& c : known)
        EXPECT_EQ(c.expected, W(XShell::GetSpecialFolder(c.id))) << c.id;
    EXPECT_EQ(L"P:\\Users\\Me\\Documents\\", W(XShell::GetSpecialFolder(CSIDL_PERSONAL)));

    // Nothing known: the fallback text (or "C:\Error\"), never a folder at the drive's root.
    EXPECT_EQ(PersonalOnly, XShell::SetCsidlFolderHook(NoFolders));
    // With no base folder to build on, a plain join would give something like "\My Music\". The
    // fallback text has to win before such a join happens.
    const struct {
        int id;
        const wchar_t* fallback;
        std::wstring expected;
    } unknown[] = {
        {CSIDL_APPDATA, nullptr, L"C:\\Error\\"},
        {CSIDL_APPDATA, L"Y:\\Data", L"Y:\\Data\\"},
        {CSIDL_MYMUSIC, nullptr, L"C:\\Error\\"},
        {CSIDL_COMMON_VIDEO, L"Y:\\Data", L"Y:\\Data\\"},
        {CSIDL_PROGRAM_FILES_COMMON, L"Y:\\Data", commonFallback},
    };
    for (const auto& c : unknown)
        EXPECT_EQ(c.expected, W(XShell::GetSpecialFolder(c.id, c.fallback))) << c.id;

    // Without a hook the shell answers again.
    EXPECT_EQ(NoFolders, XShell::SetCsidlFolderHook(nullptr));
    // The application data folder came back empty from both hooks, so a filled answer shows that
    // the shell is being asked again.
    EXPECT_FALSE(XShell::GetCsidlFolder(CSIDL_APPDATA).IsEmpty());
}

TEST_F(XShellTest, UserDataFolderIsMadeBelowTheApplicationData)
{
    // Unset, the data folder gives no paths at all.
    EXPECT_TRUE(XShell::GetUserDataFolder().IsEmpty());
    EXPECT_TRUE(XShell::GetUserDataPath(L"settings.ini").IsEmpty());

    const std::wstring appData = W(XShell::GetSpecialFolder(CSIDL_APPDATA));
    const std::wstring name = UniqueName(L"xshell-data");
    // The argument starts with a backslash, yet the joined path has just one at the seam.
    EXPECT_EQ(appData + name, W(XShell::GetApplicationDataPath((L"\\" + name).c_str())));

    // Neither level exists yet, so both the unique folder and "sub" below it have to be made. The
    // stored folder has no trailing backslash, and GetUserDataPath puts one in.
    EXPECT_NE(0, XShell::SetUserDataFolder((name + L"\\sub").c_str()));
    const std::wstring folder = appData + name + L"\\sub";
    EXPECT_EQ(folder, W(XShell::GetUserDataFolder()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
    EXPECT_EQ(folder + L"\\a\\b.ini", W(XShell::GetUserDataPath(L"a\\b.ini")));

    // A file in the way: the folder cannot be made.
    WriteTestFile(appData + name + L"\\file");
    // One part of the path is a file, so no folder can be made below it and the call returns 0.
    EXPECT_EQ(0, XShell::SetUserDataFolder((name + L"\\file\\sub").c_str()));
    // This folder lies outside m_folder, so TearDown would not remove it.
    RemoveFolderTree(appData + name + L"\\");
}

// ---- File-type names ----

TEST_F(XShellTest, FileTypeNamesComeFromTheClassesAndNeverCreateKeys)
{
    // Lower case matters here because a name built from an extension is in lower case: "a.U" plus
    // the id is expected as "u" plus the id and " File".
    const std::wstring id = Lower(UniqueName(L"vqn"));
    const std::wstring registered = ClassKey(L".r" + id);
    const std::wstring classless = ClassKey(L".c" + id);
    const std::wstring dangling = ClassKey(L".d" + id);
    const std::wstring typeClass = ClassKey(L"r" + id + L".class");
    // The ordinary chain of two steps: the extension's default value names a class, and that
    // class's default value is the text shown.
    SetClassValue(registered, typeClass);
    SetClassValue(typeClass, L"VQN Test Sound");
    // This extension has a key, but no default value that names a class, so its type name has to
    // be built from the extension.
    SetClassValue(classless, L"text/x-vqn", L"Content Type");
    // The class named here is never created. It is still recorded for removal, in case a look-up
    // creates it by mistake.
    SetClassValue(dangling, ClassKey(L"missing" + id + L".class"));

    // A dot in a folder name does not start an extension, so "C:\dir.ext\noextension" is a plain
    // "File". A name that ends in a dot has an empty extension and gives the same.
    const struct {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {m_folder + L"song" + registered, L"VQN Test Sound"},
        {L"song" + classless, classless.substr(1) + L" File"},
        {L"C:\\x\\song" + dangling, dangling.substr(1) + L" File"},
        {L"C:\\x\\a.U" + id, L"u" + id + L" File"},
        {L"C:\\dir.ext\\noextension", L"File"},
        {L"trailingdot.", L"File"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, W(XShell::GetFileTypeName(c.path.c_str())))
            << std::string(c.path.begin(), c.path.end());
        // Ask twice in a row: the second answer comes from the cache.
        EXPECT_EQ(c.expected, W(XShell::GetFileTypeName(c.path.c_str())));
    }
    // Key names ignore case, so this also covers the ".U" form that was asked for above.
    EXPECT_FALSE(ClassKeyExists(L".u" + id));
    EXPECT_FALSE(ClassKeyExists(L"missing" + id + L".class"));
}

TEST_F(XShellTest, FileTypeNameOfTheSameExtensionIsReadOnce)
{
    const std::wstring id = Lower(UniqueName(L"vqn"));
    const std::wstring extension = ClassKey(L".k" + id);
    const std::wstring typeClass = ClassKey(L"k" + id + L".class");
    SetClassValue(extension, typeClass);
    SetClassValue(typeClass, L"First Name");
    // The first look-up reads the registry and fills the cache that the next one is answered from.
    EXPECT_EQ(L"First Name", W(XShell::GetFileTypeName((L"a" + extension).c_str())));

    // Renamed behind the cache's back: the same extension in any case still gives the kept name.
    SetClassValue(typeClass, L"Second Name");
    // Upper case throughout, so a cache that compared extensions by exact case would miss and
    // return "Second Name".
    std::wstring upper = extension;
    for (wchar_t& ch : upper)
        ch = static_cast<wchar_t>(towupper(ch));
    EXPECT_EQ(L"First Name", W(XShell::GetFileTypeName((L"b" + upper).c_str())));

    // Another extension in between: the registry is read again.
    EXPECT_EQ(L"File", W(XShell::GetFileTypeName(L"none")));
    // The cache holds one extension, the last one asked for. The look-up of "none" replaced it, so
    // the new name is found now.
    EXPECT_EQ(L"Second Name", W(XShell::GetFileTypeName((L"c" + extension).c_str())));
}

// ---- File and folder dialogs ----

class XShellDialogTest : public XShellTest {
protected:
    // Gives the dialogs existing files to choose, which OFN_FILEMUSTEXIST requires.
    void SetUp() override
    {
        XShellTest::SetUp();
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt", L"d.wav"})
            File(name);
    }
    // The caption is how the driver is told which window to work on, so it has to differ from
    // those of other windows on the desktop.
    std::wstring Caption(const wchar_t* what) { return UniqueName(what); }
};

TEST_F(XShellDialogTest, OpenDialogReturnsTheChosenFile)
{
    const std::wstring caption = Caption(L"Open one");
    // The driver is started first because the dialog call does not return until the dialog closes.
    // The step types a name and presses OK.
    DialogDriver driver({{caption, DialogPress::Ok, true, L"b.txt"}});
    // The old entry must be gone afterwards: the call replaces the list and does not add to it.
    XStringList files = {L"left over"};
    // A carriage return separates the text shown from its pattern. The single filter passed to the
    // call is listed after these two.
    XStringList filters = {L"Text files\r*.txt", L"Sounds\r*.wav"};
    EXPECT_TRUE(XShell::OpenFileDialog(files, caption.c_str(), OFN_FILEMUSTEXIST, L"Everything\r*.*", &filters,
                                       m_folder.c_str(), L"initial.txt", nullptr));
    // Join comes before Seen is read, so that the driver has finished with its records.
    ASSERT_TRUE(driver.Join()) << std::string(driver.Failure().begin(), driver.Failure().end());
    EXPECT_EQ(std::vector<std::wstring>{m_folder + L"b.txt"}, ListOf(files));
    // The name field is recorded as the dialog first showed it, before "b.txt" was typed.
    EXPECT_EQ(L"initial.txt", driver.Seen()[0].nameField);
    EXPECT_EQ((std::vector<std::wstring>{L"Text files", L"Sounds", L"Everything"}), driver.Seen()[0].fileTypes);
}

TEST_F(XShellDialogTest, MultiSelectOpenDialogListsFullPaths)
{
    // Several names are typed in quotes, one after the other. A single choice has to give a full
    // path as well, and not a folder with a separate name.
    const struct {
        std::wstring typed;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"\"c.txt\" \"a.txt\" \"d.wav\"", {m_folder + L"a.txt", m_folder + L"c.txt", m_folder + L"d.wav"}},
        {L"b.txt", {m_folder + L"b.txt"}},
    };
    for (const auto& c : cases) {
        const std::wstring caption = Caption(L"Open many");
        DialogDriver driver({{caption, DialogPress::Ok, true, c.typed}});
        XStringList files;
        EXPECT_TRUE(XShell::OpenFileDialog(files, caption.c_str(), OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST, nullptr,
                                           nullptr, m_folder.c_str(), nullptr, nullptr));
        ASSERT_TRUE(driver.Join()) << std::string(driver.Failure().begin(), driver.Failure().end());
        std::vector<std::wstring> got = ListOf(files);
        // The order in which the shell returns several chosen files is left open, so both sides
        // are compared in sorted order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(c.expected, got);
        // No filter given: one entry that shows all files.
        EXPECT_EQ(std::vector<std::wstring>{L" "}, driver.Seen()[0].fileTypes);
    }
}

TEST_F(XShellDialogTest, CancelledOpenDialogGivesNothing)
{
    const std::wstring caption = Caption(L"Open cancel");
    // A name is typed before Cancel is pressed, so the empty result shows that typed text does not
    // get through.
    DialogDriver driver({{caption, DialogPress::Cancel, true, L"a.txt"}});
    XStringList files = {L"left over"};
    EXPECT_FALSE(XShell::OpenFileDialog(files, caption.c_str(), 0, nullptr, nullptr, m_folder.c_str(), nullptr,
                                        nullptr));
    ASSERT_TRUE(driver.Join());
    EXPECT_EQ(0, files.GetCount());
}

TEST_F(XShellDialogTest, SaveDialogAppendsTheDefaultExtension)
{
    // The extension is added only where the typed name has none. "song." gets "flac" without a
    // second dot, "song.mp3" keeps its own, and with a null extension "plain" stays as typed.
    const struct {
        const wchar_t* typed;
        const wchar_t* extension;
        std::wstring expected;
    } cases[] = {
        {L"new", L"txt", m_folder + L"new.txt"},
        {L"song", L"flac", m_folder + L"song.flac"},
        {L"song.", L"flac", m_folder + L"song.flac"},
        {L"song.mp3", L"flac", m_folder + L"song.mp3"},
        {L"plain", nullptr, m_folder + L"plain"},
    };
    for (const auto& c : cases) {
        const std::wstring caption = Caption(L"Save");
        DialogDriver driver({{caption, DialogPress::Ok, true, c.typed}});
        XString path(L"left over");
        // The multiple-selection flag is passed on purpose of no effect: the result is still one
        // path.
        EXPECT_TRUE(XShell::SaveFileDialog(path, caption.c_str(), OFN_OVERWRITEPROMPT | OFN_ALLOWMULTISELECT, nullptr,
                                           nullptr, m_folder.c_str(), nullptr, c.extension, nullptr));
        ASSERT_TRUE(driver.Join()) << std::string(driver.Failure().begin(), driver.Failure().end());
        EXPECT_EQ(c.expected, W(path)) << c.typed;
    }
}

TEST_F(XShellDialogTest, SaveOverAnExistingFileWithALongExtensionAsksFirst)
{
    // The user types "song" while the file on disk is "song.flac", so the question can appear only
    // if the extension is added before the check for an existing file.
    File(L"song.flac");
    const struct {
        DialogPress answer;
        bool saved;
    } cases[] = {{DialogPress::Yes, true}, {DialogPress::No, false}};
    for (const auto& c : cases) {
        const std::wstring caption = Caption(L"Save over");
        // The second step answers the question box, which carries the same caption as the dialog.
        DialogDriver driver({{caption, DialogPress::Ok, true, L"song"}, {caption, c.answer}});
        XString path;
        EXPECT_EQ(c.saved, XShell::SaveFileDialog(path, caption.c_str(), OFN_OVERWRITEPROMPT, nullptr, nullptr,
                                                  m_folder.c_str(), nullptr, L"flac", nullptr));
        ASSERT_TRUE(driver.Join()) << std::string(driver.Failure().begin(), driver.Failure().end());
        // Answering No ends like a cancelled dialog, with false and an empty path.
        EXPECT_EQ(c.saved ? m_folder + L"song.flac" : L"", W(path));
    }

    // Without the flag nothing is asked.
    const std::wstring caption = Caption(L"Save no prompt");
    // The script has one step, so a question box would find nobody to answer it.
    DialogDriver driver({{caption, DialogPress::Ok, true, L"song"}});
    XString path;
    EXPECT_TRUE(XShell::SaveFileDialog(path, caption.c_str(), 0, nullptr, nullptr, m_folder.c_str(), nullptr, L"flac",
                                       nullptr));
    ASSERT_TRUE(driver.Join());
    EXPECT_EQ(m_folder + L"song.flac", W(path));
}

TEST_F(XShellDialogTest, CancelledSaveDialogGivesNoPath)
{
    const std::wstring caption = Caption(L"Save cancel");
    DialogDriver driver({{caption, DialogPress::Cancel, true, L"x"}});
    XString path(L"left over");
    EXPECT_FALSE(XShell::SaveFileDialog(path, caption.c_str(), 0, nullptr, nullptr, m_folder.c_str(), L"start",
                                        L"txt", nullptr));
    ASSERT_TRUE(driver.Join());
    // The suggested name was in the field when the dialog opened, though "x" was typed over it
    // later.
    EXPECT_EQ(L"start", driver.Seen()[0].nameField);
    EXPECT_TRUE(path.IsEmpty());
}

TEST_F(XShellDialogTest, FolderPickerStartsInTheGivenFolder)
{
    // A name typed into the picker is taken in the folder it shows.
    const std::wstring start = Folder(L"start here");
    // The picker returns a folder that exists, so the one to be typed is made first.
    ASSERT_TRUE(CreateDirectoryW((start + L"inner").c_str(), nullptr));
    const std::wstring caption = Caption(L"Pick a folder");
    // Typing just "inner" works only when the picker starts in the given folder, so the full path
    // below proves where it started.
    DialogDriver driver({{caption, DialogPress::Ok, true, L"inner"}});
    XString path(L"left over");
    EXPECT_TRUE(XShell::BrowseForFolder(path, caption.c_str(), nullptr, start.c_str()));
    ASSERT_TRUE(driver.Join()) << std::string(driver.Failure().begin(), driver.Failure().end());
    // Neither the case nor a trailing backslash is fixed for the returned path, so both are evened
    // out.
    EXPECT_EQ(Lower(start + L"inner"), Lower(WithoutBackslash(W(path))));
}

TEST_F(XShellDialogTest, CancelledFolderPickerGivesNoPath)
{
    const std::wstring caption = Caption(L"Pick cancel");
    DialogDriver driver({{caption, DialogPress::Cancel}});
    XString path(L"left over");
    EXPECT_FALSE(XShell::BrowseForFolder(path, caption.c_str(), nullptr, m_folder.c_str()));
    ASSERT_TRUE(driver.Join());
    EXPECT_TRUE(path.IsEmpty());
}

// The folder a dialog will open in; empty when none was set.
std::wstring DialogFolder(IFileDialog* dialog)
{
    // The dialog hands out a counted reference, which is released below once its path has been
    // copied.
    IShellItem* item = nullptr;
    if (FAILED(dialog->GetFolder(&item)) || !item)
        return std::wstring();
    wchar_t* name = nullptr;
    std::wstring path;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
        path = name;
        // The name was allocated by the shell for the caller, so it is freed here, after the copy.
        CoTaskMemFree(name);
    }
    item->Release();
    return path;
}

TEST_F(XShellTest, DialogFolderAndOptions)
{
    // The dialog object is never shown. Its folder and options are set and read back directly, so
    // no driver is needed.
    IFileOpenDialog* dialog = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_IFileOpenDialog,
                                     reinterpret_cast<void**>(&dialog)));
    const std::wstring folder = Folder(L"set folder");
    EXPECT_EQ(S_OK, XShell::SetDialogFolder(dialog, folder.c_str()));
    EXPECT_EQ(Lower(WithoutBackslash(folder)), Lower(WithoutBackslash(DialogFolder(dialog))));
    // A folder that does not exist gives some failure code, while an empty path below has a fixed
    // one.
    EXPECT_TRUE(FAILED(XShell::SetDialogFolder(dialog, (m_folder + L"missing\\deeper").c_str())));
    EXPECT_EQ(E_INVALIDARG, XShell::SetDialogFolder(dialog, L""));

    FILEOPENDIALOGOPTIONS before = 0, after = 0;
    ASSERT_EQ(S_OK, dialog->GetOptions(&before));
    EXPECT_EQ(S_OK, XShell::ChangeDialogOptions(dialog, FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM, FOS_NOCHANGEDIR));
    ASSERT_EQ(S_OK, dialog->GetOptions(&after));
    // Options the dialog already had must survive: the expected value starts from the old options,
    // adds two flags and removes one.
    EXPECT_EQ((before | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM) & ~FOS_NOCHANGEDIR, after);
    EXPECT_EQ(S_OK, XShell::ChangeDialogOptions(dialog, 0, FOS_PICKFOLDERS));
    ASSERT_EQ(S_OK, dialog->GetOptions(&after));
    EXPECT_EQ(0u, after & FOS_PICKFOLDERS);
    EXPECT_EQ(E_POINTER, XShell::ChangeDialogOptions(nullptr, 0, 0));
    dialog->Release();
}

struct SelectionSeen {
    int count = 0;
    // Starts at 1 because the expected value is 0, so a passing check shows that the message
    // really set it.
    WPARAM wParam = 1;
    LPARAM lParam = 0;
};

// Stands in for the folder dialog and notes the selection messages sent to it. The messages of its
// own creation go to the default procedure, so the record is not touched before a test has set it.
LRESULT CALLBACK RecordSelection(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BFFM_SETSELECTIONW) {
        auto* seen = reinterpret_cast<SelectionSeen*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        ++seen->count;
        seen->wParam = wParam;
        seen->lParam = lParam;
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(XShellTest, BrowseCallbackPreselectsTheItemList)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = RecordSelection;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"XShellSelectionRecorder";
    RegisterClassW(&windowClass);
    // A message-only window can receive messages but never appears on the screen.
    HWND window = CreateWindowW(L"XShellSelectionRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, window);
    // The number is passed through and never followed as a pointer, so it need not name a real
    // item list.
    const LPARAM pidl = 0x1234;
    // A selection is made once, when the dialog reports that it is ready, and only if there is an
    // item list. Later changes by the user must not be overridden.
    const struct {
        UINT message;
        LPARAM data;
        int selections;
    } cases[] = {
        {BFFM_INITIALIZED, pidl, 1},
        {BFFM_INITIALIZED, 0, 0},
        {BFFM_SELCHANGED, pidl, 0},
    };
    for (const auto& c : cases) {
        SelectionSeen seen;
        // The record lives for one round of the loop, so the window is given the address of the
        // new one before each call.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
        EXPECT_EQ(0, XShell::BrowseCallback(window, c.message, 0, c.data));
        EXPECT_EQ(c.selections, seen.count) << c.message;
        if (c.selections) {
            // With this message, zero says that the other parameter is an item list and not a path
            // text.
            EXPECT_EQ(0u, seen.wParam);
            EXPECT_EQ(pidl, seen.lParam);
        }
    }
    DestroyWindow(window);
}

// ---- Drop blocks ----

TEST_F(XShellTest, DropBlocksReadBackInOrder)
{
    // The first case mixes a space, another drive and letters outside ASCII. The second has a name
    // of 1004 characters, longer than MAX_PATH, so a fixed buffer of that size would cut it.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"C:\\a b\\x.txt", L"D:\\y", L"\u00fcn\u00efc\u00f6de.wav"},
        {std::wstring(1000, L'n') + L".txt"},
    };
    for (const auto& files : cases) {
        HGLOBAL block = XShell::MakeDropFiles(MakeList(files));
        ASSERT_NE(nullptr, block);
        auto* header = static_cast<const DROPFILES*>(GlobalLock(block));
        ASSERT_NE(nullptr, header);
        // The names start right behind the header: 4 bytes for the offset, 8 for the point and 4
        // for each of the two flags make 20.
        EXPECT_EQ(20u, header->pFiles);
        EXPECT_TRUE(header->fWide);
        EXPECT_FALSE(header->fNC);
        EXPECT_EQ(0, header->pt.x);
        EXPECT_EQ(0, header->pt.y);
        // The lock is given up before the block is read as a drop handle, which locks it on its
        // own.
        GlobalUnlock(block);

        HDROP drop = static_cast<HDROP>(block);
        // This index asks for the number of files instead of for one name.
        EXPECT_EQ(files.size(), DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0));
        XStringList read = {L"left over"};
        XShell::GetDroppedFiles(drop, read);
        EXPECT_EQ(files, ListOf(read));
        // The block still belongs to the test after GetDroppedFiles has read it, so it is freed
        // here.
        GlobalFree(block);
    }
    XStringList none = {L"left over"};
    // A null handle empties the list as well, so old entries are not mistaken for dropped files.
    XShell::GetDroppedFiles(nullptr, none);
    EXPECT_EQ(0, none.GetCount());
}

// ---- Recycle bin ----

// Wine's recycle bin is the XDG trash under $XDG_DATA_HOME, which CTest keeps inside the build.
class XShellRecycleTest : public XShellTest {
protected:
    void SetUp() override
    {
        XShellTest::SetUp();
        wchar_t unixPath[MAX_PATH] = {};
        // The result is 0 for a missing variable and the needed size when the buffer is too small,
        // so both bounds are required. Stopping here keeps the test files out of the user's own
        // trash.
        DWORD n = GetEnvironmentVariableW(L"XDG_DATA_HOME", unixPath, MAX_PATH);
        ASSERT_TRUE(n > 0 && n < MAX_PATH) << "XDG_DATA_HOME must point into the build: no test fills a user's trash";
        // Wine shows the Unix root as drive Z:, so "/build/data" becomes "Z:\build\data".
        std::wstring folder = std::wstring(L"Z:") + unixPath;
        std::replace(folder.begin(), folder.end(), L'/', L'\\');
        m_trash = WithBackslash(folder) + L"Trash\\";
        // The trash has two halves: "files" holds the contents and "info" a description of each
        // item.
        XFileSystem::CreateFolderChain((m_trash + L"files").c_str());
        XFileSystem::CreateFolderChain((m_trash + L"info").c_str());
        // Installed last, so that just the windows shown during the test itself are counted.
        CatchShownWindows(true);
    }
    void TearDown() override
    {
        CatchShownWindows(false);
        for (const std::wstring& name : m_names) {
            // The trash lies outside the test folder, so both entries are removed by name. For a
            // file that never got there the calls simply fail.
            DeleteFileW((m_trash + L"files\\" + name).c_str());
            DeleteFileW((m_trash + L"info\\" + name + L".trashinfo").c_str());
        }
        XShellTest::TearDown();
    }
    // A file in the test folder whose name the trash is searched and cleaned for.
    std::wstring TrashableFile(const std::wstring& name)
    {
        // Recorded before the file exists, so an early failure still leads to its removal from the
        // trash.
        m_names.push_back(name);
        return File(name);
    }
    bool InTrash(const std::wstring& name) const
    {
        // Both halves must be there, because contents without a description would not be a
        // complete trash item.
        return Exists(m_trash + L"files\\" + name) && Exists(m_trash + L"info\\" + name + L".trashinfo");
    }

    // Records every top-level window this thread shows.
    static LRESULT CALLBACK ShowHook(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPSTRUCT* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // The message is also sent when a window is hidden, with wParam 0. Child windows are left
        // out, since they appear as part of their parent.
        if (code == HC_ACTION && message->message == WM_SHOWWINDOW && message->wParam &&
            !(GetWindowLongW(message->hwnd, GWL_STYLE) & WS_CHILD))
            ++s_shown;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    void CatchShownWindows(bool on)
    {
        if (on) {
            s_shown = 0;
            // The hook is limited to this thread, so windows that other tests or programs show do
            // not disturb the count.
            m_hook = SetWindowsHookExW(WH_CALLWNDPROC, ShowHook, nullptr, GetCurrentThreadId());
        } else if (m_hook) {
            UnhookWindowsHookEx(m_hook);
            m_hook = nullptr;
        }
    }

    std::wstring m_trash;
    std::vector<std::wstring> m_names;
    // Null while no hook is installed, which makes switching off without a hook do nothing.
    HHOOK m_hook = nullptr;
    // Static because the system calls the hook as a plain function, without a fixture object to
    // count in.
    static int s_shown;
};

int XShellRecycleTest::s_shown = 0;

TEST_F(XShellRecycleTest, FilesGoToTheTrashAndPatternsAreSkipped)
{
    const std::wstring id = UniqueName(L"recycled");
    const std::wstring absolute = TrashableFile(id + L"-absolute.txt");
    // Just the file is needed here. The list below names it relative to the current folder, so the
    // call has to complete that path itself.
    TrashableFile(id + L"-relative.txt");
    // Made with File and not TrashableFile, because it must stay where it is.
    const std::wstring bystander = File(id + L"-bystander.txt");
    ASSERT_TRUE(SetCurrentDirectoryW(m_folder.c_str()));

    // If "*.txt" were expanded, the bystander would go as well. The list also holds an empty entry
    // and a missing file, so one call covers both kinds that are deleted and those that are passed
    // over.
    XStringList paths = MakeList({absolute, id + L"-relative.txt", L"", m_folder + L"*.txt", m_folder + L"?" + id +
                                  L"-bystander.txt", m_folder + L"missing.txt"});
    // The missing file and the skipped items make the result false; what could go, went to the trash.
    EXPECT_FALSE(XShell::DeleteToRecycleBin(paths, nullptr));
    EXPECT_FALSE(Exists(absolute));
    EXPECT_FALSE(Exists(m_folder + id + L"-relative.txt"));
    EXPECT_TRUE(InTrash(id + L"-absolute.txt"));
    EXPECT_TRUE(InTrash(id + L"-relative.txt"));
    EXPECT_TRUE(Exists(bystander));
    // Without an owner the deletion has to run silently, with no question, progress or error
    // window.
    EXPECT_EQ(0, s_shown);
}

TEST_F(XShellRecycleTest, OwnedDeleteAndEmptyLists)
{
    const std::wstring id = UniqueName(L"owned");
    const std::wstring file = TrashableFile(id + L".wav");
    // The owner is created without the visible style, so it does not count as a shown window.
    HWND owner = CreateWindowW(L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);
    EXPECT_TRUE(XShell::DeleteToRecycleBin(MakeList({file}), owner));
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(InTrash(id + L".wav"));
    DestroyWindow(owner);

    // Nothing that could be deleted: nothing is called.
    EXPECT_FALSE(XShell::DeleteToRecycleBin(XStringList(), nullptr));
    // Neither entry is usable. Taken literally, "*" would mean everything in the current folder.
    EXPECT_FALSE(XShell::DeleteToRecycleBin(MakeList({L"", L"*"}), nullptr));
    EXPECT_TRUE(Exists(m_folder));
    EXPECT_EQ(0, s_shown);
}

// ---- Item lists and icons ----

TEST_F(XShellTest, PathsBecomeItemLists)
{
    // The caller owns the item list and gives it back through FreePidl.
    LPITEMIDLIST pidl = XShell::PathToPidl(m_folder.c_str());
    ASSERT_NE(nullptr, pidl);
    wchar_t back[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(pidl, back));
    EXPECT_EQ(Lower(WithoutBackslash(m_folder)), Lower(WithoutBackslash(back)));
    XShell::FreePidl(pidl);
    // An item list is given just for things that exist, so a missing path and an empty one both
    // return null. FreePidl accepts that null, and callers need no check of their own.
    EXPECT_EQ(nullptr, XShell::PathToPidl((m_folder + L"missing\\file.txt").c_str()));
    EXPECT_EQ(nullptr, XShell::PathToPidl(L""));
    XShell::FreePidl(nullptr);
}

TEST_F(XShellTest, SystemImageListHoldsTheIconIndexes)
{
    // Both lists belong to the system and are shared, so the test does not destroy them.
    HIMAGELIST small = XShell::GetSystemImageList(false);
    HIMAGELIST large = XShell::GetSystemImageList(true);
    ASSERT_NE(nullptr, small);
    ASSERT_NE(nullptr, large);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(small, &cx, &cy));
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), cx);
    ASSERT_TRUE(ImageList_GetIconSize(large, &cx, &cy));
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), cx);

    // Without IconFromFile the name alone decides, so "C:\nowhere" need not exist. With the flag
    // the item itself is looked at, which is why those two rows use a real folder and a real
    // program.
    const struct {
        std::wstring path;
        uint32_t flags;
    } cases[] = {
        {L"C:\\nowhere\\song.wav", 0},
        {L"C:\\nowhere\\song.wav", XShell::IconLarge},
        {L"C:\\nowhere\\readme.txt", XShell::IconOpen},
        {m_folder, XShell::IconFromFile},
        {ChildPath(), XShell::IconFromFile | XShell::IconLarge},
    };
    for (const auto& c : cases) {
        const int index = XShell::GetFileIconIndex(c.path.c_str(), c.flags);
        EXPECT_GE(index, 0) << std::string(c.path.begin(), c.path.end()) << " " << c.flags;
        // An index is valid for the list of the same size, so the large flag also chooses the list
        // it is checked against.
        EXPECT_LT(index, ImageList_GetImageCount((c.flags & XShell::IconLarge) ? large : small));
    }
    // The rest of the name and the case of the extension make no difference when the type alone is
    // asked for.
    EXPECT_EQ(XShell::GetFileIconIndex(L"a.wav", 0), XShell::GetFileIconIndex(L"b.WAV", 0));
    // The look-ups before this one were for another type and other flags, so no kept answer can
    // hide that the file is missing.
    EXPECT_EQ(-1, XShell::GetFileIconIndex((m_folder + L"missing.txt").c_str(), XShell::IconFromFile));

    const int documents = XShell::GetSpecialFolderIconIndex(CSIDL_PERSONAL, XShell::IconFromFile);
    EXPECT_GE(documents, 0);
    EXPECT_LT(documents, ImageList_GetImageCount(small));
    EXPECT_GE(XShell::GetSpecialFolderIconIndex(CSIDL_PERSONAL, XShell::IconLarge | XShell::IconFromFile), 0);
    // An id without a folder gives -1, the same value as a missing file.
    EXPECT_EQ(-1, XShell::GetSpecialFolderIconIndex(0x3F, 0));
}

// Writes a 16 x 16 icon file of one colour.
void WriteIconFile(const std::wstring& path, uint32_t colour)
{
    std::string bytes;
    // The helpers append a number as it lies in memory, low byte first, which is the order an icon
    // file uses.
    auto put16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    // 256 pixels of 4 bytes make 1024 bytes of colour. A mask row needs 2 bytes but is padded to
    // 4, which makes 64 bytes for 16 rows.
    const uint32_t colourBytes = 16 * 16 * 4, maskBytes = 16 * 4;
    // The file header takes 6 bytes: a zero, type 1 for icons and a count of one picture.
    put16(0), put16(1), put16(1);
    bytes += '\x10', bytes += '\x10', bytes += '\0', bytes += '\0';
    // The picture takes 40 + 1024 + 64 = 1128 bytes and starts at offset 22, after the 6 bytes of
    // the header and the 16 of this entry.
    put16(1), put16(32), put32(40 + colourBytes + maskBytes), put32(22);
    // The height is given as 32 for a 16-pixel icon, because the format counts the colour rows and
    // the mask rows together.
    put32(40), put32(16), put32(32), put16(1), put16(32), put32(0), put32(colourBytes + maskBytes);
    put32(0), put32(0), put32(0), put32(0);
    for (int i = 0; i < 16 * 16; ++i)
        put32(colour | 0xFF000000u);
    // A mask of zeros hides no pixel, and the loop above made every pixel opaque.
    bytes.append(maskBytes, '\0');
    WriteTestFile(path, bytes);
}

TEST_F(XShellTest, IconIndexIsKeptForTheLastTypeButNotForOwnIcons)
{
    // A type whose icon the test changes behind the cache's back.
    const std::wstring id = Lower(UniqueName(L"vqn"));
    const std::wstring extension = ClassKey(L".i" + id);
    const std::wstring typeClass = ClassKey(L"i" + id + L".class");
    SetClassValue(extension, typeClass);
    SetClassValue(typeClass + L"\\DefaultIcon", L"shell32.dll,3");
    // Fills the cache for this extension with flags 0. The next call differs in the file name
    // alone, so it gets the same index although the registry has changed.
    const int first = XShell::GetFileIconIndex((L"a" + extension).c_str(), 0);
    ASSERT_GE(first, 0);
    SetClassValue(typeClass + L"\\DefaultIcon", L"shell32.dll,8");
    EXPECT_EQ(first, XShell::GetFileIconIndex((L"b" + extension).c_str(), 0));
    // Other flags: the shell is asked again and sees the new icon.
    const int renewed = XShell::GetFileIconIndex((L"c" + extension).c_str(), XShell::IconOpen);
    EXPECT_GE(renewed, 0);
    // The flags are part of what the cache compares. Shell icon 8 in place of 3 gives another
    // index, so a new look-up can be told from a kept answer.
    EXPECT_NE(first, renewed);

    // Asked of the file itself, an ordinary type keeps its answer even for a file that is not there...
    const std::wstring wav = File(L"a.wav");
    const int wavIndex = XShell::GetFileIconIndex(wav.c_str(), XShell::IconFromFile);
    ASSERT_GE(wavIndex, 0);
    // The file does not exist, so this index can come only from the answer kept for the .wav
    // extension with the same flags.
    EXPECT_EQ(wavIndex, XShell::GetFileIconIndex((m_folder + L"gone.wav").c_str(), XShell::IconFromFile));

    // ...but files that carry pictures of their own are asked anew each time: the shell finds no file.
    WriteIconFile(File(L"own.ico", false), 0xFF0000);
    // The existing file is asked for first and a missing one of the same type right after it. A
    // kept answer would repeat the first index, so -1 shows that the shell was asked again.
    // "gone.ICO" checks that the case of the extension does not matter.
    const struct {
        std::wstring present;
        std::wstring missing;
        uint32_t flags;
    } own[] = {
        {m_folder + L"own.ico", m_folder + L"gone.ICO", XShell::IconFromFile},
        {ChildPath(), m_folder + L"gone.exe", XShell::IconFromFile},
        {File(L"shortcut.lnk"), m_folder + L"gone.lnk", XShell::IconFromFile | XShell::IconLarge},
        {File(L"noextension"), m_folder + L"gone", XShell::IconFromFile},
    };
    for (const auto& c : own) {
        EXPECT_GE(XShell::GetFileIconIndex(c.present.c_str(), c.flags), 0)
            << std::string(c.present.begin(), c.present.end());
        EXPECT_EQ(-1, XShell::GetFileIconIndex(c.missing.c_str(), c.flags))
            << std::string(c.missing.begin(), c.missing.end());
    }
}

TEST_F(XShellTest, FileIconHandlesHaveTheAskedSize)
{
    const struct {
        uint32_t flags;
        int size;
    } cases[] = {
        {0, GetSystemMetrics(SM_CXSMICON)},
        {XShell::IconLarge, GetSystemMetrics(SM_CXICON)},
        {XShell::IconOpen, GetSystemMetrics(SM_CXSMICON)},
    };
    for (const auto& c : cases) {
        // The handle belongs to the caller, who destroys it below.
        HICON icon = XShell::GetFileIconHandle(L"C:\\nowhere\\song.wav", c.flags);
        ASSERT_NE(nullptr, icon) << c.flags;
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        // An icon without colours has no colour bitmap, so the mask is measured instead. Just the
        // width is compared, because such a mask is twice as high as the icon.
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
        EXPECT_EQ(c.size, bitmap.bmWidth) << c.flags;
        // GetIconInfo made copies of both bitmaps, and destroying the icon would not free them.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    // A missing file gives null here, where the index look-up gives -1.
    EXPECT_EQ(nullptr, XShell::GetFileIconHandle((m_folder + L"missing.wav").c_str(), XShell::IconFromFile));
}

TEST_F(XShellTest, FileIconsAreHeldByTheIconHolder)
{
    XIcon icon;
    XShell::GetFileIcon(icon, L"C:\\nowhere\\song.wav", XShell::IconLarge);
    ASSERT_FALSE(icon.IsEmpty());
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), icon.GetWidth());
    // The same holder is filled again, so the large icon must give way to the small one.
    XShell::GetFileIcon(icon, L"C:\\nowhere\\song.wav", 0);
    ASSERT_FALSE(icon.IsEmpty());
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), icon.GetWidth());
    // No icon: the holder lets its old one go.
    XShell::GetFileIcon(icon, (m_folder + L"missing.wav").c_str(), XShell::IconFromFile);
    EXPECT_TRUE(icon.IsEmpty());
}

TEST_F(XShellTest, IconLookUpsLeakNoGdiObjects)
{
    const std::wstring file = File(L"song.wav");
    // One filling of the handle table for all of them.
    EXPECT_TRUE(RunsWithoutGdiLeak([&] {
        // Everything taken in one run has to be given back by its end: the holder frees its icon
        // when the lambda returns, and the plain handle is destroyed by hand.
        XIcon icon;
        XShell::GetFileIcon(icon, file.c_str(), XShell::IconFromFile | XShell::IconLarge);
        HICON handle = XShell::GetFileIconHandle(L"C:\\nowhere\\readme.txt", XShell::IconOpen);
        const bool handled = handle && DestroyIcon(handle);
        // The result is false as soon as one look-up fails, so a run that got no icons cannot pass
        // as free of leaks.
        return !icon.IsEmpty() && handled && XShell::GetFileIconIndex(file.c_str(), XShell::IconFromFile) >= 0 &&
               XShell::GetFileIconIndex(ChildPath().c_str(), XShell::IconFromFile) >= 0 &&
               XShell::GetSpecialFolderIconIndex(CSIDL_PERSONAL, XShell::IconFromFile) >= 0 &&
               XShell::GetSystemImageList(true) != nullptr;
    }));
}

// ---- Running programs ----

TEST_F(XShellTest, ExecuteStartsTheProgramInItsFolderUnlessTold)
{
    // The expected working folder when none is given: the one the program lies in.
    const std::wstring exeFolder = WithoutBackslash(TestExeFolder());
    // The test's own current folder is elsewhere.
    ASSERT_TRUE(SetCurrentDirectoryW(m_folder.c_str()));
    // Both are names without files, so their appearance shows that the child has run.
    const std::wstring own = File(L"own.txt", false), given = File(L"given.txt", false);
    // The output path is quoted because the test folder's name contains a space. Without the
    // quotes the child would get it as two arguments.
    EXPECT_TRUE(XShell::Execute(ChildPath().c_str(), nullptr, nullptr, nullptr, SW_HIDE,
                                (L"cwd \"" + own + L"\"").c_str()));
    EXPECT_EQ(Lower(exeFolder), Lower(WithoutBackslash(WaitForUtf16File(own))));
    // A given folder replaces the program's own, and naming the verb "open" must work like leaving
    // it out.
    EXPECT_TRUE(XShell::Execute(ChildPath().c_str(), m_folder.c_str(), L"open", nullptr, SW_HIDE,
                                (L"cwd \"" + given + L"\"").c_str()));
    EXPECT_EQ(Lower(WithoutBackslash(m_folder)), Lower(WithoutBackslash(WaitForUtf16File(given))));
    EXPECT_FALSE(XShell::Execute((m_folder + L"missing.exe").c_str(), nullptr, nullptr, nullptr, SW_HIDE, nullptr));
    EXPECT_FALSE(XShell::Execute(L"", nullptr, nullptr, nullptr, SW_HIDE, nullptr));
}

TEST_F(XShellTest, ExecuteOfABareNameOrAUrlPassesNoWorkingFolder)
{
    // A bare name is found in the current folder, which the program keeps.
    ASSERT_TRUE(SetCurrentDirectoryW(TestExeFolder().c_str()));
    const std::wstring bare = File(L"bare.txt", false);
    EXPECT_TRUE(XShell::Execute(L"proc_child.exe", nullptr, nullptr, nullptr, SW_HIDE,
                                (L"cwd \"" + bare + L"\"").c_str()));
    EXPECT_EQ(Lower(WithoutBackslash(TestExeFolder())), Lower(WithoutBackslash(WaitForUtf16File(bare))));

    // A URL of a protocol of our own, with a backslash in it.
    ASSERT_TRUE(SetCurrentDirectoryW(m_folder.c_str()));
    // The address scheme is registered in the same place as file types, so ClassKey sees to its
    // removal too.
    const std::wstring scheme = ClassKey(Lower(UniqueName(L"vqnrun")));
    const std::wstring url = File(L"url.txt", false);
    SetClassValue(scheme, L"URL:vqn test");
    // The presence of this value marks the key as an address scheme; its text stays empty.
    SetClassValue(scheme, L"", L"URL Protocol");
    // The command does not take over the address. It has the child write its working folder, which
    // is all this test compares.
    SetClassValue(scheme + L"\\shell\\open\\command", L"\"" + ChildPath() + L"\" cwd \"" + url + L"\"");
    // If the part before the backslash were taken for a folder, the program would be given one
    // that does not exist. The child has to keep the current folder instead.
    EXPECT_TRUE(XShell::Execute((scheme + L":go\\now").c_str(), nullptr, nullptr, nullptr, SW_HIDE, nullptr));
    EXPECT_EQ(Lower(WithoutBackslash(m_folder)), Lower(WithoutBackslash(WaitForUtf16File(url))));
}

// The desktop's shell registers its windows once Wine's desktop runs; any window brings the desktop up.
bool WaitForDesktopShell()
{
    // Asking for the desktop window is enough to start the desktop, and the loop then waits for
    // its shell.
    GetDesktopWindow();
    const DWORD start = GetTickCount();
    for (;;) {
        IShellWindows* windows = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                                       reinterpret_cast<void**>(&windows)))) {
            // The object itself is not used. That it could be created is the sign that the shell
            // is ready.
            windows->Release();
            return true;
        }
        // Tested after an attempt, so at least one is made and the last one is not followed by a
        // needless pause.
        if (GetTickCount() - start > WaitMs)
            return false;
        Sleep(100);
    }
}

TEST_F(XShellTest, RunAsDesktopUserStartsTheProgramThroughTheDesktop)
{
    ASSERT_TRUE(WaitForDesktopShell());
    IShellView* view = nullptr;
    // Checks the way to the desktop on its own, so a failure here can be told from a failed start
    // below. The returned view is a counted reference and is released.
    ASSERT_EQ(S_OK, XShell::FindDesktopView(IID_IShellView, reinterpret_cast<void**>(&view)));
    view->Release();

    const std::wstring out = File(L"desktop.txt", false);
    // The program is started by the desktop and not as a child of this process, so the file it
    // writes is what shows that it ran, and in which folder.
    EXPECT_TRUE(XShell::RunAsDesktopUser(ChildPath().c_str(), m_folder.c_str(), nullptr, SW_HIDE,
                                         (L"cwd \"" + out + L"\"").c_str()));
    EXPECT_EQ(Lower(WithoutBackslash(m_folder)), Lower(WithoutBackslash(WaitForUtf16File(out))));

    const std::wstring verb = File(L"verb.txt", false);
    EXPECT_TRUE(XShell::RunAsDesktopUser(ChildPath().c_str(), nullptr, L"open", SW_HIDE,
                                         (L"cmdline \"" + verb + L"\"").c_str()));
    // Finding the word shows that the arguments reached the program. The working folder is left
    // open in this case.
    EXPECT_NE(std::wstring::npos, WaitForUtf16File(verb).find(L"cmdline"));
    EXPECT_FALSE(XShell::RunAsDesktopUser(L"", nullptr, nullptr, SW_HIDE, nullptr));
}

// ---- Explorer windows ----

struct ExplorerProcess {
    DWORD id;
    std::wstring commandLine;
    // The start time as one number in steps of 100 ns. It stays 0 when it cannot be read, which
    // sorts the process first.
    ULONGLONG created;
};

// Reads the command line out of another process in steps: the system gives the address of its
// environment block, that block points to the start parameters, and those point to the text. The
// handle needs the right to query and to read memory. A failed step gives an empty string.
std::wstring CommandLineOf(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG length = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), &length) != 0)
        return std::wstring();
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof(peb), &got) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof(parameters), &got))
        return std::wstring();
    // The length is counted in bytes and leaves out any terminator, so 40 bytes make 20
    // characters.
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!text.empty() &&
        !ReadProcessMemory(process, parameters.CommandLine.Buffer, &text[0], parameters.CommandLine.Length, &got))
        return std::wstring();
    return text;
}

// The Explorer processes whose command line names the text, oldest first.
std::vector<ExplorerProcess> ExplorersNaming(const std::wstring& text)
{
    std::vector<ExplorerProcess> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry = {};
    // The size has to be filled in first, or Process32FirstW refuses the structure.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
        // A process may have ended since the snapshot was taken, or may not allow access. Either
        // way it is left out.
        if (!process)
            continue;
        ExplorerProcess explorer = {entry.th32ProcessID, CommandLineOf(process), 0};
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process, &created, &exited, &kernel, &user))
            explorer.created = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        CloseHandle(process);
        // The desktop's own Explorer is recognised by its "/desktop" argument and left out, which
        // is what keeps EndExplorers from ending it. An empty search text is found in every
        // command line, so it lists all the others.
        if (Lower(explorer.commandLine).find(Lower(text)) != std::wstring::npos &&
            Lower(explorer.commandLine).find(L"/desktop") == std::wstring::npos)
            found.push_back(explorer);
    }
    CloseHandle(snapshot);
    // The snapshot has no useful order, so the start times decide. The test of the window order
    // depends on this.
    std::sort(found.begin(), found.end(),
              [](const ExplorerProcess& a, const ExplorerProcess& b) { return a.created < b.created; });
    return found;
}

// Waits for at least the given number. It returns what is there when time runs out, which may be
// fewer, so callers check the size themselves.
std::vector<ExplorerProcess> WaitForExplorers(const std::wstring& text, size_t count, DWORD timeoutMs = WaitMs)
{
    const DWORD start = GetTickCount();
    std::vector<ExplorerProcess> found = ExplorersNaming(text);
    while (found.size() < count && GetTickCount() - start < timeoutMs) {
        Sleep(100);
        found = ExplorersNaming(text);
    }
    return found;
}

// The command lines of the Explorer processes, for failure messages.
std::wstring CommandLines(const std::vector<ExplorerProcess>& explorers)
{
    // One line for each process, with its id in front. An empty list gives an empty text.
    std::wstring text;
    for (const ExplorerProcess& explorer : explorers)
        text += L"\n  " + std::to_wstring(explorer.id) + L": " + explorer.commandLine;
    return text;
}

// Ends the Explorer processes by id (never the desktop's: those are never listed).
void EndExplorers(const std::vector<ExplorerProcess>& explorers)
{
    for (const ExplorerProcess& explorer : explorers) {
        // The right to synchronise is needed for the wait below, besides the right to terminate.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, explorer.id);
        if (!process)
            continue;
        TerminateProcess(process, 0);
        // Termination is not finished when the call returns. The wait lets callers look for
        // remaining processes, or delete the folder, right afterwards.
        WaitForSingleObject(process, WaitMs);
        CloseHandle(process);
    }
}

class XShellExplorerTest : public XShellTest {
protected:
    void SetUp() override
    {
        XShellTest::SetUp();
        ASSERT_TRUE(WaitForDesktopShell());
        // The id goes into the names of the folders to be opened and so into the command lines,
        // which lets the search leave other Explorer windows alone.
        m_id = UniqueName(L"explorer");
    }
    void TearDown() override
    {
        // Comes before the base class deletes the folder that these processes may still have open.
        EndExplorers(ExplorersNaming(m_id));
        XShellTest::TearDown();
    }
    std::wstring m_id;
};

TEST_F(XShellExplorerTest, OneWindowPerFolderInTheOrderFirstSeen)
{
    // The folder called "second" appears first in the list, so sorting by name would give the
    // other order.
    const std::wstring second = Folder(m_id + L" second"), first = Folder(m_id + L" first");
    for (const std::wstring& file : {second + L"x.txt", first + L"y.txt", second + L"z.txt"})
        WriteTestFile(file);
    // Three files in two folders: x.txt and z.txt share one window although y.txt stands between
    // them, so two windows are expected and not three.
    EXPECT_TRUE(XShell::OpenFolderAndSelect(MakeList({second + L"x.txt", first + L"y.txt", second + L"z.txt"})));

    const std::vector<ExplorerProcess> explorers = WaitForExplorers(m_id, 2);
    ASSERT_EQ(2u, explorers.size()) << "Explorer windows now:" << CommandLines(ExplorersNaming(L""));
    EXPECT_NE(std::wstring::npos, explorers[0].commandLine.find(m_id + L" second"));
    EXPECT_NE(std::wstring::npos, explorers[1].commandLine.find(m_id + L" first"));
    // Ends the processes and waits for them, so the check that follows needs no waiting of its
    // own.
    EndExplorers(explorers);
    EXPECT_TRUE(ExplorersNaming(m_id).empty());
}

TEST_F(XShellExplorerTest, NothingOpensWhenANameIsMissing)
{
    const std::wstring folder = Folder(m_id);
    WriteTestFile(folder + L"here.txt");
    // One missing name stops the whole call, even though here.txt exists and could have been
    // shown.
    EXPECT_FALSE(XShell::OpenFolderAndSelectItems(MakeList({L"here.txt", L"missing.txt"}), folder.c_str()));
    EXPECT_FALSE(XShell::OpenFolderAndSelectItems(MakeList({L"here.txt"}), (folder + L"missing").c_str()));
    EXPECT_FALSE(XShell::OpenFolderAndSelectItems(MakeList({L"here.txt"}), L""));
    // There is nothing to wait for when no window is expected, so a wrongly opened one gets a
    // second to appear before the check.
    Sleep(1000);
    EXPECT_TRUE(ExplorersNaming(m_id).empty());
}

TEST_F(XShellExplorerTest, OpenFolderOpensFoldersAndNeverRunsAFile)
{
    // A file type whose opening would leave a mark.
    const std::wstring extension = ClassKey(L"." + Lower(UniqueName(L"vqnmark")));
    const std::wstring typeClass = ClassKey(extension.substr(1) + L".class");
    const std::wstring mark = File(L"mark.txt", false);
    SetClassValue(extension, typeClass);
    SetClassValue(typeClass + L"\\shell\\open\\command", L"\"" + ChildPath() + L"\" cwd \"" + mark + L"\"");
    const std::wstring document = File(m_id + extension);
    // Shows first that opening this document does run its command. Otherwise a missing mark
    // further down would prove nothing.
    ASSERT_TRUE(XShell::Execute(document.c_str(), nullptr, nullptr, nullptr, SW_HIDE, nullptr));
    ASSERT_NE(L"<missing>", WaitForUtf16File(mark));
    // The mark has to go, or the later wait would find the old one at once.
    ASSERT_TRUE(DeleteFileW(mark.c_str()));

    // The document exists but is not a folder, so the call returns false and its command must not
    // run.
    EXPECT_FALSE(XShell::OpenFolder(document.c_str()));
    EXPECT_FALSE(XShell::OpenFolder((m_folder + L"*").c_str()));
    EXPECT_FALSE(XShell::OpenFolder((m_folder + L"missing").c_str()));
    // The file is expected to stay away, so the wait always takes its full time. One second is
    // used in place of the long limit.
    EXPECT_EQ(L"<missing>", WaitForUtf16File(mark, 1000));

    const std::wstring folder = Folder(m_id + L" plain");
    EXPECT_TRUE(XShell::OpenFolder(folder.c_str()));
    // The search text includes " plain", so a window for any other path with the same id would not
    // be counted.
    EXPECT_EQ(1u, WaitForExplorers(m_id + L" plain", 1).size());
}

TEST(XShellFolderFileMap, GroupsByExactFolderInOrder)
{
    // Get adds a folder the first time it is named and returns the same list after that, so "1"
    // and "3" end up together. Folders are compared exactly: "c:\B\" becomes a third entry beside
    // "C:\b\".
    XShell::FolderFileMap map;
    map.Get(L"C:\\b\\").Add(L"1");
    map.Get(L"C:\\a\\").Add(L"2");
    map.Get(L"C:\\b\\").Add(L"3");
    map.Get(L"c:\\B\\").Add(L"4");
    ASSERT_EQ(3, map.GetCount());
    EXPECT_EQ(L"C:\\b\\", W(map.GetFolder(0)));
    EXPECT_EQ((std::vector<std::wstring>{L"1", L"3"}), ListOf(map.GetFiles(0)));
    EXPECT_EQ(L"C:\\a\\", W(map.GetFolder(1)));
    EXPECT_EQ(std::vector<std::wstring>{L"2"}, ListOf(map.GetFiles(1)));
    EXPECT_EQ(std::vector<std::wstring>{L"4"}, ListOf(map.GetFiles(2)));
    // Find returns the stored list itself and not a copy, and null for a folder that was not
    // added.
    EXPECT_EQ(&map.GetFiles(1), map.Find(L"C:\\a\\"));
    EXPECT_EQ(nullptr, map.Find(L"C:\\c\\"));
    map.Clear();
    EXPECT_EQ(0, map.GetCount());
    EXPECT_EQ(nullptr, map.Find(L"C:\\a\\"));
}

} // namespace
