/*
 * Tests the helpers that answer questions about the running program: module paths, command line,
 * system version and message pump. Path results are compared with what Windows reports directly,
 * for the program itself, for a copied DLL and for a child program that writes its findings to a
 * file. Command lines are parsed from tables of literal texts. The pump tests share a fixture that
 * owns a window on the test's thread, counts the messages reaching it and empties the queue before
 * and after a test, so that no WM_QUIT leaks into the next one.
 */
#include "xtoolkit/xenv.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/common/testpaths.h"
#include "tests/common/xsync_fixture.h"

namespace {

// The reference for path checks. 40000 characters exceed the longest path Windows handles (about
// 32767), so nothing is cut; a failed call returns 0 and gives an empty text.
std::wstring ModuleFileName(HMODULE module)
{
    std::vector<wchar_t> buffer(40000);
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), n);
}

// Lines of a UTF-16 file written by the child program.
std::vector<std::wstring> ReadLines(const std::wstring& path)
{
    const std::string bytes = ReadFileBytes(path);
    std::wstring text;
    // Joins two bytes per character, low byte first, so 41 00 becomes 'A'. The casts to unsigned
    // char stop a byte of 80 or more from spreading its sign into the upper half. An odd last byte
    // is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Only text ended by CR LF counts as a line; a remainder after the last line end is not
    // returned.
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Runs the child with a command line of our choice; it reports its environment line by line.
std::vector<std::wstring> ChildEnvironment(const std::wstring& program, const std::wstring& commandLine)
{
    const std::wstring out = SyncTempPath(L"xenv-child") + L".txt";
    // The child learns the output path from this variable, so it must be set before the start. It
    // is removed only after the child has finished, and later children then do not see it.
    SetEnvironmentVariableW(L"XSYNC_CHILD_OUT", out.c_str());
    const int code = FinishProgram(StartProgram(program, commandLine));
    SetEnvironmentVariableW(L"XSYNC_CHILD_OUT", nullptr);
    EXPECT_EQ(0, code);
    std::vector<std::wstring> lines = ReadLines(out);
    DeleteFileW(out.c_str());
    return lines;
}

TEST(XEnv, OwnModuleOfAProgramIsTheProgram)
{
    HMODULE byAddress = nullptr;
    // The flags make the call take a code address in place of a name and leave the module's
    // reference count alone, so no FreeLibrary is due.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetOwnModuleHandle), &byAddress));
    EXPECT_EQ(byAddress, GetOwnModuleHandle());
    EXPECT_EQ(GetModuleHandleW(nullptr), GetOwnModuleHandle());
}

TEST(XEnv, MainModulePathAndFolder)
{
    const std::wstring path = ModuleFileName(nullptr);
    EXPECT_EQ(path, std::wstring(GetModulePath(nullptr)));
    EXPECT_EQ(TestExeFolder(), std::wstring(GetModuleFolder(nullptr)));
    EXPECT_EQ(TestExeFolder(), std::wstring(GetModuleFolder(GetOwnModuleHandle())));
    EXPECT_EQ(TestExeFolder() + L"x.txt", std::wstring(GetModuleFolderFile(L"x.txt")));
    // The folder text ends with a backslash, so a leading one in the file name has to go or the
    // result would hold two.
    EXPECT_EQ(TestExeFolder() + L"sub\\x.txt", std::wstring(GetModuleFolderFile(L"\\sub\\x.txt")));
}

TEST(XEnv, UnknownModuleGivesEmptyTexts)
{
    // A value at which no module is expected to be loaded. The failed lookup must give empty
    // texts.
    const HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000));
    EXPECT_TRUE(GetModulePath(bogus).IsEmpty());
    EXPECT_TRUE(GetModuleFolder(bogus).IsEmpty());
}

TEST(XEnv, FolderOfADllLoadedFromAFolderWithBlanks)
{
    const std::wstring folder = SyncTempFolder(L"xenv dll folder");
    const std::wstring copy = folder + L"lib copy.dll";
    ASSERT_TRUE(CopyFileW(ComponentPath().c_str(), copy.c_str(), FALSE));
    // The copy has a name and folder of its own, so Windows loads it as a separate module and its
    // folder can be told from the program's.
    HMODULE module = LoadLibraryW(copy.c_str());
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(copy, std::wstring(GetModulePath(module)));
    EXPECT_EQ(folder, std::wstring(GetModuleFolder(module)));
    EXPECT_EQ(TestExeFolder(), std::wstring(GetModuleFolder(nullptr)));
    // Windows does not delete a DLL that is still loaded, so the module goes before its folder.
    FreeLibrary(module);
    RemoveFolderTree(folder);
}

TEST(XEnv, PathLongerThanTheFirstBufferComesWhole)
{
    // About 1,100 characters: more than the first buffer holds.
    std::wstring folder = L"\\\\?\\" + SyncTempFolder(L"xenv-long");
    const std::wstring base = folder;
    for (int i = 0; i < 11; ++i) {
        // Each round adds 95 letters and a backslash, so 11 rounds add 1056 characters while each
        // name stays under the 255 a file system allows. The folders are made one at a time
        // because CreateDirectoryW creates only the last part of a path.
        folder += std::wstring(95, static_cast<wchar_t>(L'a' + i)) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring copy = folder + L"lib.dll";
    ASSERT_TRUE(CopyFileW(ComponentPath().c_str(), copy.c_str(), FALSE));
    HMODULE module = LoadLibraryW(copy.c_str());
    if (!module) {
        // GTEST_SKIP returns from the test, so the folders have to be removed before it.
        RemoveFolderTree(base);
        GTEST_SKIP() << "this system does not load modules from long paths";
    }
    // The expected path is asked of Windows, not taken from the copy's name, as the system may
    // report it in another form. All three texts are fetched before FreeLibrary makes the handle
    // invalid.
    const std::wstring expected = ModuleFileName(module);
    const XString path = GetModulePath(module);
    const XString moduleFolder = GetModuleFolder(module);
    FreeLibrary(module);
    RemoveFolderTree(base);
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(expected, std::wstring(path));
    // 7 is the length of lib.dll; what remains is the folder with its closing backslash.
    EXPECT_EQ(expected.substr(0, expected.size() - 7), std::wstring(moduleFolder));
}

TEST(XEnv, ChildProgramInAFolderWithBlanks)
{
    const std::wstring folder = SyncTempFolder(L"xenv exe folder");
    const std::wstring copy = folder + L"a child.exe";
    ASSERT_TRUE(CopyFileW(SyncChildPath().c_str(), copy.c_str(), FALSE));
    // The program named in the command line is deliberately not the one started. The child's
    // folders and path must come from its real module, while the arguments and options come from
    // this text.
    const std::vector<std::wstring> lines = ChildEnvironment(copy, L"\"C:\\p q\\a.exe\"  -x 1 -in=\"a b\" ");
    RemoveFolderTree(folder);
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(folder, lines[0]);
    EXPECT_EQ(folder, lines[1]);
    EXPECT_EQ(copy, lines[2]);
    EXPECT_EQ(L"-x 1 -in=\"a b\"", lines[3]);
    EXPECT_EQ(L"-x=\"1\" -in=\"a b\"", lines[4]);
}

TEST(XEnv, CommandLineArgs)
{
    // A quoted program name ends at its closing quote; without one it takes the whole line and no
    // arguments remain. An unquoted name ends at the first blank, so C:\p q\a.exe leaves q\a.exe
    // as an argument. Blanks around the arguments are trimmed, those between them are kept.
    struct Case {
        const wchar_t* line;
        const wchar_t* expected;
    } cases[] = {
        {L"\"C:\\p q\\a.exe\"  -x 1 ", L"-x 1"},
        {L"\"C:\\p q\\a.exe\"", L""},
        {L"\"C:\\p q\\a.exe", L""},
        {L"\"\" a", L"a"},
        {L"a.exe", L""},
        {L"a.exe   b  c  ", L"b  c"},
        {L"C:\\p q\\a.exe -x", L"q\\a.exe -x"},
        {L"", L""},
        {nullptr, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.expected), std::wstring(GetCommandLineArgs(c.line))) << (c.line ? c.line : L"(null)");
    // Without a parameter the function works on the command line of this process.
    EXPECT_EQ(std::wstring(GetCommandLineArgs(GetCommandLineW())), std::wstring(GetCommandLineArgs()));
}

TEST(XEnv, CommandLineOptions)
{
    // Dashes inside a quoted program name are not options. An unquoted name is searched too, so
    // the dash in C:\a-b starts an option b\x.exe. Two dashes count as one, and a value may follow
    // after = or a blank; ToText writes both as =.
    struct Case {
        const wchar_t* line;
        const wchar_t* expected;  // as ToText writes them
    } cases[] = {
        {L"\"C:\\a-b\\x.exe\" -in=x", L"-in=\"x\""},
        {L"C:\\a-b\\x.exe -in=x", L"-b\\x.exe -in=\"x\""},
        {L"\"C:\\a-b\\x.exe\"", L""},
        {L"\"C:\\a-b\\x.exe -in=x", L""},
        {L"x.exe --quiet -n 5", L"-quiet -n=\"5\""},
        {nullptr, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.expected), std::wstring(GetCommandLineOptions(c.line).ToText()))
            << (c.line ? c.line : L"(null)");
}

TEST(XEnv, QuoteText)
{
    EXPECT_EQ(std::wstring(L"\"a b\""), std::wstring(QuoteText(L"a b")));
    // Quotes already in the text are neither escaped nor recognised; one more pair is simply put
    // around it.
    EXPECT_EQ(std::wstring(L"\"\"x\"\""), std::wstring(QuoteText(L"\"x\"")));
    EXPECT_EQ(std::wstring(L"\"\""), std::wstring(QuoteText(L"")));
    EXPECT_EQ(std::wstring(L"\"\""), std::wstring(QuoteText(nullptr)));
}

// The running system's version as ntdll reports it, whatever the program's manifest says.
RTL_OSVERSIONINFOW RealVersion()
{
    RTL_OSVERSIONINFOW info = {};
    // The size tells the system which structure it is filling and must be set before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    typedef LONG(WINAPI * GetVersionFn)(RTL_OSVERSIONINFOW*);
    const auto get = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    // Without the function the structure stays zero, and the caller notices by the major version
    // 0.
    if (get)
        get(&info);
    return info;
}

TEST(XEnv, VersionTests)
{
    const RTL_OSVERSIONINFOW real = RealVersion();
    ASSERT_NE(0u, real.dwMajorVersion);
    const DWORD major = real.dwMajorVersion, minor = real.dwMinorVersion, build = real.dwBuildNumber;

    EXPECT_TRUE(IsOSBuildAtLeast(major, minor, build, 0));
    // The tests move one step around the real version: a lower build passes, a higher build or
    // major version fails. The fourth number counts too, since 99 fails where 0 passes for the
    // same build.
    EXPECT_TRUE(IsOSBuildAtLeast(major, minor, build - 1, 0));
    EXPECT_FALSE(IsOSBuildAtLeast(major, minor, build + 1, 0));
    EXPECT_FALSE(IsOSBuildAtLeast(major + 1, 0, 0, 0));
    EXPECT_FALSE(IsOSBuildAtLeast(major, minor, build, 99));

    // Windows 11 still reports major version 10, so only the build number, from 22000 on, tells it
    // from Windows 10.
    const bool win11 = major >= 10 && build >= 22000;
    EXPECT_EQ(win11, IsWin11OrLater());
    EXPECT_TRUE(IsWin7OrLater());
    EXPECT_TRUE(IsOSVersionAtLeast(5, 1, 0));
    EXPECT_FALSE(IsOSVersionAtLeast(99, 0, 0));
    EXPECT_TRUE(IsMinimumOSVersion());
    EXPECT_FALSE(CallRtlVerifyVersionInfo(nullptr, VER_MAJORVERSION, 0));
}

// Message pump tests: a window of our own on the test's thread.
class PumpTest : public ::testing::Test {
protected:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Messages sent while the window is being created come before SetUp has stored the
        // fixture's address. The pointer is null then, and they go to the default handling.
        PumpTest* self = reinterpret_cast<PumpTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            if (message == WM_APP) {
                ++self->m_received;
                return 0;
            }
            if (message == WM_APP + 1) {
                // Posts the quit from inside a dispatched message, the way a program usually ends
                // its own loop.
                PostQuitMessage(0);
                return 0;
            }
            if (message == WM_PAINT && self->m_neverValidate) {
                ++self->m_paints;
                return 0;  // the window stays invalid, so WM_PAINT keeps coming
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void SetUp() override
    {
        m_className = UniqueName(L"xenv-pump");
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = m_className.c_str();
        ASSERT_NE(0, RegisterClassW(&wc));
        m_window = CreateWindowExW(0, m_className.c_str(), m_className.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 150,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, m_window);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Takes away what creating the window has queued, so a test starts with an empty queue.
        Drain();
    }
    void TearDown() override
    {
        // The window must be gone before the class is unregistered, which fails while a window of
        // the class exists. The handle is null if SetUp stopped early.
        if (m_window)
            DestroyWindow(m_window);
        Drain();
        UnregisterClassW(m_className.c_str(), GetModuleHandleW(nullptr));
    }
    // Empties this thread's queue, a WM_QUIT included.
    static void Drain()
    {
        MSG msg;
        // The limit ends the loop even if a window keeps producing WM_PAINT. WM_QUIT belongs to no
        // window, so it is removed but not dispatched.
        for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
            if (msg.message != WM_QUIT)
                DispatchMessageW(&msg);
        }
    }

    std::wstring m_className;
    HWND m_window = nullptr;
    int m_received = 0;
    int m_paints = 0;
    bool m_neverValidate = false;
};

TEST_F(PumpTest, WithoutWaitOnAnEmptyQueue)
{
    bool quit = false;
    // True means that the program goes on, even if there was nothing to do.
    EXPECT_TRUE(PumpMessage(quit, false));
    EXPECT_FALSE(quit);
}

TEST_F(PumpTest, WithoutWaitDispatchesEverythingWaiting)
{
    for (int i = 0; i < 3; ++i)
        PostMessageW(m_window, WM_APP, 0, 0);
    bool quit = false;
    EXPECT_TRUE(PumpMessage(quit, false));
    EXPECT_EQ(3, m_received);
    EXPECT_FALSE(quit);
}

TEST_F(PumpTest, QuitMessageSetsTheFlag)
{
    for (bool wait : {false, true}) {
        // Taking WM_QUIT from the queue uses it up, so each round posts its own.
        PostQuitMessage(0);
        bool quit = false;
        EXPECT_FALSE(PumpMessage(quit, wait)) << wait;
        EXPECT_TRUE(quit) << wait;
    }
}

TEST_F(PumpTest, WaitTakesOneMessage)
{
    PostMessageW(m_window, WM_APP, 0, 0);
    PostMessageW(m_window, WM_APP, 0, 0);
    bool quit = false;
    // With waiting, one call handles one message; without it, a call empties the queue. The second
    // message therefore has to wait for the second call.
    EXPECT_TRUE(PumpMessage(quit, true));
    EXPECT_EQ(1, m_received);
    EXPECT_TRUE(PumpMessage(quit, true));
    EXPECT_EQ(2, m_received);
}

TEST_F(PumpTest, ReturnsOnQuitWhilePaintIsPending)
{
    // Set before the window is shown, so that no paint request is validated by the default
    // handling.
    m_neverValidate = true;
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    InvalidateRect(m_window, nullptr, TRUE);
    PostQuitMessage(0);
    bool quit = false;
    // Ends on the quit message; a pump that went on would take WM_PAINT for ever.
    EXPECT_FALSE(PumpMessage(quit, false));
    EXPECT_TRUE(quit);
    EXPECT_LE(m_paints, 1);
    MSG msg;
    // Shows that a paint request was still waiting; without one, the early return would prove
    // nothing.
    EXPECT_TRUE(PeekMessageW(&msg, m_window, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "no paint was pending";
}

TEST_F(PumpTest, SetFlagMeansNothingIsTaken)
{
    PostMessageW(m_window, WM_APP, 0, 0);
    bool quit = true;
    EXPECT_FALSE(PumpMessage(quit, false));
    EXPECT_FALSE(PumpMessage(quit, true));
    // Must return at once: no WM_QUIT is queued, so a loop that ignored the flag would wait for
    // ever.
    RunMessageLoop(quit);
    EXPECT_EQ(0, m_received);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, m_window, WM_APP, WM_APP, PM_NOREMOVE));
}

TEST_F(PumpTest, RunMessageLoopUntilQuit)
{
    PostMessageW(m_window, WM_APP, 0, 0);
    PostMessageW(m_window, WM_APP, 0, 0);
    PostMessageW(m_window, WM_APP + 1, 0, 0);
    bool quit = false;
    RunMessageLoop(quit);
    EXPECT_TRUE(quit);
    EXPECT_EQ(2, m_received);
}

TEST_F(PumpTest, QuitPostedFromAnotherThreadEndsTheLoop)
{
    // Read here because inside the lambda the call would name the poster thread. The lambda copies
    // both values.
    const DWORD thread = GetCurrentThreadId();
    const HWND window = m_window;
    std::thread poster([=] {
        PostMessageW(window, WM_APP, 0, 0);
        PostThreadMessageW(thread, WM_QUIT, 0, 0);
    });
    bool quit = false;
    RunMessageLoop(quit);
    poster.join();
    EXPECT_TRUE(quit);
}

// A modeless dialog: Escape goes through IsDialogMessageW and comes back as IDCANCEL.
struct DialogState {
    int cancels = 0;
};

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The pointer given at creation arrives as lParam of WM_INITDIALOG and is kept in the
        // dialog, where the IDCANCEL branch finds it. The DialogState must therefore outlive the
        // dialog.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER))->cancels++;
        return TRUE;
    }
    return FALSE;
}

TEST_F(PumpTest, DialogMessagesGoThroughTheDialog)
{
    // Windows expects a template aligned to 4 bytes and followed by three WORDs. Zeros there mean
    // no menu, the standard dialog class and an empty title. With no font style and no controls,
    // nothing more has to follow.
    struct alignas(4) {
        DLGTEMPLATE dialog;
        WORD menu, windowClass, title;
    } dialogTemplate = {};
    dialogTemplate.dialog.style = WS_POPUP | WS_CAPTION;
    dialogTemplate.dialog.cx = 100;
    dialogTemplate.dialog.cy = 50;
    DialogState state;
    HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &dialogTemplate.dialog, nullptr, DialogProc,
                                             reinterpret_cast<LPARAM>(&state));
    ASSERT_NE(nullptr, dialog);
    bool quit = false;
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    // IsDialogMessageW turns the Escape key into a WM_COMMAND with IDCANCEL, which DialogProc
    // counts.
    EXPECT_TRUE(PumpMessage(quit, false, dialog));
    EXPECT_EQ(1, state.cancels);

    // Without the dialog the key is dispatched as it is and nothing turns it into IDCANCEL.
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpMessage(quit, false));
    EXPECT_EQ(1, state.cancels);

    // A dialog that no longer exists is skipped; the other windows' messages still arrive.
    DestroyWindow(dialog);
    PostMessageW(m_window, WM_APP, 0, 0);
    EXPECT_TRUE(PumpMessage(quit, false, dialog));
    EXPECT_EQ(1, m_received);
}

}  // namespace
