// Test helper that drives file and folder dialogs from a thread of its own.
#include "tests/common/dialogdriver.h"

#include <algorithm>

namespace {

// Control ids of the system's file dialogs: the name field (an edit, or a combo box with an edit
// inside) and the file-type list.
const int NameEditId = 0x480;
const int NameComboId = 0x47c;
const int FileTypeListId = 0x470;

// Class names compare without regard to case, and a window that has gone by now gives false.
bool IsClass(HWND window, const wchar_t* name)
{
    wchar_t text[64] = {};
    return GetClassNameW(window, text, 64) && _wcsicmp(text, name) == 0;
}

// Searches depth first, testing the window itself before its children. A null parent gives null,
// so NameField can pass on the result of GetDlgItem unchecked.
HWND FirstEdit(HWND parent)
{
    if (!parent)
        return nullptr;
    if (IsClass(parent, L"Edit"))
        return parent;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (HWND edit = FirstEdit(child))
            return edit;
    return nullptr;
}

// Asks with messages instead of GetWindowTextW, which does not fetch the text of a control in
// another process. The time limit keeps a hung dialog from blocking the driver; no answer gives an
// empty text.
std::wstring TextOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length))
        return std::wstring();
    // The extra element holds the terminating NUL: a length of 5 takes 6 elements. Zero filling
    // leaves an empty text if the second message times out.
    std::vector<wchar_t> text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000,
                        &got);
    return std::wstring(text.data());
}

// A null combo box, or one that does not answer the count, gives an empty list; question boxes
// depend on this, as DoStep passes null for them.
std::vector<std::wstring> ComboEntries(HWND combo)
{
    std::vector<std::wstring> entries;
    DWORD_PTR count = 0;
    if (!combo || !SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &count))
        return entries;
    for (WPARAM i = 0; i < count; ++i) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_NORMAL, 5000, &length);
        std::vector<wchar_t> text(length + 1, L'\0');
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000,
                            &ignored);
        entries.emplace_back(text.data());
    }
    return entries;
}

int ButtonOf(DialogPress press)
{
    switch (press) {
    case DialogPress::Ok:
        return IDOK;
    case DialogPress::Cancel:
        return IDCANCEL;
    case DialogPress::Yes:
        return IDYES;
    case DialogPress::No:
        return IDNO;
    }
    return IDCANCEL;
}

// Carries one search through the single LPARAM of EnumWindows. The pointers refer to FindShown's
// own parameters, so a state is good only during that call.
struct FindState {
    const std::wstring* caption;
    bool question;
    DWORD processId;
    const std::vector<HWND>* skip;
    HWND found;
};

// TRUE passes over a window and goes on; FALSE ends the enumeration with the match in found.
BOOL CALLBACK FindDialog(HWND window, LPARAM parameter)
{
    FindState& state = *reinterpret_cast<FindState*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != state.processId || !IsWindowVisible(window) || !IsClass(window, L"#32770"))
        return TRUE;
    if (std::find(state.skip->begin(), state.skip->end(), window) != state.skip->end())
        return TRUE;
    // Room for 511 characters, so a longer title is compared cut off. The match is exact,
    // including case.
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    if (*state.caption != text)
        return TRUE;
    // Both buttons must be there, so a file dialog still open under the same caption is not taken
    // for the question it asked.
    if (state.question && !(GetDlgItem(window, IDYES) && GetDlgItem(window, IDNO)))
        return TRUE;
    state.found = window;
    return FALSE;
}

// Looks every 10 ms until a window matches or the time is up. The first look comes before the time
// check, so a limit of 0 still finds a dialog already shown.
HWND FindShown(const std::wstring& caption, bool question, DWORD processId, const std::vector<HWND>& skip,
               DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        FindState state = {&caption, question, processId, &skip, nullptr};
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&state));
        if (state.found)
            return state.found;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms.
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(10);
    }
}

} // namespace

DialogDriver::DialogDriver(std::vector<DialogStep> steps, DWORD timeoutMs, DWORD processId)
    : m_steps(std::move(steps)), m_timeoutMs(timeoutMs), m_processId(processId)
{
    // Started in the body, when every member is initialized, because Run uses them at once.
    m_thread = std::thread([this] { Run(); });
}

DialogDriver::~DialogDriver()
{
    Join();
}

// The joinable test lets the destructor call this again after the test did. The thread has ended
// before m_done is read, so the members need no lock. Run sets m_done back to 0 when a dialog
// stayed open, which makes the result false even if each step was carried out.
bool DialogDriver::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_done == m_steps.size();
}

HWND DialogDriver::WaitForDialog(const std::wstring& caption, bool question, DWORD timeoutMs, DWORD processId)
{
    static const std::vector<HWND> none;
    return FindShown(caption, question, processId, none, timeoutMs);
}

// Takes a visible edit with the first id, otherwise the first edit inside the combo box.
HWND DialogDriver::NameField(HWND dialog)
{
    HWND edit = GetDlgItem(dialog, NameEditId);
    if (edit && IsClass(edit, L"Edit") && IsWindowVisible(edit))
        return edit;
    return FirstEdit(GetDlgItem(dialog, NameComboId));
}

// Runs on the driver's own thread. The first step that fails ends the sequence, since later steps
// build on the dialogs before them; the cleanup below runs in either case.
void DialogDriver::Run()
{
    for (const DialogStep& step : m_steps) {
        if (!DoStep(step))
            break;
        ++m_done;
    }
    // Every dialog taken must close; one that stays (it did not accept the input) is cancelled, so the
    // test fails instead of hanging.
    const DWORD start = GetTickCount();
    for (const DialogSeen& seen : m_seen) {
        // One time limit covers all the dialogs together, as start is taken once before the loop.
        while (IsWindow(seen.dialog) && GetTickCount() - start < m_timeoutMs)
            Sleep(10);
        if (!IsWindow(seen.dialog))
            continue;
        // A failed step has already stored its reason, which explains more than the dialog left
        // behind.
        if (m_failure.empty())
            m_failure = L"a dialog stayed open";
        // At least one step exists here, so 0 can't equal the number of steps and Join returns
        // false.
        m_done = 0;
        HWND cancel = GetDlgItem(seen.dialog, IDCANCEL);
        if (!cancel || !PostMessageW(cancel, BM_CLICK, 0, 0))
            PostMessageW(seen.dialog, WM_CLOSE, 0, 0);
    }
    // A step that found no dialog leaves the caller waiting in one: close every dialog the process shows.
    if (m_seen.size() < m_steps.size()) {
        // Pairs the process id with the list to fill, because a lambda used as a Windows callback
        // can't capture.
        std::pair<DWORD, std::vector<HWND>> shown(m_processId, {});
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto& state = *reinterpret_cast<std::pair<DWORD, std::vector<HWND>>*>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == state.first && IsWindowVisible(window) && IsClass(window, L"#32770"))
                    state.second.push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&shown));
        // Closed only after the enumeration has ended, so the window list does not change under
        // it.
        for (HWND window : shown.second)
            PostMessageW(window, WM_CLOSE, 0, 0);
    }
}

bool DialogDriver::DoStep(const DialogStep& step)
{
    // A dialog already handled may still be open (it asks a question of its own): never take it again.
    std::vector<HWND> handled;
    for (const DialogSeen& seen : m_seen)
        if (IsWindow(seen.dialog))
            handled.push_back(seen.dialog);
    // The button to press also decides which kind of dialog to look for.
    const bool question = step.press == DialogPress::Yes || step.press == DialogPress::No;
    HWND dialog = FindShown(step.caption, question, m_processId, handled, m_timeoutMs);
    if (!dialog) {
        m_failure = L"no dialog \"" + step.caption + L"\" came";
        return false;
    }
    // Act only once the dialog's thread runs its message loop.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, m_timeoutMs, &ignored);

    DialogSeen seen;
    seen.dialog = dialog;
    HWND name = question ? nullptr : NameField(dialog);
    if (name)
        seen.nameField = TextOf(name);
    seen.fileTypes = ComboEntries(question ? nullptr : GetDlgItem(dialog, FileTypeListId));
    // Recorded before acting: if the step fails below, Run still waits for this dialog and cancels
    // it, and later steps pass over it.
    m_seen.push_back(seen);

    if (step.type) {
        if (!name) {
            m_failure = L"dialog \"" + step.caption + L"\" has no file-name field";
            return false;
        }
        // Sent, not posted, so the name is normally in the field before the click below is
        // handled.
        DWORD_PTR result = 0;
        SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.name.c_str()), SMTO_NORMAL,
                            m_timeoutMs, &result);
    }
    HWND button = GetDlgItem(dialog, ButtonOf(step.press));
    // Posted, because a sent click would not return while the dialog asks a question of its own,
    // and answering that is the next step of this same thread.
    if (!button || !PostMessageW(button, BM_CLICK, 0, 0)) {
        m_failure = L"dialog \"" + step.caption + L"\" has no such button";
        return false;
    }
    return true;
}
