// A DLL that runs a timer on the Nq timer thread, for the tests that free it while that thread runs.
#include <windows.h>

#include <atomic>
#include <memory>

#include "nq/timerservice.h"

namespace {

LONG* g_report = nullptr;

// Built before the timer service and so destroyed after it, while the module unloads: a registration
// made then must be refused.
struct unloadProbe {
    ~unloadProbe()
    {
        std::shared_ptr<Nq::onLeaving> late = Nq::addTimer(0.01, [] {
            if (g_report)
                *g_report = 3;  // never called
        });
        if (g_report)
            *g_report = late ? 2 : 1;
    }
};
__attribute__((init_priority(101))) unloadProbe g_probe;

std::shared_ptr<Nq::onLeaving> g_timer;
std::atomic<bool> g_ready{false};

} // namespace

// Where the unload writes 1 when its late registration was refused (2 when it was accepted).
extern "C" __declspec(dllexport) void SetUnloadReport(LONG* report)
{
    g_report = report;
}

// Starts a timer (every 20 ms, under the service's lock) that sets ticked on every call; once stop is set
// it stores the timer thread's id, releases its own registration and sets stopped.
extern "C" __declspec(dllexport) void StartTimer(HANDLE ticked, HANDLE stop, HANDLE stopped, DWORD* threadId)
{
    g_timer = Nq::addTimer(
        0.02,
        [=] {
            if (!g_ready)
                return;
            SetEvent(ticked);
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0 && g_timer) {
                *threadId = GetCurrentThreadId();
                g_timer.reset();
                SetEvent(stopped);
            }
        },
        true);
    g_ready = true;
}
