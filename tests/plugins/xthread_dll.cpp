// A DLL whose code runs on detached worker threads, for the tests that free it while they run.
#include <windows.h>

#include "xtoolkit/xthread.h"

// Runs a detached thread that stores its id, sets started, and waits (up to 60 s) for go or its stop
// event; sawStop receives whether the stop event was set when the wait ended.
extern "C" __declspec(dllexport) void StartDetachedWorker(HANDLE started, HANDLE go, DWORD* threadId, BOOL* sawStop)
{
    XThread::RunDetached([=](XEvent& stop) {
        *threadId = GetCurrentThreadId();
        SetEvent(started);
        HANDLE waits[2] = {go, stop.GetHandle()};
        WaitForMultipleObjects(2, waits, FALSE, 60000);
        *sawStop = stop.IsSet();
    });
}
