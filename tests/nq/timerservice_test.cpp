/*
 * Tests timers and waitable callbacks, which one timer thread serves together. Nq::addTimer and
 * onSignalled return a registration, and the callback stays active until that is released.
 * Callbacks run on the timer thread and leave their results in atomics, events or mutex-guarded
 * logs, which the test thread polls. The unload tests drive a DLL with a timer of its own through
 * exported functions and events, and the last test runs a child program to its end.
 */
#include "nq/timerservice.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "nq/threads.h"
#include "tests/common/stopwatch.h"
#include "tests/common/testpaths.h"
#include "tests/common/threadname.h"
#include "tests/common/xsync_fixture.h"

namespace {

// Times of the calls of one callback, in seconds since the recorder was made.
class CallLog {
public:
    // Runs on the timer thread. The time is read before the lock is taken, so waiting for a reader
    // doesn't make the call look late.
    void record()
    {
        const double now = watch_.seconds();
        std::lock_guard<std::mutex> guard(mutex_);
        times_.push_back(now);
        threadId_ = GetCurrentThreadId();
    }
    // Returns a copy, so the caller can walk it while further calls are recorded.
    std::vector<double> times()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return times_;
    }
    size_t count() { return times().size(); }
    DWORD threadId()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return threadId_;
    }
    // Read from the same stopwatch as the recorded times, so the two can be compared.
    double now() const { return watch_.seconds(); }
    // Waits up to seconds for at least n calls.
    bool waitFor(size_t n, double seconds = 20)
    {
        Stopwatch wait;
        while (count() < n && wait.seconds() < seconds)
            Sleep(5);
        return count() >= n;
    }

private:
    Stopwatch watch_;
    std::mutex mutex_;
    std::vector<double> times_;
    // Stays 0 until the first call, so wait for a call before using it.
    DWORD threadId_ = 0;
};

TEST(TimerService, BadRegistrationsThrowInvalidInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN makes every ordered comparison false, so a plain test for interval <= 0 would let it
    // through.
    for (double interval : {0.0, -1.0, -0.001, nan})
        EXPECT_THROW(Nq::addTimer(interval, [] {}), Nq::invalid_input) << interval;
    EXPECT_THROW(Nq::addTimer(1.0, std::function<void()>()), Nq::invalid_input);
    Nq::waitable w;
    EXPECT_THROW(w.onSignalled(std::function<void()>()), Nq::invalid_input);
}

TEST(TimerService, TimerTicksEveryIntervalOnTheTimerThread)
{
    CallLog log;
    auto timer = Nq::addTimer(0.1, [&] { log.record(); });
    ASSERT_TRUE(timer);
    ASSERT_TRUE(log.waitFor(4));
    const std::vector<double> times = log.times();
    // Only early calls fail; a busy machine may delay them. The log's clock started before the
    // timer was added, so it can't make a call look early.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_GE(times[k], (k + 1) * 0.1 - TickSlack) << "call " << k;
    EXPECT_NE(log.threadId(), GetCurrentThreadId());

    // The timer is still registered, so its thread is running and can be opened by its id.
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, log.threadId());
    ASSERT_NE(thread, nullptr);
    std::wstring name;
    // The name is checked only where it can be read.
    if (ReadThreadDescription(thread, name)) {
        EXPECT_EQ(name, L"timer thread");
    }
    CloseHandle(thread);
}

TEST(TimerService, TicksMissedWhileHeldUpAreCaughtUpWithTwoCalls)
{
    CallLog log;
    auto timer = Nq::addTimer(0.1, [&] { log.record(); });
    ASSERT_TRUE(log.waitFor(2));

    // Holds the timer thread for 0.85 s, once.
    Nq::waitable hold;
    std::atomic<double> heldUntil{0};
    // The waitable must be reset first: left signalled, it would be served again on the next pass
    // and hold the thread again. heldUntil is written last, so a value other than zero tells the
    // test that the hold is over.
    auto holder = hold.onSignalled([&] {
        hold.reset();
        Sleep(850);
        heldUntil = log.now();
    });
    hold.signal();
    Stopwatch wait;
    while (heldUntil == 0 && wait.seconds() < 20)
        Sleep(5);
    ASSERT_GT(heldUntil.load(), 0);
    const double end = heldUntil;
    // Longer than the half second counted below, so that window is complete before the timer is
    // released.
    Sleep(700);
    timer.reset();

    std::vector<double> after;
    for (double t : log.times())
        if (t >= end)
            after.push_back(t);
    ASSERT_GE(after.size(), 2u);
    // About 8 ticks fell due meanwhile: two calls at once, the rest skipped.
    EXPECT_LT(after[1] - after[0], 0.05);
    // Two catch-up calls and about five regular ones fit in this half second. Making up all eight
    // missed ticks would give about 13 and break the limit.
    size_t firstHalfSecond = 0;
    for (double t : after)
        if (t < end + 0.5)
            ++firstHalfSecond;
    EXPECT_LE(firstHalfSecond, 8u);
}

TEST(TimerService, CallbackThatThrowsKeepsTicking)
{
    CallLog log;
    auto timer = Nq::addTimer(0.02, [&] {
        log.record();
        throw std::runtime_error("dropped");
    });
    // Every call throws, so reaching three shows that an exception ends neither the timer thread
    // nor the registration.
    EXPECT_TRUE(log.waitFor(3));
}

TEST(TimerService, CallbackUnderLockReleasesItsOwnRegistration)
{
    for (bool underLock : {true, false}) {
        std::atomic<int> calls{0};
        // The first call may come before addTimer's result is stored in timer. The callback
        // therefore does nothing until ready is set, as it would otherwise release a pointer still
        // being assigned.
        std::atomic<bool> ready{false};
        std::shared_ptr<Nq::onLeaving> timer;
        timer = Nq::addTimer(
            0.02,
            [&] {
                if (ready && ++calls == 3)
                    timer.reset();
            },
            underLock);
        ready = true;
        Stopwatch wait;
        while (calls < 3 && wait.seconds() < 20)
            Sleep(5);
        // Ten more intervals, in which a registration that outlived its release would raise the
        // count above 3.
        Sleep(200);
        EXPECT_EQ(calls.load(), 3) << underLock;
    }
}

TEST(TimerService, RemovalUnderLockExcludesLaterCalls)
{
    std::atomic<int> calls{0};
    auto timer = Nq::addTimer(0.001, [&] { ++calls; }, true);
    while (calls < 5)
        Sleep(1);
    timer.reset();
    // The callback runs under the service's lock, so none is under way once the release returns.
    // The count is final at once and can be compared exactly.
    const int seen = calls;
    Sleep(100);
    EXPECT_EQ(calls.load(), seen);
}

TEST(TimerService, CallbackUnderLockMayRegister)
{
    std::atomic<int> inner{0};
    std::shared_ptr<Nq::onLeaving> added;
    std::atomic<bool> ready{false};
    auto timer = Nq::addTimer(
        0.02,
        [&] {
            // Registering from a callback that already holds the service's lock must not deadlock.
            // The test of added keeps later ticks from replacing the inner timer.
            if (ready && !added)
                added = Nq::addTimer(0.02, [&] { ++inner; }, true);
        },
        true);
    ready = true;
    Stopwatch wait;
    while (inner < 2 && wait.seconds() < 20)
        Sleep(5);
    EXPECT_GE(inner.load(), 2);
    timer.reset();
}

TEST(TimerService, ThreadEndsAfterTheLastReleaseAndRestarts)
{
    CallLog first;
    auto timer = Nq::addTimer(0.02, [&] { first.record(); });
    ASSERT_TRUE(first.waitFor(1));
    // Opened while the timer still runs, as the id alone would be no use after the thread ends.
    // The handle stays valid to wait on.
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, first.threadId());
    ASSERT_NE(thread, nullptr);
    timer.reset();
    Stopwatch watch;
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    // The thread lingers for about a second after the last release, so it must not end sooner.
    EXPECT_GE(watch.seconds(), 1.0 - TickSlack);
    CloseHandle(thread);

    CallLog second;
    timer = Nq::addTimer(0.02, [&] { second.record(); });
    ASSERT_TRUE(second.waitFor(2));
    HANDLE again = OpenThread(SYNCHRONIZE, FALSE, second.threadId());
    ASSERT_NE(again, nullptr);
    // A zero timeout only polls: WAIT_TIMEOUT means that the new thread is still running.
    EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(again);
}

TEST(TimerService, SignalledWaitableIsServedOnEveryPassUntilReset)
{
    struct Case {
        bool resetInCallback;
        bool many;
    };
    // A waitable that its callback resets is served once. One left signalled is served on pass
    // after pass, so 200 ms must bring more than five calls.
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        Nq::waitable w;
        // Signalled before anything is registered, so the service has to notice a state that was
        // already set.
        w.signal();
        std::atomic<int> calls{0};
        auto registration = w.onSignalled([&] {
            ++calls;
            if (c.resetInCallback)
                w.reset();
        });
        ASSERT_TRUE(registration);
        Stopwatch wait;
        while (calls < 1 && wait.seconds() < 20)
            Sleep(5);
        Sleep(200);
        if (c.many) {
            EXPECT_GT(calls.load(), 5);
        } else {
            EXPECT_EQ(calls.load(), 1);
        }
        registration.reset();
        const int seen = calls;
        Sleep(100);
        EXPECT_LE(calls.load(), seen + 1);  // one more call may be under way
    }
}

TEST(TimerService, WaitableSignalledLaterCallsBack)
{
    Nq::waitable w;
    Nq::waitable called;
    auto registration = w.onSignalled(
        [&] {
            w.reset();
            called.signal();
        },
        true);
    // Gives a wrong early call time to show before the waitable is signalled.
    Sleep(50);
    EXPECT_FALSE(called.isSignalled());
    w.signal();
    EXPECT_TRUE(called.impl().wait(20));
}

TEST(TimerService, ServesSeventyWaitablesAtOnce)
{
    // More than the 64 handles that one WaitForMultipleObjects call accepts, so the service can't
    // cover them with a single wait.
    const size_t count = 70;
    std::vector<std::unique_ptr<Nq::waitable>> events;
    std::vector<std::shared_ptr<Nq::onLeaving>> registrations;
    std::mutex mutex;
    std::vector<size_t> served;
    for (size_t i = 0; i < count; ++i) {
        events.emplace_back(new Nq::waitable());
        Nq::waitable* w = events.back().get();
        // The pointer and index are captured by value because both change with each turn of the
        // loop. The object itself stays put when the vector grows.
        registrations.push_back(w->onSignalled([&, w, i] {
            w->reset();
            std::lock_guard<std::mutex> guard(mutex);
            served.push_back(i);
        }));
    }
    auto servedCount = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return served.size();
    };
    auto waitServed = [&](size_t n) {
        Stopwatch wait;
        while (servedCount() < n && wait.seconds() < 20)
            Sleep(5);
        return servedCount() >= n;
    };
    // One past the first wait's reach, then the first and the last.
    events[66]->signal();
    // Waiting here makes sure that 66 is recorded before the others are signalled.
    ASSERT_TRUE(waitServed(1));
    events[69]->signal();
    events[3]->signal();
    ASSERT_TRUE(waitServed(3));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(served[0], 66u);
        std::vector<size_t> rest(served.begin() + 1, served.end());
        // The other two are signalled one after the other and may fall into different passes, so
        // their order isn't fixed.
        std::sort(rest.begin(), rest.end());
        EXPECT_EQ(rest, (std::vector<size_t>{3, 69}));
    }
    // Together, in different groups: served in list order.
    {
        std::lock_guard<std::mutex> guard(mutex);
        served.clear();
    }
    // The timer keeps ticking; exchange returns the old value, so only the first tick signals.
    std::atomic<bool> done{false};
    auto once = Nq::addTimer(
        0.001,
        [&] {
            // Under the service's lock, so that one pass sees both.
            if (!done.exchange(true)) {
                // Signalled in reverse, so the expected order of 3 before 66 can't come from the
                // order of signalling.
                events[66]->signal();
                events[3]->signal();
            }
        },
        true);
    ASSERT_TRUE(waitServed(2));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(served, (std::vector<size_t>{3, 66}));
}

HMODULE LoadedTimerDll()
{
    // GetModuleHandleW adds no reference, so asking doesn't keep the DLL loaded. It gives null
    // once the DLL is gone.
    return GetModuleHandleW(L"nq_timer_dll.dll");
}

// Loads the test DLL, which writes the result of its late registration to report when it unloads.
class TimerServiceUnload : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryW((TestExeFolder() + L"nq_timer_dll.dll").c_str());
        ASSERT_NE(module_, nullptr);
        typedef void(__cdecl * setReportFn)(LONG*);
        // The compiler can't check these casts: the pointer types must match the DLL's exports in
        // signature and calling convention.
        auto setReport = reinterpret_cast<setReportFn>(reinterpret_cast<void*>(GetProcAddress(module_, "SetUnloadReport")));
        startTimer_ = reinterpret_cast<startTimerFn>(reinterpret_cast<void*>(GetProcAddress(module_, "StartTimer")));
        ASSERT_TRUE(setReport && startTimer_);
        // The DLL writes here while it unloads, so this must be set before the module is freed,
        // and the fixture must still exist then.
        setReport(&report_);
    }
    // Closes only the events. The module is released by each test itself, through freeLibrary.
    void TearDown() override
    {
        CloseHandle(ticked_);
        CloseHandle(stop_);
        CloseHandle(stopped_);
    }

    // The DLL's timer sets ticked on every call; once stop is set it releases itself and sets stopped.
    void startTimer() { startTimer_(ticked_, stop_, stopped_, &threadId_); }
    // Waits for the timer to stop, then for its thread to end (a second or so later).
    bool timerThreadEnds()
    {
        if (WaitForSingleObject(stopped_, 20000) != WAIT_OBJECT_0)
            return false;
        // Must come soon after stopped_ is set, while the thread lingers; once it has gone, its id
        // can't be opened and the result is false.
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId_);
        if (!thread)
            return false;
        const bool ended = WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return ended;
    }
    // FreeLibrary, which must return at once.
    void freeLibrary()
    {
        Stopwatch watch;
        EXPECT_TRUE(FreeLibrary(module_));
        EXPECT_LT(watch.seconds(), 5.0);
    }

    typedef void(__cdecl* startTimerFn)(HANDLE, HANDLE, HANDLE, DWORD*);
    HMODULE module_ = nullptr;
    startTimerFn startTimer_ = nullptr;
    LONG report_ = 0;
    // ticked_ resets itself after each wait. The other two are manual-reset and stay set, so stop_
    // can be set even before the timer starts.
    HANDLE ticked_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopped_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD threadId_ = 0;
};

TEST_F(TimerServiceUnload, FreedWhileItsTimerRunsTheModuleGoesWithTheThread)
{
    startTimer();
    // A tick proves that the timer thread is running before the test gives up its own reference to
    // the DLL.
    ASSERT_EQ(WaitForSingleObject(ticked_, 20000), WAIT_OBJECT_0);
    freeLibrary();
    // The running timer thread keeps it.
    EXPECT_EQ(LoadedTimerDll(), module_);
    EXPECT_EQ(report_, 0);

    SetEvent(stop_);
    // The thread unloads the module on its way out.
    ASSERT_TRUE(timerThreadEnds());
    EXPECT_EQ(LoadedTimerDll(), nullptr);
    EXPECT_EQ(report_, 1);
}

TEST_F(TimerServiceUnload, FreedAfterTheThreadEndedUnloadsAtOnce)
{
    // Set before the start, so the timer's first call already releases it.
    SetEvent(stop_);
    startTimer();
    ASSERT_TRUE(timerThreadEnds());
    // The thread has ended, but the reference from LoadLibraryW in SetUp still holds the DLL.
    // Freeing that last one unloads it at once.
    EXPECT_EQ(LoadedTimerDll(), module_);
    freeLibrary();
    EXPECT_EQ(LoadedTimerDll(), nullptr);
    EXPECT_EQ(report_, 1);
}

TEST(TimerServiceExit, ProgramExitsCleanlyWithLiveRegistrations)
{
    const std::wstring program = TestExeFolder() + L"nq_timerexit_child.exe";
    // The command line repeats the program's path in quotes, so a folder name with spaces stays
    // one argument.
    EXPECT_EQ(FinishProgram(StartProgram(program, L"\"" + program + L"\"")), 0);
}

} // namespace
