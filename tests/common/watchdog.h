// Test helper: ends the test program when a case runs longer than it may. A case stuck in a message loop,
// a modal state or a wait for input that never comes then fails within its time and names itself,
// instead of holding the suite until CTest's time-out. Arm one per case (a fixture member does):
//   Watchdog watchdog{20000};
#pragma once

#include <windows.h>

#include <string>

class Watchdog {
public:
    explicit Watchdog(DWORD timeoutMs = 30000);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // Disarms it.
    ~Watchdog();

private:
    static DWORD WINAPI Run(void* self);

    DWORD m_timeoutMs;
    std::string m_name;
    HANDLE m_disarmed;
    HANDLE m_thread;
};
