/*
 * Drives XThread with real threads through start, stop, suspension, time-outs, names, callables
 * and detached runs. Bodies report through a Probe or captured variables, and Eventually polls for
 * what they report. Stop closes the object's thread handle, so a test that needs the exit code
 * afterwards duplicates the handle with CopyOf first. Waiting for all detached threads is tested
 * in a child program whose exit code carries the result, and a test DLL covers detached threads
 * that are still running when the DLL is freed.
 */
#include "xtoolkit/xthread.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/testpaths.h"
#include "tests/common/xsync_fixture.h"

namespace {

// What a thread body saw; shared with the test through the argument.
struct Probe {
    // Atomic because the body writes while the test polls. Declare a Probe before its XThread:
    // locals are destroyed in reverse order, so the thread is stopped while the Probe still
    // exists.
    std::atomic<int> runs{0};
    std::atomic<int> loops{0};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> release{false};
    std::atomic<HANDLE> ownEvent{nullptr};
    // Not atomic, so read it only after runs has been seen to rise; WaitForStop stores it before
    // that increment.
    void* argument = nullptr;
};

void WaitForStop(XEvent& stop, void* argument)
{
    Probe* probe = static_cast<Probe*>(argument);
    probe->ownEvent = stop.GetHandle();
    probe->argument = argument;
    ++probe->runs;
    // The 30 s bound ends the body if the stop never arrives, instead of hanging the test run.
    probe->sawStop = stop.Wait(30000);
}

// Counts its loops until released; never looks at the stop event.
void IgnoreStop(XEvent&, void* argument)
{
    Probe* probe = static_cast<Probe*>(argument);
    ++probe->runs;
    while (!probe->release) {
        ++probe->loops;
        Sleep(5);
    }
}

// Polls until the condition holds, for up to 10 s.
template <class F> bool Eventually(F condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        Sleep(10);
    }
    // One last look, so a condition met during the final sleep still counts.
    return condition();
}

// A handle of our own to the object's thread, so it can be watched after the object closed its own.
HANDLE CopyOf(HANDLE thread)
{
    HANDLE copy = nullptr;
    // The caller closes the copy. If the call fails, the copy stays null.
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
}

DWORD ExitCodeAfter(HANDLE thread)
{
    // Also the answer when the thread has not ended within 10 s, so an expected exit code of 0
    // proves the end as well.
    DWORD code = 0xDEADBEEF;
    if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0)
        GetExitCodeThread(thread, &code);
    return code;
}

TEST(XThread, RunsTheFunctionAndStopsIt)
{
    Probe probe;
    XThread thread;
    ASSERT_TRUE(thread.Start(WaitForStop, &probe));
    ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    EXPECT_EQ(probe.argument, &probe);
    EXPECT_FALSE(thread.IsFinished());

    // The stop event is named; the thread has a handle of its own to it.
    const XString name = thread.GetStopEventName();
    EXPECT_TRUE(name.StartsWith(L"TRDEVTQ-")) << name.GetBuffer();
    HANDLE byName = OpenEventW(SYNCHRONIZE, FALSE, name);
    EXPECT_NE(byName, nullptr);
    if (byName)
        CloseHandle(byName);
    // Two values mean two handles open at once, so the body's event stays usable when the object
    // closes its own.
    EXPECT_NE(probe.ownEvent.load(), thread.GetStopEvent().GetHandle());

    HANDLE watch = CopyOf(thread.GetHandle());
    // With true the call waits for the body to end, which is why sawStop can be read next without
    // polling.
    thread.SignalStop(true);
    EXPECT_TRUE(probe.sawStop);
    EXPECT_EQ(ExitCodeAfter(watch), 0u);
    CloseHandle(watch);
    EXPECT_TRUE(thread.IsFinished());

    // Unlike SignalStop, Stop also drops the thread handle and the stop event. With no thread
    // left, a wait succeeds at once.
    thread.Stop();
    EXPECT_EQ(thread.GetHandle(), nullptr);
    EXPECT_FALSE(thread.GetStopEvent().IsValid());
    EXPECT_TRUE(thread.Wait(0));
}

TEST(XThread, StartingAgainStopsThePreviousRunAndTakesANewEvent)
{
    Probe first, second;
    XThread thread(WaitForStop, &first);
    ASSERT_TRUE(Eventually([&] { return first.runs == 1; }));
    const XString firstName = thread.GetStopEventName();
    ASSERT_TRUE(thread.Start(WaitForStop, &second));
    // Read without polling: Start must have waited for the first body before it returned.
    EXPECT_TRUE(first.sawStop) << "the first run ended before the second began";
    ASSERT_TRUE(Eventually([&] { return second.runs == 1; }));
    EXPECT_NE(thread.GetStopEventName(), firstName);
    EXPECT_FALSE(second.sawStop);
}

TEST(XThread, DestructionStopsTheThread)
{
    Probe probe;
    {
        XThread thread(WaitForStop, &probe);
        ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    }
    // The destructor has to wait for the body too, or this read would race with it.
    EXPECT_TRUE(probe.sawStop);
}

TEST(XThread, SuspendedStartRunsOnceResumedOrSignalled)
{
    Probe resumed;
    XThread thread;
    ASSERT_TRUE(thread.Start(WaitForStop, &resumed, true));
    EXPECT_TRUE(thread.IsSuspended());
    // Gives a thread that was wrongly left running 100 ms to show itself.
    Sleep(100);
    EXPECT_EQ(resumed.runs, 0);
    thread.Resume();
    EXPECT_FALSE(thread.IsSuspended());
    ASSERT_TRUE(Eventually([&] { return resumed.runs == 1; }));
    EXPECT_FALSE(resumed.sawStop);

    // Signalling a suspended thread resumes it; it finds the stop event already set.
    Probe signalled;
    ASSERT_TRUE(thread.Start(WaitForStop, &signalled, true));
    EXPECT_TRUE(resumed.sawStop);
    // With false the call returns without waiting, so the end is awaited separately below.
    thread.SignalStop(false);
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_TRUE(thread.Wait(10000));
    EXPECT_EQ(signalled.runs, 1);
    EXPECT_TRUE(signalled.sawStop);
}

TEST(XThread, StopTimeOutLeavesABodyThatIgnoresItSuspended)
{
    Probe probe;
    XThread thread;
    // The 100 is the time in milliseconds that Stop grants the body before giving up on it.
    ASSERT_TRUE(thread.Start(IgnoreStop, &probe, false, 100));
    ASSERT_TRUE(Eventually([&] { return probe.runs == 1; }));
    HANDLE watch = CopyOf(thread.GetHandle());

    const DWORD start = GetTickCount();
    thread.Stop();
    const DWORD elapsed = GetTickCount() - start;
    // GetTickCount moves in steps of roughly 10 to 16 ms, so a wait of 100 ms can measure as
    // little as about 84.
    EXPECT_GE(elapsed, 80u);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_EQ(thread.GetHandle(), nullptr);

    // Suspended: its loop no longer moves.
    const int loops = probe.loops;
    // At 5 ms a loop, a running body could pass up to 30 times in this interval.
    Sleep(150);
    EXPECT_EQ(probe.loops, loops);
    // A terminated thread's handle would be signalled; the time-out shows that this one still
    // exists.
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_TIMEOUT);

    // The object has let go of the thread, so the test's own handle resumes it. The body must end
    // before probe leaves scope, because it still reads from it.
    ResumeThread(watch);
    probe.release = true;
    EXPECT_EQ(ExitCodeAfter(watch), 0u);
    CloseHandle(watch);
}

TEST(XThread, EveryStartGetsANameNoEventHolds)
{
    // Names of the next ticks already taken: the start walks past them.
    const DWORD tick = GetTickCount();
    std::vector<std::unique_ptr<XEvent>> taken;
    std::set<std::wstring> takenNames;
    // The events are kept open in taken, because a named event vanishes with its last handle and
    // its name would be free again.
    for (DWORD i = 0; i < 64; ++i) {
        const XString name(XString::Fmt, L"TRDEVTQ-%d", int(tick + i));
        taken.push_back(std::make_unique<XEvent>(name));
        takenNames.insert(name.GetBuffer());
    }

    std::vector<std::unique_ptr<XThread>> threads;
    // Created at full size and never grown: the threads hold pointers to the elements.
    std::vector<Probe> probes(20);
    std::set<std::wstring> names;
    for (Probe& probe : probes) {
        threads.push_back(std::make_unique<XThread>(WaitForStop, &probe));
        const std::wstring name = threads.back()->GetStopEventName().GetBuffer();
        EXPECT_EQ(takenNames.count(name), 0u) << name;
        EXPECT_TRUE(names.insert(name).second) << "used twice: " << name;
        EXPECT_FALSE(threads.back()->GetStopEvent().Existed());
    }
    // probes is declared after threads and would be destroyed first, so the threads must be ended
    // here. That also makes sawStop final for the checks below.
    threads.clear();
    for (Probe& probe : probes)
        EXPECT_TRUE(probe.sawStop);
}

// Counts the destruction of the callable's state.
struct Tracker {
    explicit Tracker(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    // A moved-from Tracker forgets the counter, so passing the callable along counts nothing and
    // only the last holder's destruction adds one.
    Tracker(Tracker&& other) noexcept : m_destroyed(other.m_destroyed) { other.m_destroyed = nullptr; }
    ~Tracker()
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    std::atomic<int>* m_destroyed;
};

TEST(XThread, CallablesAreOwnedByTheThreadAndWhatTheyThrowIsDropped)
{
    std::atomic<int> destroyed{0}, ran{0};
    XThread thread;
    auto owned = std::make_unique<Tracker>(&destroyed);
    // The captured unique_ptr makes the lambda move-only, so StartFunction has to accept callables
    // that cannot be copied.
    ASSERT_TRUE(thread.StartFunction([&ran, tracker = std::move(owned)](XEvent& stop) {
        ++ran;
        stop.Wait(30000);
    }));
    ASSERT_TRUE(Eventually([&] { return ran == 1; }));
    EXPECT_EQ(destroyed, 0);
    HANDLE watch = CopyOf(thread.GetHandle());
    thread.Stop();
    EXPECT_EQ(ExitCodeAfter(watch), 0u);
    CloseHandle(watch);
    EXPECT_EQ(destroyed, 1) << "destroyed when the call ended";

    // An exception that left the thread's start routine would end the whole process; exit code 0
    // shows it was caught inside.
    ASSERT_TRUE(thread.StartFunction([tracker = Tracker(&destroyed)](XEvent&) { throw std::runtime_error("x"); }));
    // The body may already be over here. The object's handle stays open until it is stopped, so it
    // can still be copied.
    watch = CopyOf(thread.GetHandle());
    EXPECT_EQ(ExitCodeAfter(watch), 0u);
    CloseHandle(watch);
    EXPECT_EQ(destroyed, 2);
}

TEST(XThread, IdleObjectsDoNothing)
{
    XThread thread;
    EXPECT_TRUE(thread.GetStopEvent().IsValid()) << "an unnamed stop event";
    EXPECT_TRUE(thread.GetStopEventName().IsEmpty());
    EXPECT_TRUE(thread.Wait(0));
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_FALSE(thread.SetPriority(THREAD_PRIORITY_LOWEST));
    // With no thread behind the object these calls must return at once.
    thread.SignalStop(true);
    thread.Resume();
    thread.Stop();
    EXPECT_FALSE(thread.Start(nullptr, nullptr));
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST(XThread, PriorityAndNames)
{
    Probe probe;
    XThread thread(WaitForStop, &probe);
    EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread.GetHandle()), THREAD_PRIORITY_BELOW_NORMAL);

    typedef HRESULT(WINAPI * GetDescription)(HANDLE, PWSTR*);
    // Looked up at run time, because older systems lack the function and a program linked to it
    // would not load there.
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription")));
    if (!get)
        GTEST_SKIP() << "this system keeps no thread descriptions";
    auto description = [&](HANDLE h) {
        PWSTR text = nullptr;
        std::wstring result;
        if (SUCCEEDED(get(h, &text)) && text) {
            result = text;
            // The system allocates the text and leaves it to the caller to free with LocalFree.
            LocalFree(text);
        }
        return result;
    };
    ASSERT_TRUE(SetThreadName(thread.GetHandle(), L"worker one"));
    EXPECT_EQ(description(thread.GetHandle()), L"worker one");

    std::wstring seen;
    XThread named;
    ASSERT_TRUE(named.StartFunction([&](XEvent&) {
        SetCurrentThreadName(L"named itself");
        seen = description(GetCurrentThread());
    }));
    // seen is a plain string written by the thread; only after this wait may the test read it.
    EXPECT_TRUE(named.Wait(10000));
    EXPECT_EQ(seen, L"named itself");
    EXPECT_FALSE(SetThreadName(nullptr, L"x"));
}

TEST(XThread, DetachedCallablesRunWithTheirStopEvent)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both start with the opposite of what is expected, so a body that never ran cannot pass.
    std::atomic<bool> valid{false}, set{true};
    XThread::RunDetached([&, done](XEvent& stop) {
        valid = stop.IsValid();
        set = stop.IsSet();
        // Must stay the last step: once the event is set the test may return, and the variables
        // captured by reference are gone.
        SetEvent(done);
    });
    // Captures nothing, since no one waits for this thread.
    XThread::RunDetached([](XEvent&) { throw std::runtime_error("dropped"); });
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(valid);
    EXPECT_FALSE(set);
    CloseHandle(done);
}

// Runs the worker-thread child with the arguments; its exit code, or 0xDEADBEEF when it did not end.
DWORD RunThreadChild(const std::wstring& args)
{
    const std::wstring program = TestExeFolder() + L"xthread_child.exe";
    // The program path is quoted because the folder may contain spaces.
    HANDLE process = StartProgram(program, L"\"" + program + L"\" " + args);
    if (!process)
        return 0xDEADBEEF;
    DWORD code = 0xDEADBEEF;
    if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        code = 0xDEADBEEF;
    CloseHandle(process);
    return code;
}

TEST(XThread, WaitAllDetachedWaitsForMoreThan64Threads)
{
    // WaitForMultipleObjects takes at most 64 handles, so a single call cannot cover 150 threads.
    EXPECT_EQ(RunThreadChild(L"wait-many 150"), 150u);
}

TEST(XThread, ProcessEndsWhenDetachedThreadsCannotBeWaitedFor)
{
    EXPECT_EQ(RunThreadChild(L"run-after-wait"), 0u) << "a detached start after the wait began";
    EXPECT_EQ(RunThreadChild(L"wait-timeout"), 0xFFFFFFFFu) << "the wait timed out";
    EXPECT_EQ(RunThreadChild(L"throw"), 3u) << "a throwing callable only ends its thread";
}

typedef void (*StartDetachedWorkerFn)(HANDLE started, HANDLE go, DWORD* threadId, BOOL* sawStop);

// One detached worker of the test DLL, and what it saw.
struct DllWorker {
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Filled in through the pointer given to the DLL; read it only once started is set.
    DWORD threadId = 0;
    // Starts as TRUE, so the later check for FALSE shows that the worker wrote it.
    BOOL sawStop = TRUE;
    HANDLE thread = nullptr;
    // Lets the worker go and waits for it before the fields vanish, because the worker uses
    // pointers into this object. This also covers a test left early by a failed ASSERT. Setting go
    // a second time does no harm to a manual-reset event.
    ~DllWorker()
    {
        SetEvent(go);
        if (thread) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
        CloseHandle(started);
        CloseHandle(go);
    }
    bool Start(StartDetachedWorkerFn start)
    {
        start(started, go, &threadId, &sawStop);
        if (WaitForSingleObject(started, 10000) != WAIT_OBJECT_0)
            return false;
        // The worker is still held at go here, so its id cannot have passed to another thread.
        thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, threadId);
        return thread != nullptr;
    }
};

TEST(XThread, DllFreedWhileItsDetachedThreadsRunStaysUntilTheLastEnds)
{
    const std::wstring path = TestExeFolder() + L"xthread_dll.dll";
    // The second round shows that the DLL can be loaded and used again after it was unloaded.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        HMODULE dll = LoadLibraryW(path.c_str());
        ASSERT_NE(dll, nullptr);
        const auto start = reinterpret_cast<StartDetachedWorkerFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "StartDetachedWorker")));
        ASSERT_NE(start, nullptr);
        DllWorker first, second;
        ASSERT_TRUE(first.Start(start));
        ASSERT_TRUE(second.Start(start));

        // The running threads keep the DLL loaded; freeing it neither waits nor signals them.
        EXPECT_TRUE(FreeLibrary(dll));
        // GetModuleHandleW adds no reference, so asking does not keep the DLL loaded.
        EXPECT_EQ(GetModuleHandleW(path.c_str()), dll);

        SetEvent(first.go);
        EXPECT_EQ(ExitCodeAfter(first.thread), 0u);
        EXPECT_EQ(GetModuleHandleW(path.c_str()), dll);
        SetEvent(second.go);
        // The wait has to come first: the thread releases the DLL as it ends, and an earlier look
        // would race with that.
        EXPECT_EQ(ExitCodeAfter(second.thread), 0u);
        // The last one took the DLL with it.
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
        EXPECT_FALSE(first.sawStop);
        EXPECT_FALSE(second.sawStop);
    }
}

}  // namespace
