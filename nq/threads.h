// Cooperative cancellation (aborters and each thread's current aborter, with the scopes that change it),
// threads that own an aborter, detached threads, asynchronous procedure calls, names and priorities.
//
// Every blocking read, write, wait and sleep of the library looks at the calling thread's current aborter
// and ends with Nq::user_abort ("user abort") once it is signalled. Any thread may signal an aborter.
//
// The library's threads (Nq::thread runs and detached threads) keep the module that holds this code loaded
// while they run and end by releasing it (FreeLibraryAndExitThread), so a DLL may be freed while one runs.
// Nothing that leaves a thread body, a detached function or an asynchronous call escapes: it is dropped.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "nq/waitables.h"

namespace Nq {

// A waitable whose manual-reset event is the request to stop: signal() asks, reset() takes it back.
class aborter : public waitable {
public:
    aborter() = default;
    aborter(HANDLE handle, handleUse use) : waitable(handle, use) {}

    // The calling thread's current aborter, or null.
    static aborter* current();
    // The current aborter's event, or defaultHandle when there is none.
    static HANDLE currentHandle(HANDLE defaultHandle = nullptr);
};

// Throws Nq::user_abort when the current aborter (or the given one) is signalled.
void checkAbort();
void checkAbort(const aborter& a);
// Whether there is a current aborter and it is signalled.
bool isAborted();

// Makes an aborter current while it lives and restores the previous one when it ends. An aborter that
// is already signalled throws Nq::user_abort and changes nothing; a null pointer means none meanwhile.
// Scopes end in the reverse order of their start.
class aborterScope {
public:
    explicit aborterScope(aborter& a);
    explicit aborterScope(aborter* a);
    ~aborterScope();
    aborterScope(const aborterScope&) = delete;
    aborterScope& operator=(const aborterScope&) = delete;

private:
    aborter* previous_;
};

// No current aborter while it lives.
class noAbortScope {
public:
    noAbortScope();
    ~noAbortScope();
    noAbortScope(const noAbortScope&) = delete;
    noAbortScope& operator=(const noAbortScope&) = delete;

private:
    aborter* previous_;
};

// Calls function with the aborter current (an aborterScope); the previous one is restored however the
// call ends. The pointer form takes null (no aborter). The handle form uses a temporary aborter on a
// duplicate of the event. The last form leaves the current aborter as it is. An empty function throws
// std::bad_function_call.
void runWithAborter(aborter& a, const std::function<void()>& function);
void runWithAborter(aborter* a, const std::function<void()>& function);
void runWithAborter(std::nullptr_t, const std::function<void()>& function);
void runWithAborter(HANDLE event, const std::function<void()>& function);
void runWithAborter(const std::function<void()>& function);

// Runs code that cannot be interrupted but can poll: function gets a kill switch that turns true a short
// time after the current aborter is signalled (the timer thread sets it), and should return early then;
// the call then ends with Nq::user_abort. Without a current aborter the switch stays false. The function
// must read the switch anew on every poll.
void runAbortable(const std::function<void(const bool& killed)>& function);

// A Windows thread priority (THREAD_PRIORITY_...); other values convert with static_cast.
enum class threadPriority : int {
    lowest = THREAD_PRIORITY_LOWEST,
    belowNormal = THREAD_PRIORITY_BELOW_NORMAL,
    normal = THREAD_PRIORITY_NORMAL,
    aboveNormal = THREAD_PRIORITY_ABOVE_NORMAL,
    high = THREAD_PRIORITY_HIGHEST
};

typedef unsigned(__stdcall* threadRoutine)(void* argument);

// Starts routine(argument) on a new thread at the priority; the caller owns the handle. Nq::bug_check
// when the thread cannot be made. threadId may be null.
HANDLE startThread(threadRoutine routine, void* argument, unsigned* threadId, threadPriority priority);

// A thread object with its own aborter (stopSignal), current while the body runs. One owner starts and
// joins it; starting again first stops (signals) and joins the previous run.
class thread {
public:
    // name: the thread's name for debuggers (UTF-8); empty means none.
    explicit thread(std::string name = std::string());
    // The owner joins first. A run still going is signalled and joined here, as a last resort.
    virtual ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Stops and joins a previous run, resets stopSignal and runs run(argument) on a new thread. A stop
    // that comes before the new thread has begun its body ends the run without calling run.
    void start(threadPriority priority = threadPriority::normal, void* argument = nullptr);
    // Waits for the run to end (raising its priority to the caller's first) and closes its handle.
    void join();
    // Closes the handle without waiting; the object is idle afterwards. Meant for a run that has ended.
    void detach();
    // Whether the body of the last run is over: the thread no longer touches this object (it may still be
    // leaving, on its own reference to the module).
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }
    // Sets the thread's priority to the calling thread's when that is higher.
    void raisePriorityToCaller();
    bool isCurrent() const;
    // Started and not joined yet (also when the body has returned).
    bool isRunning() const { return running_; }
    HANDLE handle() const { return handle_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    aborter& stopSignal() { return stopSignal_; }

protected:
    // The body; the base does nothing.
    virtual void run(void* argument);
    // Starts like start; when the run ends before run is called (its aborter already signalled),
    // dispose(argument) frees what run would have taken.
    void startWith(threadPriority priority, void* argument, void (*dispose)(void*));

private:
    static unsigned __stdcall routine(void* box);

    std::string name_;
    HANDLE handle_;
    unsigned threadId_;  // written before the new thread begins, so that it can ask isCurrent
    bool running_;
    aborter stopSignal_;
    std::atomic<bool> ended_;
};

// A thread whose body is a function. Destroying it stops and joins the run.
class threadEx : public thread {
public:
    explicit threadEx(std::string name = std::string()) : thread(std::move(name)) {}
    ~threadEx() override;

    void start(threadPriority priority, std::function<void()> function);
    void start(std::function<void()> function) { start(threadPriority::normal, std::move(function)); }

protected:
    // Takes the function box that start made, calls it and frees it.
    void run(void* box) override;
};

// Runs function on a thread of its own that nobody joins; no name, no aborter of its own.
void runDetached(threadPriority priority, std::function<void()> function);
void runDetached(std::function<void()> function);

// Runs function on the thread the next time it waits alertably. A failure to queue is silent.
void queueApc(HANDLE thread, std::function<void()> function);

// Names a thread for debuggers where Windows can (SetThreadDescription); nothing happens elsewhere.
void setThreadDescription(HANDLE thread, const wchar_t* name);
void setCurrentThreadName(const std::string& name);

HANDLE currentThread();
threadPriority currentThreadPriority();
void setCurrentThreadPriority(threadPriority priority);

// Applies a priority to the calling thread while it lives and restores the one before.
class threadPriorityScope {
public:
    explicit threadPriorityScope(threadPriority priority);
    ~threadPriorityScope();
    threadPriorityScope(const threadPriorityScope&) = delete;
    threadPriorityScope& operator=(const threadPriorityScope&) = delete;

private:
    threadPriority previous_;
};

} // namespace Nq
