// Test helper that ends dialogs from a thread of its own.
#include "tests/common/clicker.h"

#include <vector>

Clicker::Clicker(std::wstring caption, ClickerAction action, Inspect inspect, DWORD timeoutMs, DWORD processId)
    : m_caption(std::move(caption)), m_action(action), m_inspect(std::move(inspect)), m_timeoutMs(timeoutMs),
      m_processId(processId)
{
    // Started in the body so that the members Run reads are already initialised.
    m_thread = std::thread([this] { Run(); });
}

Clicker::~Clicker()
{
    // Destroying a std::thread that is still joinable terminates the program, so the destructor
    // joins first.
    Join();
}

bool Clicker::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    // The flags are plain bools written by the thread; reading them after the join is what orders
    // the two.
    return m_found && m_acted;
}

HWND Clicker::WaitForDialog(const std::wstring& caption, DWORD timeoutMs, DWORD processId)
{
    DWORD start = GetTickCount();
    for (;;) {
        // Passing the last match back in continues the search behind it, so a dialog of another
        // process with the same caption is stepped over.
        for (HWND dialog = nullptr; (dialog = FindWindowExW(nullptr, dialog, L"#32770", caption.c_str())) != nullptr;) {
            DWORD owner = 0;
            GetWindowThreadProcessId(dialog, &owner);
            if (processId == 0 || owner == processId)
                return dialog;
        }
        // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32
        // ms. The check follows a search, so a timeout of 0 still looks once.
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(10);
    }
}

std::wstring Clicker::TextOf(HWND window)
{
    int n = GetWindowTextLengthW(window);
    if (n <= 0)
        return std::wstring();
    std::vector<wchar_t> text(n + 1);
    n = GetWindowTextW(window, text.data(), n + 1);
    return std::wstring(text.data(), n > 0 ? n : 0);
}

namespace {

// Keys go where the user's keystroke would: the focused control of the dialog, else the dialog.
HWND KeyTarget(HWND dialog)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus &&
        (info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus)))
        return info.hwndFocus;
    return dialog;
}

bool PostKey(HWND dialog, UINT key)
{
    HWND target = KeyTarget(dialog);
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    // Bit 0 is a repeat count of 1, bits 16 to 23 the scan code; the release also sets bit 30 (key
    // was down) and bit 31 (going up). Escape, scan code 1, gives 0x00010001, then 0xC0010001.
    return PostMessageW(target, WM_KEYDOWN, key, scan | 1) &&
           PostMessageW(target, WM_KEYUP, key, scan | 1 | (LPARAM(1) << 30) | (LPARAM(1) << 31));
}

} // namespace

bool Clicker::Act(HWND dialog, ClickerAction action)
{
    if (!dialog || !IsWindow(dialog))
        return false;
    switch (action) {
    case ClickerAction::None:
        return true;
    case ClickerAction::Ok:
    case ClickerAction::Cancel: {
        HWND button = GetDlgItem(dialog, action == ClickerAction::Ok ? IDOK : IDCANCEL);
        // Posting returns at once; a sent click would hold this thread until the button's handler
        // finished. A dialog without that button gives false.
        return button && PostMessageW(button, BM_CLICK, 0, 0);
    }
    case ClickerAction::CloseBox:
        return PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
    case ClickerAction::Escape:
        return PostKey(dialog, VK_ESCAPE);
    case ClickerAction::Enter:
        return PostKey(dialog, VK_RETURN);
    }
    return false;
}

void Clicker::Run()
{
    m_dialog = WaitForDialog(m_caption, m_timeoutMs, m_processId);
    if (!m_dialog)
        return;
    m_found = true;
    // The dialog manager shows a modal dialog once its queue is empty; wait for that, then for
    // the dialog's thread to answer, so the action meets a running message loop.
    DWORD start = GetTickCount();
    while (IsWindow(m_dialog) && !IsWindowVisible(m_dialog) && GetTickCount() - start < m_timeoutMs)
        Sleep(10);
    DWORD_PTR ignored = 0;
    // The answer is not checked: after the timeout the action goes ahead regardless.
    SendMessageTimeoutW(m_dialog, WM_NULL, 0, 0, SMTO_NORMAL, m_timeoutMs, &ignored);
    if (m_inspect)
        m_inspect(m_dialog);
    m_acted = Act(m_dialog, m_action);
}
