// Test helper: a thread that waits for a dialog with a given caption, lets the test look at it,
// then ends it the way a user would (OK, Cancel, the close box, Escape or Enter).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

enum class ClickerAction { None, Ok, Cancel, CloseBox, Escape, Enter };

class Clicker {
public:
    // Runs on the clicker's thread once the dialog is shown and its thread is idle, before the action.
    using Inspect = std::function<void(HWND dialog)>;

    // A process id other than 0 takes only a dialog of that process.
    Clicker(std::wstring caption, ClickerAction action, Inspect inspect = Inspect(), DWORD timeoutMs = 30000,
            DWORD processId = 0);
    Clicker(const Clicker&) = delete;
    Clicker& operator=(const Clicker&) = delete;
    // Waits for the thread.
    ~Clicker();

    // Waits for the thread; true when the dialog was found and the action taken.
    bool Join();
    bool Found() const { return m_found; }
    HWND Dialog() const { return m_dialog; }

    // Finds a top-level dialog (class #32770) by caption (of the process, when not 0), waiting up to
    // timeoutMs; null when none came.
    static HWND WaitForDialog(const std::wstring& caption, DWORD timeoutMs, DWORD processId = 0);
    // Ends a dialog now, from any thread.
    static bool Act(HWND dialog, ClickerAction action);
    // Text of a window (another thread's too).
    static std::wstring TextOf(HWND window);

private:
    void Run();

    std::wstring m_caption;
    ClickerAction m_action;
    Inspect m_inspect;
    DWORD m_timeoutMs;
    DWORD m_processId;
    HWND m_dialog = nullptr;
    bool m_found = false;
    bool m_acted = false;
    std::thread m_thread;
};
