// A worker thread with a stop event, detached fire-and-forget threads, and thread names for debuggers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "xtoolkit/xstring.h"
#include "xtoolkit/xsync.h"

// The body of a plain thread: it watches the stop event while it works.
typedef void (*XThreadFunction)(XEvent& stopEvent, void* argument);

// Runs one function on a thread of its own. Every run gets a new manual-reset stop event named
// "TRDEVTQ-<number>"; the thread receives its own handle to it as an XEvent. One owner controls the object.
//
// A running thread keeps the module that holds this code loaded, and ends by releasing it
// (FreeLibraryAndExitThread), so a DLL can be freed while one of its threads still runs.
class XThread {
public:
    // The type-erased callable of StartFunction; the thread owns it.
    struct Callable {
        virtual ~Callable() = default;
        virtual void Run(XEvent& stopEvent) = 0;
    };

    // Idle: an unnamed stop event, no thread, stop time-out 0, not suspended.
    XThread();
    XThread(XThreadFunction function, void* argument, bool startSuspended = false, uint32_t stopTimeout = 0);
    ~XThread();
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    // Ends a previous run (Stop), then starts function(stop event, argument). stopTimeout is how long Stop
    // waits for the thread, in ms (0 = without limit). True when the thread was created.
    bool Start(XThreadFunction function, void* argument, bool startSuspended = false, uint32_t stopTimeout = 0);
    // The same for a callable taking XEvent&: it is moved into a heap copy the thread owns; what it throws
    // is caught and dropped.
    template <class F> bool StartFunction(F&& callable, bool startSuspended = false, uint32_t stopTimeout = 0);

    // Resumes a thread this object holds suspended.
    void Resume();
    // Resumes a suspended thread and sets the stop event. With wait, waits up to the stop time-out; a
    // thread that has not ended by then is suspended.
    void SignalStop(bool wait);
    // SignalStop(true), then closes the thread handle and the stop event.
    void Stop();
    // Closes the thread handle and the stop event without signalling or waiting.
    void Close();
    // True when there is no thread or it ends within ms.
    bool Wait(DWORD ms) const;
    bool IsFinished() const { return Wait(0); }
    bool SetPriority(int priority);

    HANDLE GetHandle() const { return m_thread; }
    const XEvent& GetStopEvent() const { return m_stopEvent; }
    // The name of the current run's stop event; empty before the first start.
    const XString& GetStopEventName() const { return m_stopEventName; }
    uint32_t GetStopTimeout() const { return m_stopTimeout; }
    bool IsSuspended() const { return m_suspended; }

    // Runs a callable taking XEvent& on a new thread of the module-wide registry. Once WaitAllDetached has
    // begun, the process ends at once (exit code 0).
    template <class F> static void RunDetached(F&& callable);
    // Stops accepting detached threads and waits up to ms (INFINITE = without limit) for those still
    // running; when they have not all ended by then, the process ends with exit code -1.
    static void WaitAllDetached(DWORD ms);

private:
    template <class F> struct CallableOf final : Callable {
        explicit CallableOf(F&& f) : function(std::move(f)) {}
        void Run(XEvent& stopEvent) override { function(stopEvent); }
        F function;
    };

    bool StartBody(XThreadFunction function, void* argument, Callable* callable, bool startSuspended,
                   uint32_t stopTimeout);
    static void RunDetachedCallable(Callable* callable);

    XEvent m_stopEvent;
    HANDLE m_thread;
    uint32_t m_stopTimeout;
    bool m_suspended;
    XString m_stopEventName;
};

// Names the calling thread, or any thread, for debuggers. Nothing happens where Windows cannot.
bool SetCurrentThreadName(const wchar_t* name);
bool SetThreadName(HANDLE thread, const wchar_t* name);

template <class F> bool XThread::StartFunction(F&& callable, bool startSuspended, uint32_t stopTimeout)
{
    typedef typename std::decay<F>::type Function;
    Callable* copy = new (std::nothrow) CallableOf<Function>(Function(std::forward<F>(callable)));
    if (!copy) {
        Stop();
        return false;
    }
    return StartBody(nullptr, nullptr, copy, startSuspended, stopTimeout);
}

template <class F> void XThread::RunDetached(F&& callable)
{
    typedef typename std::decay<F>::type Function;
    Callable* copy = new (std::nothrow) CallableOf<Function>(Function(std::forward<F>(callable)));
    if (copy)
        RunDetachedCallable(copy);
}
