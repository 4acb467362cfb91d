/*
 * Checks abort signalling and the thread helpers built on it. An aborter becomes current for one
 * thread through a scope or runWithAborter, and sleeps and checks on that thread then throw
 * user_abort once it is signalled. threadEx installs its own stop signal in this way, so a restart
 * or destruction can end a waiting run. Tests synchronise through joins, Flag or polling before
 * they read what a thread wrote. Long sleeps paired with a 10 second limit tell an abort from a
 * sleep that simply ran out.
 */
#include "nq/threads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "nq/errors.h"
#include "tests/common/stopwatch.h"
#include "tests/common/threadname.h"

namespace {

void ExpectUserAbort(const std::function<void()>& call)
{
    try {
        // Any other exception type passes through here and fails the calling test.
        call();
        ADD_FAILURE() << "no user_abort";
    } catch (const Nq::user_abort& e) {
        EXPECT_STREQ(e.what(), "user abort");
    }
}

TEST(Aborter, NoCurrentAborterByDefault)
{
    EXPECT_EQ(Nq::aborter::current(), nullptr);
    EXPECT_EQ(Nq::aborter::currentHandle(), nullptr);
    // The value is only compared, never used as a handle; currentHandle returns its argument when
    // no aborter is current.
    HANDLE sentinel = reinterpret_cast<HANDLE>(0xdeadbeef);
    EXPECT_EQ(Nq::aborter::currentHandle(sentinel), sentinel);
    EXPECT_FALSE(Nq::isAborted());
    Nq::checkAbort();
}

TEST(Aborter, SignalAndReset)
{
    Nq::aborter a;
    EXPECT_FALSE(a.isSignalled());
    Nq::checkAbort(a);
    a.signal();
    ExpectUserAbort([&] { Nq::checkAbort(a); });
    // Acquiring does not use up the signal: the aborter still reads as signalled on the next line,
    // and only reset() clears it.
    EXPECT_TRUE(a.tryAcquire());
    EXPECT_TRUE(a.isSignalled());
    a.reset();
    Nq::checkAbort(a);
}

TEST(Aborter, ChecksSeeTheCurrentAborter)
{
    Nq::aborter a;
    Nq::aborterScope scope(a);
    EXPECT_EQ(Nq::aborter::current(), &a);
    EXPECT_EQ(Nq::aborter::currentHandle(), a.handle());
    Nq::checkAbort();
    EXPECT_FALSE(Nq::isAborted());
    // Any thread may signal it.
    std::thread([&] { a.signal(); }).join();
    EXPECT_TRUE(Nq::isAborted());
    ExpectUserAbort([] { Nq::checkAbort(); });
}

TEST(Aborter, ChecksKeepTheLastError)
{
    Nq::aborter a;
    Nq::aborterScope scope(a);
    // A caller may check for an abort between a failed Windows call and GetLastError, so the
    // checks must leave the error code as it was.
    SetLastError(1234);
    Nq::checkAbort();
    EXPECT_FALSE(Nq::isAborted());
    Nq::aborter::current();
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(AborterScope, SignalledAborterThrowsAndChangesNothing)
{
    Nq::aborter outer, signalled;
    signalled.signal();
    Nq::aborterScope scope(outer);
    // The constructor throws, so inner never exists and no destructor runs to restore anything.
    // The outer aborter must therefore still be current, for the reference and the pointer form
    // alike.
    ExpectUserAbort([&] { Nq::aborterScope inner(signalled); });
    EXPECT_EQ(Nq::aborter::current(), &outer);
    ExpectUserAbort([&] { Nq::aborterScope inner(&signalled); });
    EXPECT_EQ(Nq::aborter::current(), &outer);
}

TEST(AborterScope, NestedScopesRestoreInReverseOrder)
{
    Nq::aborter first, second;
    {
        Nq::aborterScope a(first);
        {
            Nq::aborterScope b(second);
            EXPECT_EQ(Nq::aborter::current(), &second);
            {
                Nq::aborterScope none(nullptr);
                EXPECT_EQ(Nq::aborter::current(), nullptr);
            }
            EXPECT_EQ(Nq::aborter::current(), &second);
            {
                Nq::noAbortScope none;
                EXPECT_EQ(Nq::aborter::current(), nullptr);
                // The signal arrives while the aborter is hidden, so the check below passes. It is
                // not lost: once the scope ends, isAborted() reports it.
                second.signal();
                Nq::checkAbort();
            }
            EXPECT_TRUE(Nq::isAborted());
        }
        EXPECT_EQ(Nq::aborter::current(), &first);
    }
    EXPECT_EQ(Nq::aborter::current(), nullptr);
}

TEST(AborterScope, ExceptionsUnwindTheScopes)
{
    Nq::aborter first, second;
    try {
        Nq::aborterScope a(first);
        Nq::aborterScope b(second);
        Nq::noAbortScope none;
        // Unwinding destroys none, b and a in that order, each putting back what it replaced,
        // which ends at no aborter.
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Nq::aborter::current(), nullptr);
}

TEST(AborterScope, EachThreadHasItsOwn)
{
    Nq::aborter mine, theirs;
    Nq::aborterScope scope(mine);
    // Starts as non-null, so a null afterwards can only come from the new thread, which does not
    // inherit the aborter of its creator.
    Nq::aborter* seen = &mine;
    std::thread([&] {
        seen = Nq::aborter::current();
        Nq::aborterScope other(theirs);
        theirs.signal();
        EXPECT_TRUE(Nq::isAborted());
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(Nq::aborter::current(), &mine);
    EXPECT_FALSE(Nq::isAborted());
}

TEST(RunWithAborter, InstallsItAndRestoresAfterReturnAndException)
{
    Nq::aborter outer, a;
    Nq::aborterScope scope(outer);
    // The forms differ in what the function sees: a reference or pointer installs that aborter, a
    // null pointer hides the outer one, and leaving the argument out keeps the outer one current.
    Nq::runWithAborter(a, [&] { EXPECT_EQ(Nq::aborter::current(), &a); });
    EXPECT_EQ(Nq::aborter::current(), &outer);

    EXPECT_THROW(Nq::runWithAborter(a,
                                    [&] {
                                        // Signalling from inside gets past the check on entry, so
                                        // it is the sleep that throws. The aborter is not reset
                                        // and stays signalled for the next call.
                                        a.signal();
                                        Nq::sleep(30);
                                    }),
                 Nq::user_abort);
    EXPECT_EQ(Nq::aborter::current(), &outer);
    // Now signalled: refused before the function runs.
    bool ran = false;
    EXPECT_THROW(Nq::runWithAborter(&a, [&] { ran = true; }), Nq::user_abort);
    EXPECT_FALSE(ran);

    Nq::runWithAborter(nullptr, [&] { EXPECT_EQ(Nq::aborter::current(), nullptr); });
    Nq::runWithAborter([&] { EXPECT_EQ(Nq::aborter::current(), &outer); });
    EXPECT_EQ(Nq::aborter::current(), &outer);
}

TEST(RunWithAborter, HandleFormWaitsOnADuplicate)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE seen = nullptr;
    Stopwatch watch;
    // Signals while the function sleeps (signalled before, the function would not run at all).
    std::thread signaller([event, running] {
        // Waiting for running guarantees that the function has been entered; the extra 50 ms let
        // it reach its sleep.
        WaitForSingleObject(running, 20000);
        Sleep(50);
        SetEvent(event);
    });
    EXPECT_THROW(Nq::runWithAborter(event,
                                    [&] {
                                        seen = Nq::aborter::currentHandle();
                                        SetEvent(running);
                                        Nq::sleep(30);
                                    }),
                 Nq::user_abort);
    signaller.join();
    CloseHandle(running);
    EXPECT_LT(watch.seconds(), 10.0);
    EXPECT_NE(seen, nullptr);
    EXPECT_NE(seen, event);
    DWORD flags = 0;
    // Windows can reuse the value of a closed handle, so do not open handles between the call and
    // this check.
    EXPECT_FALSE(GetHandleInformation(seen, &flags));  // the duplicate is closed
    EXPECT_TRUE(GetHandleInformation(event, &flags));
    EXPECT_EQ(Nq::aborter::current(), nullptr);
    CloseHandle(event);

    // A handle value that cannot be used is reported as bug_check, which keeps it apart from an
    // abort.
    EXPECT_THROW(Nq::runWithAborter(reinterpret_cast<HANDLE>(0x7ffffff0), [] {}), Nq::bug_check);
}

TEST(RunWithAborter, EmptyFunctionIsABadCall)
{
    Nq::aborter a;
    // The exception of the empty function reaches the caller, and the aborter installed for the
    // call is removed again, as the last check shows.
    EXPECT_THROW(Nq::runWithAborter(a, std::function<void()>()), std::bad_function_call);
    EXPECT_THROW(Nq::runWithAborter(std::function<void()>()), std::bad_function_call);
    EXPECT_EQ(Nq::aborter::current(), nullptr);
}

// Signalled by a thread body to say where it is.
class Flag {
public:
    void set() { event_.signal(); }
    // Returns false if the time runs out, so tests assert on it instead of hanging.
    bool waitSet(double seconds = 30) { return event_.impl().wait(seconds); }
    bool isSet() const { return event_.isSignalled(); }

private:
    Nq::waitable event_;
};

TEST(ThreadEx, RunsItsFunctionWithItsOwnAborterCurrent)
{
    Nq::threadEx t;
    Nq::aborter* seen = nullptr;
    bool current = false;
    t.start([&] {
        seen = Nq::aborter::current();
        current = t.isCurrent();
    });
    // Holds even if the short function has already returned: a run counts as running until it is
    // joined or detached, while hasEnded() tells whether the function is done.
    EXPECT_TRUE(t.isRunning());
    t.join();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.handle(), nullptr);
    EXPECT_TRUE(t.hasEnded());
    EXPECT_EQ(seen, &t.stopSignal());
    EXPECT_TRUE(current);
    EXPECT_FALSE(t.isCurrent());
    t.join();  // idle: returns at once
}

TEST(ThreadEx, StartingAgainStopsAndJoinsThePreviousRun)
{
    Nq::threadEx t;
    Flag waiting;
    std::atomic<bool> firstAborted{false};
    t.start([&] {
        waiting.set();
        try {
            Nq::sleep(60);
        } catch (const Nq::user_abort&) {
            firstAborted = true;
            throw;
        }
    });
    ASSERT_TRUE(waiting.waitSet());
    bool secondSawAbort = true;
    Stopwatch watch;
    // start() signals the first run, waits for it and clears the stop signal before the new run.
    // Without the clearing, the second function would see an abort. secondSawAbort begins as true,
    // so only the second run can make it false.
    t.start([&] { secondSawAbort = Nq::isAborted(); });
    EXPECT_LT(watch.seconds(), 10.0);
    EXPECT_TRUE(firstAborted.load());
    t.join();
    EXPECT_FALSE(secondSawAbort);
}

TEST(ThreadEx, ThrowingBodyEndsQuietly)
{
    Nq::threadEx t;
    int runs = 0;
    for (int i = 0; i < 3; ++i) {
        t.start([&] {
            ++runs;
            throw std::runtime_error("thrown by the body");
        });
        t.join();
    }
    t.start(std::function<void()>());  // empty: std::bad_function_call, dropped too
    t.join();
    // Only the three throwing bodies count; the empty function never reaches the increment.
    EXPECT_EQ(runs, 3);
}

TEST(ThreadEx, DestroyedWhileWaitingStopsTheRunAndFreesTheFunction)
{
    auto token = std::make_shared<int>(0);
    Flag waiting;
    Stopwatch watch;
    {
        Nq::threadEx t;
        t.start([token, &waiting] {
            waiting.set();
            Nq::sleep(60);
        });
        ASSERT_TRUE(waiting.waitSet());
        // One reference is held here and one by the function stored for the run. Falling back to 1
        // after the scope proves that the stored function was destroyed.
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_LT(watch.seconds(), 10.0);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(ThreadEx, StoppedRightAfterStartStillFreesTheFunction)
{
    // The stop may come before the run installs its aborter: the function is freed either way.
    auto token = std::make_shared<int>(0);
    Nq::threadEx t;
    // Repeated because the race between start and stop can go either way on each run.
    for (int i = 0; i < 40; ++i) {
        t.start([token] {});
        t.stopSignal().signal();
        t.join();
        ASSERT_EQ(token.use_count(), 1) << "run " << i;
    }
}

TEST(ThreadEx, NamesTheThread)
{
    Nq::threadEx t("worker \xC3\xBC");
    // The name is UTF-8: the bytes C3 BC are U+00FC, which Windows returns below as one UTF-16
    // unit.
    EXPECT_EQ(t.name(), "worker \xC3\xBC");
    std::wstring name;
    bool read = false;
    t.start([&] { read = ReadThreadDescription(GetCurrentThread(), name); });
    t.join();
    if (!read)
        GTEST_SKIP() << "no GetThreadDescription";
    EXPECT_EQ(name, L"worker \u00FC");

    Nq::setCurrentThreadName("test thread");
    ASSERT_TRUE(ReadThreadDescription(GetCurrentThread(), name));
    EXPECT_EQ(name, L"test thread");
    Nq::setThreadDescription(Nq::currentThread(), L"");
}

TEST(ThreadEx, StartsAtTheGivenPriority)
{
    struct Case {
        Nq::threadPriority priority;
        int windows;
    };
    for (const Case& c : {Case{Nq::threadPriority::normal, THREAD_PRIORITY_NORMAL},
                          Case{Nq::threadPriority::high, THREAD_PRIORITY_HIGHEST},
                          Case{Nq::threadPriority::lowest, THREAD_PRIORITY_LOWEST}}) {
        Nq::threadEx t;
        int seen = -99;
        Flag read;
        t.start(c.priority, [&] {
            // The enum uses the Windows numbers, so the cast value can be compared directly, for
            // example high with THREAD_PRIORITY_HIGHEST, both 2.
            seen = static_cast<int>(Nq::currentThreadPriority());
            read.set();
        });
        ASSERT_TRUE(read.waitSet());  // before join, which raises the thread to this one's priority
        t.join();
        EXPECT_EQ(seen, c.windows);
    }
    EXPECT_EQ(static_cast<int>(Nq::threadPriority::normal), 0);
    EXPECT_EQ(static_cast<int>(Nq::threadPriority::high), 2);
}

TEST(Thread, JoinRaisesTheThreadToTheCallersPriority)
{
    Nq::threadEx t;
    Flag waiting;
    t.start(Nq::threadPriority::lowest, [&] {
        waiting.set();
        Nq::sleep(60);
    });
    ASSERT_TRUE(waiting.waitSet());
    Nq::threadPriorityScope scope(Nq::threadPriority::belowNormal);
    // The run is at lowest (-2) and the caller at below normal (-1), so the run goes up to -1. In
    // the inner scope the caller is at -2 and the run stays at -1.
    t.raisePriorityToCaller();
    EXPECT_EQ(GetThreadPriority(t.handle()), THREAD_PRIORITY_BELOW_NORMAL);
    {
        Nq::threadPriorityScope lower(Nq::threadPriority::lowest);
        t.raisePriorityToCaller();  // never lowers
        EXPECT_EQ(GetThreadPriority(t.handle()), THREAD_PRIORITY_BELOW_NORMAL);
    }
    // Ends the 60 second sleep, so that the join returns soon.
    t.stopSignal().signal();
    t.join();
}

TEST(ThreadPriorityScope, RestoresThePriority)
{
    const Nq::threadPriority before = Nq::currentThreadPriority();
    {
        Nq::threadPriorityScope scope(Nq::threadPriority::lowest);
        EXPECT_EQ(Nq::currentThreadPriority(), Nq::threadPriority::lowest);
        {
            Nq::threadPriorityScope inner(Nq::threadPriority::belowNormal);
            EXPECT_EQ(Nq::currentThreadPriority(), Nq::threadPriority::belowNormal);
        }
        // The inner scope puts back the priority it found, lowest, and not the normal one.
        EXPECT_EQ(Nq::currentThreadPriority(), Nq::threadPriority::lowest);
    }
    EXPECT_EQ(Nq::currentThreadPriority(), before);
}

// A thread class of its own, with the plain argument.
class CountingThread : public Nq::thread {
public:
    // The join has to be here: by the time the base destructor runs, total is gone and run() is no
    // longer overridden, while the thread could still be using both.
    ~CountingThread() override { join(); }
    std::atomic<int> total{0};

protected:
    // The argument is a bare pointer to the caller's int, which must live until the run has read
    // it. The runs add 5 and 7, giving 12.
    void run(void* argument) override { total += *static_cast<int*>(argument); }
};

TEST(Thread, SubclassRunsWithItsArgument)
{
    CountingThread t;
    int five = 5, seven = 7;
    t.start(Nq::threadPriority::normal, &five);
    t.join();
    t.start(Nq::threadPriority::normal, &seven);
    t.join();
    EXPECT_EQ(t.total.load(), 12);

    Nq::thread plain;
    plain.start();
    plain.join();
}

TEST(Thread, DetachLeavesAnEndedRunIdle)
{
    Nq::threadEx t;
    t.start([] {});
    Stopwatch watch;
    // Waits for the end without joining, so that detach() meets a run that is over but not yet
    // collected.
    while (!t.hasEnded() && watch.seconds() < 10)
        Sleep(1);
    ASSERT_TRUE(t.hasEnded());
    t.detach();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.handle(), nullptr);
}

TEST(RunDetached, RunsTheFunctionOnAThreadOfItsOwn)
{
    Flag done;
    DWORD id = 0;
    Nq::runDetached([&] {
        id = GetCurrentThreadId();
        // There is nothing to join on a detached thread, so this flag is the only sign that id has
        // been written. It has to come after the assignment.
        done.set();
    });
    ASSERT_TRUE(done.waitSet());
    EXPECT_NE(id, GetCurrentThreadId());

    Flag high;
    int priority = -99;
    Nq::runDetached(Nq::threadPriority::high, [&] {
        priority = GetThreadPriority(GetCurrentThread());
        high.set();
    });
    ASSERT_TRUE(high.waitSet());
    EXPECT_EQ(priority, THREAD_PRIORITY_HIGHEST);
}

TEST(RunDetached, EmptyAndThrowingFunctionsEndQuietly)
{
    auto token = std::make_shared<int>(0);
    Nq::runDetached(std::function<void()>());
    Nq::runDetached([token] { throw std::runtime_error("thrown"); });
    Stopwatch watch;
    // Polls because the thread cannot be joined. The count drops from 2 to 1 when the thread frees
    // its function, even though that function threw.
    while (token.use_count() > 1 && watch.seconds() < 10)
        Sleep(5);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(QueueApc, RunsOnTheThreadWhenItWaitsAlertably)
{
    Flag ready;
    Nq::waitable release;
    DWORD ranOn = 0;
    int calls = 0;
    Nq::threadEx target;
    target.start([&] {
        ready.set();
        // An alertable wait returns after running queued calls, so the loop checks the count and
        // waits again. release is never signalled; it only gives the thread something to wait on.
        // calls needs no atomic, since the queued functions run on this same thread and the test
        // reads it after the join.
        while (calls < 2)
            WaitForSingleObjectEx(release.handle(), 10000, TRUE);
    });
    ASSERT_TRUE(ready.waitSet());
    HANDLE handle = target.handle();
    // Throws first on purpose: the two functions queued after it must still run.
    Nq::queueApc(handle, [&] { throw std::runtime_error("dropped"); });
    Nq::queueApc(handle, [&] {
        ranOn = GetCurrentThreadId();
        ++calls;
    });
    Nq::queueApc(handle, [&] { ++calls; });
    // Taken before the join, after which the thread object no longer has a handle.
    const DWORD targetId = GetThreadId(handle);
    target.join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ranOn, targetId);
}

TEST(QueueApc, FailureIsSilentAndFreesTheFunction)
{
    auto token = std::make_shared<int>(0);
    // A null handle makes the queueing fail. The caller gets no exception, and the captured token
    // is released by the time the call returns.
    Nq::queueApc(nullptr, [token] {});
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RunAbortable, WithoutAborterTheSwitchStaysOff)
{
    int calls = 0;
    // The function gets the switch by reference, so it can watch for a change while it runs.
    Nq::runAbortable([&](const bool& killed) {
        ++calls;
        Nq::sleepPlain(0.1);
        EXPECT_FALSE(killed);
    });
    EXPECT_EQ(calls, 1);
}

// Polls the switch for up to 20 s; whether it turned on.
bool PollSwitch(const bool& killed)
{
    Stopwatch watch;
    // The switch is a plain bool that is set from outside while this loop runs, so each pass loads
    // it atomically to notice the change.
    while (!__atomic_load_n(&killed, __ATOMIC_ACQUIRE) && watch.seconds() < 20)
        Sleep(2);
    return killed;
}

TEST(RunAbortable, AbortBeforeOrDuringTheCallTurnsTheSwitchOnAndThrows)
{
    for (DWORD delay : {0u, 100u}) {
        Nq::aborter a;
        Nq::aborterScope scope(a);
        // The signal must come after the scope is in place, as a scope on a signalled aborter
        // throws. With delay 0 the abort is there before the call, with 100 it arrives during it.
        if (delay == 0)
            a.signal();
        std::thread signaller([&] {
            Sleep(delay);
            a.signal();
        });
        bool sawSwitch = false;
        EXPECT_THROW(Nq::runAbortable([&](const bool& killed) { sawSwitch = PollSwitch(killed); }), Nq::user_abort);
        signaller.join();
        // The function runs even when the abort came first; it sees the switch on, returns
        // normally, and only then is user_abort thrown.
        EXPECT_TRUE(sawSwitch) << delay;
    }
}

TEST(RunAbortable, AbortAfterTheCallChangesNothing)
{
    Nq::aborter a;
    Nq::aborterScope scope(a);
    bool sawSwitch = true;
    Nq::runAbortable([&](const bool& killed) { sawSwitch = killed; });
    a.signal();
    // Uses the plain sleep because the current aborter is signalled and Nq::sleep would throw
    // here.
    Nq::sleepPlain(0.1);
    EXPECT_FALSE(sawSwitch);
}

TEST(RunAbortable, ExceptionOfTheFunctionPassesOn)
{
    Nq::aborter a;
    Nq::aborterScope scope(a);
    EXPECT_THROW(Nq::runAbortable([](const bool&) { throw std::runtime_error("own"); }), std::runtime_error);
    a.signal();
    // Waits for the abort to arrive and then throws its own exception, which must win over
    // user_abort.
    EXPECT_THROW(Nq::runAbortable([](const bool& killed) {
        PollSwitch(killed);
        throw std::runtime_error("own");
    }),
                 std::runtime_error);
}

} // namespace
