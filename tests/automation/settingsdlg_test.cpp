// The encoder settings dialog with the test encoder plug-ins, in a folder laid out as deployed: a
// copy of the component with an encoder folder beside it. Needs a display (Xvfb under CTest).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/resource.h"
#include "automation/settingsdlg.h"
#include "tests/common/clicker.h"
#include "tests/common/testpaths.h"

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    // Runs once for the suite. The folder has a unique name, so test processes running side by
    // side do not share it, and encoder copies can be added without touching the deployed files.
    static void SetUpTestSuite()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        s_folder = std::wstring(temp) + UniqueName(L"settingsdlg") + L"\\";
        CreateDirectoryW(s_folder.c_str(), nullptr);
        CreateDirectoryW((s_folder + L"encoder").c_str(), nullptr);
        CopyFileW(ComponentPath().c_str(), (s_folder + L"vQNScripting.dll").c_str(), FALSE);
        // Loaded by full path, so the copy is taken and not a component of the same name
        // elsewhere.
        s_module = LoadLibraryW((s_folder + L"vQNScripting.dll").c_str());

        // The frame's size in pixels, as a dialog of template 201 gets it on this display.
        HWND probe = CreateDialogParamW(s_module, MAKEINTRESOURCEW(IDD_DLGCOMPCONTAINER), nullptr, ProbeProc, 0);
        // When the probe cannot be made, both sizes stay zero, and the size test stops at its own
        // assertion.
        if (probe) {
            // The rectangle is the template's size in dialog units. MapDialogRect scales it by the
            // dialog's font, and since left and top are 0, right and bottom come out as width and
            // height in pixels.
            RECT units = {0, 0, 320, 124};
            MapDialogRect(probe, &units);
            s_clientSize = SIZE{units.right, units.bottom};
            RECT window;
            // The outer size adds caption and border to the client size, so it is measured and not
            // computed.
            GetWindowRect(probe, &window);
            s_windowSize = SIZE{window.right - window.left, window.bottom - window.top};
            DestroyWindow(probe);
        }
    }

    static void TearDownTestSuite()
    {
        // A DLL that is loaded cannot be deleted, so the module goes first. The folders must be
        // empty to be removed, hence files before folders and the encoder folder before its
        // parent.
        if (s_module)
            FreeLibrary(s_module);
        s_module = nullptr;
        for (const std::wstring& file : s_files)
            DeleteFileW(file.c_str());
        DeleteFileW((s_folder + L"vQNScripting.dll").c_str());
        RemoveDirectoryW((s_folder + L"encoder").c_str());
        RemoveDirectoryW(s_folder.c_str());
    }

    void SetUp() override
    {
        ASSERT_NE(s_module, nullptr);
        // The trace is an environment variable shared by the whole process, so it is emptied to
        // keep one test from finding the calls of an earlier one.
        SetEnvironmentVariableW(L"CODECHOST_TEST_TRACE", L"");
    }

    // Returns TRUE for WM_INITDIALOG to accept the default focus and FALSE for the rest, which
    // leaves it to the dialog manager. The template has no WS_VISIBLE style, so the probe is not
    // shown.
    static INT_PTR CALLBACK ProbeProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

    // A copy of a test encoder under a name of this test's own (captions are seen by every process).
    static std::wstring Encoder(const wchar_t* plugin)
    {
        // The result is the bare name without folder or extension, in the form ShowEncoderSettings
        // takes it. The path is noted in s_files so that the suite can delete the copy.
        std::wstring name = UniqueName(plugin);
        std::wstring path = s_folder + L"encoder\\" + name + L".dll";
        CopyFileW((TestExeFolder() + L"encoder\\" + plugin + L".dll").c_str(), path.c_str(), FALSE);
        s_files.push_back(path);
        return name;
    }
    static std::wstring EncoderPath(const std::wstring& name) { return s_folder + L"encoder\\" + name + L".dll"; }
    static std::wstring Caption(const std::wstring& name) { return name + L" Compression Settings"; }

    static std::wstring Trace()
    {
        // Large enough for the longest value an environment variable can have; a missing variable
        // leaves the text empty.
        wchar_t text[32768] = L"";
        GetEnvironmentVariableW(L"CODECHOST_TEST_TRACE", text, 32768);
        return text;
    }

    // Runs one dialog from start to end and returns the settings it gives back. The inspect
    // function runs while the dialog is open and before the action, so it can read the panel or
    // change its text first.
    static std::wstring Show(const std::wstring& name, const wchar_t* settings, ClickerAction action,
                             Clicker::Inspect inspect = Clicker::Inspect(), bool* clicked = nullptr)
    {
        // Must be started before the call below, which does not return until the dialog is closed.
        Clicker clicker(Caption(name), action, std::move(inspect));
        XString result = ShowEncoderSettings(name.c_str(), settings, s_module);
        // Waited for before returning, since inspect usually writes to variables of the calling
        // test.
        bool acted = clicker.Join();
        if (clicked)
            *clicked = acted;
        return static_cast<const wchar_t*>(result);
    }

    static std::wstring s_folder;
    static std::vector<std::wstring> s_files;
    static HMODULE s_module;
    static SIZE s_clientSize;
    static SIZE s_windowSize;
};

std::wstring SettingsDialogTest::s_folder;
std::vector<std::wstring> SettingsDialogTest::s_files;
HMODULE SettingsDialogTest::s_module = nullptr;
SIZE SettingsDialogTest::s_clientSize = {};
SIZE SettingsDialogTest::s_windowSize = {};

// The control id under which the tests find the test encoder's panel in the dialog.
const int kPanelId = 1001;

std::vector<HWND> Children(HWND dialog)
{
    std::vector<HWND> children;
    // EnumChildWindows also visits children of children, so controls inside a panel are in the
    // list. The callback returns TRUE to go on to the next window.
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

void SetPanelText(HWND dialog, const wchar_t* text)
{
    SendMessageW(GetDlgItem(dialog, kPanelId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

TEST_F(SettingsDialogTest, OkGivesThePanelsText)
{
    std::wstring name = Encoder(L"testenc");
    std::wstring panelText, caption;
    bool loaded = false;
    RECT frame = {}, client = {};
    bool clicked = false;
    // Caption, panel text and sizes are taken before the panel's text is changed, so panelText
    // shows what was passed in and result shows what came back.
    std::wstring result = Show(
        name, L"-q 5", ClickerAction::Ok,
        [&](HWND dialog) {
            caption = Clicker::TextOf(dialog);
            panelText = Clicker::TextOf(GetDlgItem(dialog, kPanelId));
            // GetModuleHandleW adds no reference, so looking for the DLL does not keep it loaded
            // and the later check for its release stays valid.
            loaded = GetModuleHandleW(EncoderPath(name).c_str()) != nullptr;
            GetWindowRect(dialog, &frame);
            GetClientRect(dialog, &client);
            SetPanelText(dialog, L"-q 9");
        },
        &clicked);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(result, L"-q 9") << Trace();
    EXPECT_EQ(caption, Caption(name));
    EXPECT_EQ(panelText, L"-q 5");
    EXPECT_TRUE(loaded);
    // The encoder DLL is freed once the call is over.
    EXPECT_EQ(GetModuleHandleW(EncoderPath(name).c_str()), nullptr);
    std::wstring trace = Trace();
    // The entries carry the copy's unique name, so they can only come from this encoder. The panel
    // must be removed before the encoder is destroyed, which the two positions are compared for.
    size_t remove = trace.find(name + L":ENC_RemoveConfigBit;");
    size_t destroy = trace.find(name + L":ENC_Destroy;");
    EXPECT_NE(trace.find(name + L":ENC_ShowConfigBit;"), std::wstring::npos) << trace;
    EXPECT_NE(remove, std::wstring::npos) << trace;
    EXPECT_NE(destroy, std::wstring::npos) << trace;
    EXPECT_LT(remove, destroy) << trace;
    EXPECT_NE(trace.find(name + L":detach;"), std::wstring::npos) << trace;

    // Centred on the desktop's client area, at the template's size.
    ASSERT_GT(s_windowSize.cx, 0);
    EXPECT_EQ(client.right - client.left, s_clientSize.cx);
    EXPECT_EQ(client.bottom - client.top, s_clientSize.cy);
    int w = frame.right - frame.left, h = frame.bottom - frame.top;
    EXPECT_EQ(w, s_windowSize.cx);
    EXPECT_EQ(h, s_windowSize.cy);
    RECT desktop;
    GetClientRect(GetDesktopWindow(), &desktop);
    // Both halves are rounded down separately, and the test must do the same. With a desktop of
    // 1024 and a width of 401 this gives 512 - 200 = 312, whereas (1024 - 401) / 2 would give 311.
    EXPECT_EQ(frame.left, (desktop.right - desktop.left) / 2 - w / 2 + desktop.left);
    EXPECT_EQ(frame.top, (desktop.bottom - desktop.top) / 2 - h / 2 + desktop.top);
}

TEST_F(SettingsDialogTest, PluginGetsALogTargetOfNullHandles)
{
    std::wstring name = Encoder(L"testenc");
    // Starts with handles that are not null, so the nulls checked below can only come from the
    // encoder's answer.
    XLog target = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    bool answered = false;
    Show(name, L"given", ClickerAction::Cancel, [&](HWND dialog) {
        // The window can be turned back into its C++ object because this dialog is run by the test
        // process itself.
        DlgCompContainer* frame = static_cast<DlgCompContainer*>(XWindow::FromHandle(dialog));
        ZoCodecRecord record = {};
        if (frame && frame->GetEncoder().Get(L"Log", &record) == 1 && record.value) {
            answered = true;
            // The record holds the address of the log target as a number. The target is copied
            // while the dialog is open, so nothing is read through that address afterwards.
            target = *reinterpret_cast<const XLog*>(record.value);
        }
    });
    ASSERT_TRUE(answered);
    EXPECT_EQ(target.error, nullptr);
    EXPECT_EQ(target.info, nullptr);
    EXPECT_EQ(target.main, nullptr);
}

TEST_F(SettingsDialogTest, EveryWayOut)
{
    struct Case {
        const wchar_t* name;
        ClickerAction action;
        const wchar_t* expected;
    } cases[] = {
        {L"OK", ClickerAction::Ok, L"changed"},
        {L"Enter", ClickerAction::Enter, L"changed"},
        {L"Cancel", ClickerAction::Cancel, L"given"},
        {L"close box", ClickerAction::CloseBox, L"given"},
        {L"Escape", ClickerAction::Escape, L"given"},
    };
    // The panel is changed in each case, so getting "given" back proves that the change was
    // dropped and not merely that none was made. A new copy of the encoder per case gives each
    // dialog its own caption.
    for (const Case& c : cases) {
        std::wstring name = Encoder(L"testenc");
        bool clicked = false;
        std::wstring result =
            Show(name, L"given", c.action, [](HWND dialog) { SetPanelText(dialog, L"changed"); }, &clicked);
        EXPECT_TRUE(clicked) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(GetModuleHandleW(EncoderPath(name).c_str()), nullptr) << c.name;
    }
}

TEST_F(SettingsDialogTest, ResultCodesAndSettingsTakenOnEveryWayOut)
{
    std::wstring name = Encoder(L"testenc");
    // A value the dialog does not report, so the checks prove that it was set: 0 for closing, 1
    // for OK, and -1 in a later test when no dialog could be created.
    int64_t result = 12345;
    {
        Clicker clicker(Caption(name), ClickerAction::CloseBox,
                        [](HWND dialog) { SetPanelText(dialog, L"from the panel"); });
        // The constructor runs the dialog and returns after it is closed, so result and settings
        // can be read straight away.
        DlgCompContainer dialog(name.c_str(), L"given", &result, nullptr, true, s_module);
        EXPECT_TRUE(clicker.Join());
        EXPECT_EQ(result, 0);
        // Taken at WM_DESTROY; only OK hands them on.
        EXPECT_EQ(std::wstring(dialog.GetSettings()), L"from the panel");
        // The object still holds the encoder DLL after the dialog is gone. It is freed by the
        // destructor, which is why each dialog has a block of its own.
        EXPECT_NE(GetModuleHandleW(EncoderPath(name).c_str()), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(EncoderPath(name).c_str()), nullptr);
    {
        Clicker clicker(Caption(name), ClickerAction::Ok);
        DlgCompContainer dialog(name.c_str(), L"given", &result, nullptr, true, s_module);
        EXPECT_TRUE(clicker.Join());
        EXPECT_EQ(result, 1);
        // Nothing was changed in the panel, so OK takes the given text back from it.
        EXPECT_EQ(std::wstring(dialog.GetSettings()), L"given");
    }
}

TEST_F(SettingsDialogTest, NullPanelTextIsTheEmptyText)
{
    std::wstring name = Encoder(L"testenc_nopanel");
    // OK gives the empty text and not the given settings, even though a text was sent to the
    // panel; Cancel still gives the settings back.
    EXPECT_EQ(Show(name, L"given", ClickerAction::Ok, [](HWND dialog) { SetPanelText(dialog, L"x"); }), L"");
    EXPECT_EQ(Show(name, L"given", ClickerAction::Cancel), L"given");
}

TEST_F(SettingsDialogTest, NullSettingsAreTheEmptyText)
{
    std::wstring name = Encoder(L"testenc");
    // Starts with a text that is not empty, so an inspection that did not run would be noticed.
    std::wstring panelText = L"-";
    EXPECT_EQ(Show(name, nullptr, ClickerAction::Cancel,
                   [&](HWND dialog) { panelText = Clicker::TextOf(GetDlgItem(dialog, kPanelId)); }),
              L"");
    EXPECT_EQ(panelText, L"");
}

// Encoders that cannot be loaded leave the frame with its caption and two buttons.
TEST_F(SettingsDialogTest, EncoderThatDoesNotLoadGivesTheEmptyDialog)
{
    // The last two rows name encoders that do exist. Used as part of a path, "..\encoder\" plus
    // the name would lead to a loadable DLL, so the empty dialog shows that such names are
    // refused.
    struct Case {
        const wchar_t* name;
        std::wstring encoder;
    } cases[] = {
        {L"missing DLL", UniqueName(L"no such encoder")},
        {L"missing export", Encoder(L"testenc_missing")},
        {L"create fails", Encoder(L"testenc_nocreate")},
        {L"path parts", L"..\\encoder\\" + Encoder(L"testenc")},
        {L"drive", L"C:" + Encoder(L"testenc")},
    };
    for (const Case& c : cases) {
        for (ClickerAction action : {ClickerAction::Ok, ClickerAction::Cancel}) {
            size_t children = 0;
            std::wstring caption;
            bool clicked = false;
            std::wstring result = Show(
                c.encoder, L"given", action,
                [&](HWND dialog) {
                    caption = Clicker::TextOf(dialog);
                    children = Children(dialog).size();
                },
                &clicked);
            EXPECT_TRUE(clicked) << c.name;
            EXPECT_EQ(caption, Caption(c.encoder)) << c.name;
            // Just OK and Cancel; a panel would add at least one more window.
            EXPECT_EQ(children, 2u) << c.name;
            // Without an encoder there is no panel to take a text from, so OK gives the empty text
            // while Cancel keeps the given one.
            EXPECT_EQ(result, action == ClickerAction::Ok ? L"" : L"given") << c.name;
        }
    }
    // Nothing outside the encoder folder was loaded, and nothing stays loaded.
    std::wstring trace = Trace();
    EXPECT_EQ(trace.find(L":ENC_ShowConfigBit;"), std::wstring::npos) << trace;
    // The list also holds the copies made by earlier tests of this process, so they are checked
    // again here.
    for (const std::wstring& file : s_files)
        EXPECT_EQ(GetModuleHandleW(file.c_str()), nullptr) << file;
}

TEST_F(SettingsDialogTest, DialogThatCannotBeCreatedGivesTheSettingsBack)
{
    // The test program holds no template 201.
    std::wstring name = Encoder(L"testenc");
    EXPECT_EQ(std::wstring(ShowEncoderSettings(name.c_str(), L"given", GetModuleHandleW(nullptr))), L"given");
    int64_t result = 0;
    DlgCompContainer dialog(name.c_str(), L"given", &result, nullptr, true, GetModuleHandleW(nullptr));
    // The failure is reported as -1, apart from 0 for a closed dialog, and the settings stay as
    // given.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::wstring(dialog.GetSettings()), L"given");
    // The encoder is not created when there is no window to show it in.
    EXPECT_EQ(Trace().find(L"ENC_Create"), std::wstring::npos);
}

// A script asks the registered component for the settings of the demonstration encoder beside it;
// the user picks another choice in its panel and presses OK.
TEST(SettingsDialogScript, ScriptShowsTheDialogAndGetsTheChoice)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + UniqueName(L"settingsdlg-script");
    const std::wstring script = base + L".vbs", output = base + L".txt";
    // With On Error Resume Next an error does not stop the script, so it checks for itself and
    // ends with code 2 or 3. END shows that it ran to its last lines.
    const char text[] =
        "On Error Resume Next\r\n"
        "Dim c, s\r\n"
        "Set c = CreateObject(\"VQNScripting.Converter\")\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"create failed \" & Hex(Err.Number) : WScript.Quit 2\r\n"
        "s = c.ShowSettings(\"Wave\", \"-bits=24\")\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"call failed \" & Hex(Err.Number) : WScript.Quit 3\r\n"
        "WScript.Echo \"result=[\" & s & \"]\"\r\n"
        "WScript.Echo \"END\"\r\n"
        "WScript.Quit 0\r\n";
    HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The terminating zero of the text is left out, as it is not part of the script.
    WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
    // Opened without sharing, so it must be closed before cscript can read it.
    CloseHandle(file);

    // The output handle has to be inheritable and CreateProcessW has to be told to pass handles
    // on; without either, the script's output would not reach the file.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(system) + L"\\cscript.exe\" //nologo \"" + script + L"\"";
    PROCESS_INFORMATION process = {};
    // CreateProcessW may change the command line in place, so it gets the string's own writable
    // buffer.
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    ASSERT_TRUE(started);

    LRESULT choiceBefore = -1;
    // The dialog opens in the cscript process, whose id is passed along, so the clicker can only
    // be started once that process exists.
    Clicker clicker(
        L"Wave Compression Settings", ClickerAction::Ok,
        [&](HWND dialog) {
            // The combo box lies inside the encoder's panel, so the search goes through nested
            // windows and goes by class name.
            for (HWND child : Children(dialog)) {
                wchar_t name[32] = L"";
                GetClassNameW(child, name, 32);
                if (lstrcmpiW(name, L"ComboBox") == 0) {
                    // These messages carry plain numbers and no pointers, so they work on a window
                    // of another process.
                    choiceBefore = SendMessageW(child, CB_GETCURSEL, 0, 0);
                    // Setting the choice this way sends no CBN_SELCHANGE, so the result below must
                    // come from the state of the control when OK is pressed.
                    SendMessageW(child, CB_SETCURSEL, 1, 0);
                }
            }
        },
        30000, process.dwProcessId);
    bool clicked = clicker.Join();
    // If the wait runs out, GetExitCodeProcess gives STILL_ACTIVE, which is not 0, and the check
    // of the exit code fails.
    WaitForSingleObject(process.hProcess, 60000);
    DWORD exitCode = 0xdeadbeef;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::string printed;
    // Write sharing is allowed so that the output can still be read, and shown in the failure
    // text, when the script has not ended.
    file = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got)
            printed.append(buffer, got);
        CloseHandle(file);
    }
    DeleteFileW(script.c_str());
    DeleteFileW(output.c_str());

    EXPECT_TRUE(clicked);
    EXPECT_EQ(exitCode, 0u) << printed;
    // The script passed 24 and the second choice was picked, so 16 proves that the user's choice
    // travels back to the script.
    EXPECT_NE(printed.find("result=[-bits=16]"), std::string::npos) << printed;
    EXPECT_NE(printed.find("END"), std::string::npos) << printed;
    EXPECT_EQ(choiceBefore, 2);  // the panel was set from the given settings
}

// Reads the DIALOG 201 resource of the component as the dialog manager does.
class TemplateReader {
public:
    // Keeps two pointers into the caller's data, the second just past its end, and copies nothing.
    // The data must outlive the reader.
    TemplateReader(const void* data, DWORD size)
        : m_p(static_cast<const BYTE*>(data)), m_end(static_cast<const BYTE*>(data) + size)
    {
    }
    // At the end of the data this gives 0 and the position stays, so a template that is too short
    // shows up as a wrong value.
    DWORD Dword()
    {
        DWORD v = 0;
        Take(&v, 4);
        return v;
    }
    WORD Word()
    {
        WORD v = 0;
        Take(&v, 2);
        return v;
    }
    short Short() { return static_cast<short>(Word()); }
    // A string, or "#<id>" for an ordinal (0xFFFF id).
    std::wstring NameOrId()
    {
        // The first word decides the form. FFFF followed by 0080 gives "#128", a single 0 gives
        // the empty text, and other words are characters up to a closing 0. Past the end Word()
        // gives 0, so the loop ends there too.
        WORD first = Word();
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(Word());
        std::wstring text;
        for (WORD ch = first; ch != 0; ch = Word())
            text.push_back(static_cast<wchar_t>(ch));
        return text;
    }
    void AlignDword()
    {
        // Works on the address itself and not on the offset, which gives the same result as long
        // as the resource starts on a four-byte boundary.
        while ((reinterpret_cast<uintptr_t>(m_p) & 3) != 0 && m_p < m_end)
            ++m_p;
    }
    bool AtEnd() const { return m_p >= m_end; }

private:
    void Take(void* out, size_t n)
    {
        // Takes the whole amount or nothing. The bytes are copied because a field may lie at an
        // address not aligned for its type.
        if (m_p + n > m_end)
            return;
        memcpy(out, m_p, n);
        m_p += n;
    }
    const BYTE* m_p;
    const BYTE* m_end;
};

TEST_F(SettingsDialogTest, TemplateIsTheFrame)
{
    // Type 5 is RT_DIALOG.
    HRSRC resource = FindResourceExW(s_module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(IDD_DLGCOMPCONTAINER),
                                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK));
    ASSERT_NE(resource, nullptr);
    HGLOBAL loaded = LoadResource(s_module, resource);
    TemplateReader t(LockResource(loaded), SizeofResource(s_module, resource));
    // The reads follow the order of the fields in the resource: style, extended style, item count,
    // position and size, then menu, class and title. Skipping one would shift what follows.
    EXPECT_EQ(t.Dword(), 0x80C800C0u);  // WS_POPUP WS_CAPTION WS_SYSMENU DS_MODALFRAME DS_SETFONT
    EXPECT_EQ(t.Dword(), 0u);           // no extended style
    EXPECT_EQ(t.Word(), 2);
    EXPECT_EQ(t.Short(), 0);
    EXPECT_EQ(t.Short(), 0);
    // The same 320 by 124 units that the probe rectangle of the suite uses; the two must be
    // changed together.
    EXPECT_EQ(t.Short(), 320);
    EXPECT_EQ(t.Short(), 124);
    EXPECT_EQ(t.NameOrId(), L"");  // no menu
    EXPECT_EQ(t.NameOrId(), L"");  // the dialog class
    EXPECT_EQ(t.NameOrId(), L"Dialog");
    // Point size and font name are present only because the style contains DS_SETFONT.
    EXPECT_EQ(t.Word(), 8);
    EXPECT_EQ(t.NameOrId(), L"MS Sans Serif");
    struct Item {
        DWORD style;
        short x, y, cx, cy;
        WORD id;
        const wchar_t* text;
    } items[] = {
        {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 101, 103, 50, 14, IDOK, L"OK"},
        {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 166, 103, 50, 14, IDCANCEL, L"Cancel"},
    };
    for (const Item& item : items) {
        // Items start on four-byte boundaries, while the strings before them may end at any even
        // address.
        t.AlignDword();
        EXPECT_EQ(t.Dword(), item.style) << item.text;
        EXPECT_EQ(t.Dword(), 0u) << item.text;
        EXPECT_EQ(t.Short(), item.x);
        EXPECT_EQ(t.Short(), item.y);
        EXPECT_EQ(t.Short(), item.cx);
        EXPECT_EQ(t.Short(), item.cy);
        EXPECT_EQ(t.Word(), item.id);
        EXPECT_EQ(t.NameOrId(), L"#128");  // BUTTON
        EXPECT_EQ(t.NameOrId(), item.text);
        EXPECT_EQ(t.Word(), 0);  // no creation data
    }
    // Skips the padding after the last item; nothing may follow it, so the template has no further
    // data.
    t.AlignDword();
    EXPECT_TRUE(t.AtEnd());
}

} // namespace
