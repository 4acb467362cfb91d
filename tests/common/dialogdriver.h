// Test helper: a thread that works through the system's file and folder dialogs and the questions they
// ask, one step after the other, as a user would: it finds each dialog by caption in this process (or a
// given one), types a name into the file-name field and presses Open, Save or Cancel, or answers a
// Yes/No box.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

enum class DialogPress { Ok, Cancel, Yes, No };

struct DialogStep {
    std::wstring caption;
    DialogPress press = DialogPress::Ok;
    // Typed into the file-name field before the press (file and folder dialogs only).
    bool type = false;
    std::wstring name;
};

// What the driver saw of a file dialog before it acted.
struct DialogSeen {
    HWND dialog = nullptr;
    std::wstring nameField;               // the file-name field as the dialog showed it
    std::vector<std::wstring> fileTypes;  // the entries of the file-type list
};

class DialogDriver {
public:
    explicit DialogDriver(std::vector<DialogStep> steps, DWORD timeoutMs = 30000,
                          DWORD processId = GetCurrentProcessId());
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;
    ~DialogDriver();

    // Waits for the thread; true when every step was done.
    bool Join();
    // Valid after Join.
    size_t StepsDone() const { return m_done; }
    const std::vector<DialogSeen>& Seen() const { return m_seen; }
    const std::wstring& Failure() const { return m_failure; }

    // A shown dialog (class #32770) of the process with the caption; with question set only one that
    // has Yes and No buttons. Null when none came in time.
    static HWND WaitForDialog(const std::wstring& caption, bool question, DWORD timeoutMs, DWORD processId);
    // The edit control of a file dialog's file-name field; null when it has none.
    static HWND NameField(HWND dialog);

private:
    void Run();
    bool DoStep(const DialogStep& step);

    std::vector<DialogStep> m_steps;
    DWORD m_timeoutMs;
    DWORD m_processId;
    size_t m_done = 0;
    std::vector<DialogSeen> m_seen;
    std::wstring m_failure;
    std::thread m_thread;
};
