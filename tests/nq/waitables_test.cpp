/*
 * Checks the waiting layer over Win32 events: who owns an event handle, waits on one or several
 * waitables, a lock and a counter built on them, sleeps, mutexes and a callback run at the last
 * release. Where a second party is needed, a thread signals or raises after a delay while the main
 * thread blocks and a stopwatch brackets the time. Lower bounds give away TickSlack, and upper
 * bounds lie far above the expected time so that a loaded machine still passes. An aborterScope
 * makes an aborter current, and waits under it throw user_abort once it is signalled, except those
 * that a test shows to ignore or report it.
 */
#include "nq/waitables.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "nq/errors.h"
#include "nq/threads.h"
#include "tests/common/stopwatch.h"

namespace {

// The call fails for a value that is no open handle of this process. Windows reuses handle values,
// so the answer counts only if nothing else was opened since the handle was closed.
bool IsOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

// The event is manual-reset: a successful check or wait leaves it signalled. The caller has to
// close it, unless a wrapper adopts it.
HANDLE NewEvent(bool signalled = false)
{
    return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
}

// Signals an aborter from another thread after a delay.
class DelayedSignal {
public:
    // The lambda keeps a reference to the waitable, so the waitable must be declared before this
    // object and outlive it.
    DelayedSignal(const Nq::waitable& w, DWORD ms) : thread_([&w, ms] {
        Sleep(ms);
        w.signal();
    })
    {
    }
    // Blocks until the signal has been sent. Without the join, destroying a joinable std::thread
    // would end the process.
    ~DelayedSignal() { thread_.join(); }

private:
    std::thread thread_;
};

// One way of handing over a handle, with what must hold during the wrapper's life (sameHandle,
// borrowed) and after it (givenStaysOpen).
struct HandleUseCase {
    Nq::handleUse use;
    bool sameHandle;
    bool givenStaysOpen;
    bool borrowed;
};

class WaitableImplForms : public ::testing::TestWithParam<HandleUseCase> {};

TEST_P(WaitableImplForms, OwnOrLeaveTheHandle)
{
    const HandleUseCase& c = GetParam();
    HANDLE given = NewEvent();
    HANDLE held = nullptr;
    {
        Nq::waitableImpl impl(given, c.use);
        held = impl.handle();
        EXPECT_EQ(held == given, c.sameHandle);
        EXPECT_EQ(impl.isBorrowed(), c.borrowed);
        // The signal goes in through the given handle and is read through the held one. For a
        // duplicate these are different values, so this shows that both refer to the same event.
        SetEvent(given);
        EXPECT_TRUE(impl.isSignalled());
    }
    EXPECT_EQ(IsOpen(given), c.givenStaysOpen);
    // Only the duplicate row gets here: the wrapper must close its own copy although the given
    // handle stays open.
    if (held != given) {
        EXPECT_FALSE(IsOpen(held));
    }
    // An adopted handle was closed with the wrapper; closing it again could hit an unrelated
    // handle that got the same value.
    if (c.givenStaysOpen)
        CloseHandle(given);
}

INSTANTIATE_TEST_SUITE_P(Uses, WaitableImplForms,
                         ::testing::Values(HandleUseCase{Nq::handleUse::adopt, true, false, false},
                                           HandleUseCase{Nq::handleUse::borrow, true, true, true},
                                           HandleUseCase{Nq::handleUse::duplicate, false, true, false}));

TEST(WaitableImpl, NewEventIsManualResetAndNotSignalled)
{
    Nq::waitableImpl impl;
    ASSERT_NE(impl.handle(), nullptr);
    EXPECT_FALSE(impl.isSignalled());
    impl.signal();
    EXPECT_TRUE(impl.isSignalled());
    // Asking twice shows that the check does not use up the signal, as it would with an auto-reset
    // event.
    EXPECT_TRUE(impl.isSignalled());
    impl.reset();
    EXPECT_FALSE(impl.isSignalled());
}

TEST(WaitableImpl, DuplicatingABadHandleIsABugCheck)
{
    EXPECT_THROW(Nq::waitableImpl(reinterpret_cast<HANDLE>(0x7ffffff0), Nq::handleUse::duplicate), Nq::bug_check);
}

TEST(WaitableImpl, MoveTakesTheHandleAlong)
{
    Nq::waitableImpl first;
    HANDLE handle = first.handle();
    // The source must let go of the handle. If both objects kept it, it would be closed twice.
    Nq::waitableImpl second(std::move(first));
    EXPECT_EQ(second.handle(), handle);
    EXPECT_EQ(first.handle(), nullptr);
    EXPECT_TRUE(IsOpen(handle));
}

// A wrapper without an event has nothing to wait for, so even an INFINITE wait returns true at
// once. The one-second bound tells this from sleeping out the 5 seconds.
TEST(WaitableImpl, NullEventCountsAsSignalled)
{
    Nq::waitableImpl impl(nullptr, Nq::handleUse::borrow);
    Stopwatch watch;
    EXPECT_TRUE(impl.wait(5.0));
    EXPECT_TRUE(impl.waitMs(INFINITE));
    EXPECT_LT(watch.seconds(), 1.0);
}

TEST(WaitableImpl, WaitTimesOutSignalsOrAborts)
{
    Nq::waitableImpl impl;
    Stopwatch watch;
    EXPECT_FALSE(impl.wait(0.2));
    EXPECT_GE(watch.seconds(), 0.2 - TickSlack);

    impl.signal();
    EXPECT_TRUE(impl.wait(0.0));
    impl.reset();

    // The order of declaration matters: on leaving, the delayed signal is joined first, then the
    // scope ends, then the aborter goes.
    Nq::aborter a;
    Nq::aborterScope scope(a);
    DelayedSignal abort(a, 100);
    watch.restart();
    EXPECT_THROW(impl.wait(10.0), Nq::user_abort);
    EXPECT_GE(watch.seconds(), 0.1 - TickSlack);
    // The aborter is still signalled from before, so this wait without a limit ends by itself; no
    // second signal is sent.
    EXPECT_THROW(impl.waitForever(), Nq::user_abort);
}

TEST(WaitableImpl, FailingWaitIsABugCheck)
{
    Nq::waitableImpl impl(reinterpret_cast<HANDLE>(0x7ffffff0), Nq::handleUse::borrow);
    // Even a wait of zero length must tell failure from time-out: false would mean "not signalled
    // yet", so an unusable handle throws instead.
    EXPECT_THROW(impl.wait(0.0), Nq::bug_check);
}

TEST(Wait, TimesOutAfterItsTime)
{
    Nq::waitable w;
    Stopwatch watch;
    EXPECT_FALSE(Nq::wait(w, 0.5));
    const double elapsed = watch.seconds();
    EXPECT_GE(elapsed, 0.5 - TickSlack);
    EXPECT_LT(elapsed, 5.0);
}

TEST(Wait, AbortedByTheCurrentAborter)
{
    Nq::waitable w;
    Nq::aborter a;
    Nq::aborterScope scope(a);
    DelayedSignal abort(a, 100);
    Stopwatch watch;
    EXPECT_THROW(Nq::wait(w, 10), Nq::user_abort);
    EXPECT_GE(watch.seconds(), 0.1 - TickSlack);
    EXPECT_LT(watch.seconds(), 5.0);
}

TEST(Wait, SignalledFromAnotherThread)
{
    Nq::waitable w;
    DelayedSignal signal(w, 50);
    Nq::waitForever(w);
    // A plain waitable stays signalled after a successful wait, so a second wait of zero length
    // succeeds as well.
    EXPECT_TRUE(Nq::wait(w, 0));
}

// The result is an index into the caller's list and does not depend on who signalled first: b was
// signalled before c, yet {c, b} gives 0, the place of c.
TEST(WaitAny, ReturnsTheFirstSignalledInListOrder)
{
    Nq::waitable a, b, c;
    b.signal();
    c.signal();
    EXPECT_EQ(Nq::waitAny({&a, &b, &c}, 1.0), 1u);
    EXPECT_EQ(Nq::waitAny({&c, &b}, 1.0), 0u);
    EXPECT_EQ(Nq::waitAny({&a}, 0.05), Nq::npos);
}

// A null list is accepted with a count of zero. The call still uses up its time, so a loop around
// it does not spin.
TEST(WaitAny, EmptyListSleepsThenReturnsNpos)
{
    Stopwatch watch;
    EXPECT_EQ(Nq::waitAny(nullptr, 0, 0.1), Nq::npos);
    EXPECT_GE(watch.seconds(), 0.1 - TickSlack);
}

TEST(WaitAny, RefusesMoreHandlesThanOneWaitTakes)
{
    std::vector<std::unique_ptr<Nq::waitable>> owned;
    std::vector<Nq::waitable*> list;
    for (size_t i = 0; i < Nq::maxWaitHandles + 1; ++i) {
        owned.emplace_back(new Nq::waitable());
        list.push_back(owned.back().get());
    }
    list.back()->signal();
    EXPECT_THROW(Nq::waitAny(list.data(), list.size(), 0), Nq::invalid_input);
    // This is the last place that still fits, so the full list must report the index
    // maxWaitHandles - 1.
    list[Nq::maxWaitHandles - 1]->signal();
    EXPECT_EQ(Nq::waitAny(list.data(), Nq::maxWaitHandles, 0), Nq::maxWaitHandles - 1);
    {
        // The current aborter takes one of the places.
        Nq::aborter a;
        Nq::aborterScope scope(a);
        EXPECT_THROW(Nq::waitAny(list.data(), Nq::maxWaitHandles, 0), Nq::invalid_input);
        // Starting one element later moves the signalled waitable from index maxWaitHandles - 1 to
        // maxWaitHandles - 2. The aborter's own place must not shift the result.
        EXPECT_EQ(Nq::waitAny(list.data() + 1, Nq::maxWaitHandles - 1, 0), Nq::maxWaitHandles - 2);
    }

    std::vector<HANDLE> handles;
    for (auto* w : list)
        handles.push_back(w->handle());
    EXPECT_THROW(Nq::waitAnyHandle(handles.data(), handles.size(), 0), Nq::invalid_input);
    EXPECT_EQ(Nq::waitAnyHandle(handles.data(), Nq::maxWaitHandles, 0), Nq::maxWaitHandles - 1);
}

// For raw handles a failed wait and a time-out give the same npos, unlike waitableImpl::wait,
// which throws on failure. A caller cannot tell the two apart by the result.
TEST(WaitAnyHandle, TimeOutAndFailureGiveNpos)
{
    HANDLE events[2] = {NewEvent(), NewEvent(true)};
    EXPECT_EQ(Nq::waitAnyHandle(events, 2, 0), 1u);
    EXPECT_EQ(Nq::waitAnyHandle(events, 1, 0.02), Nq::npos);
    HANDLE bad = reinterpret_cast<HANDLE>(0x7ffffff0);
    EXPECT_EQ(Nq::waitAnyHandle(&bad, 1, 0), Nq::npos);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

// Signalled for good, but never lets a waiter have it.
class Refuser : public Nq::waitable {
public:
    Refuser() { signal(); }
    // A wait asks this after its event woke it, and false sends it back to waiting. As the event
    // stays signalled, it wakes again straight away.
    bool tryAcquire() override
    {
        ++refusals;
        return false;
    }
    std::atomic<int> refusals{0};
};

TEST(WaitAny, DeadlineHoldsAcrossRefusedWakeUps)
{
    Refuser r;
    Stopwatch watch;
    EXPECT_FALSE(Nq::wait(r, 0.25));
    const double elapsed = watch.seconds();
    EXPECT_GE(elapsed, 0.25 - TickSlack);
    // A deadline that started again on each refusal would never come: the wake-ups never stop.
    EXPECT_LT(elapsed, 5.0);
    // More than one refusal proves that the wait tried again instead of giving up after the first.
    EXPECT_GT(r.refusals.load(), 1);
}

TEST(ResourceLock, OneOfTwoWaitersTakesItTheOtherAfterRelease)
{
    Nq::resourceLock lock;
    EXPECT_TRUE(lock.isSignalled());
    std::atomic<int> holders{0};
    std::atomic<int> done{0};
    // Neither waiter releases the lock itself. The time of -1 must mean no limit, because the
    // second waiter stays blocked until the main thread releases.
    auto waiter = [&] {
        Nq::waitable* list[1] = {&lock};
        EXPECT_EQ(Nq::waitAny(list, 1, -1), 0u);
        ++holders;
        ++done;
    };
    std::thread first(waiter), second(waiter);
    Stopwatch watch;
    // The loop is bounded, so a lock that is not granted leads to a failed check below and not to
    // an endless poll.
    while (done.load() < 1 && watch.seconds() < 10)
        Sleep(5);
    // Gives a second waiter, if it were wrongly let in, time to show up in the count.
    Sleep(100);
    EXPECT_EQ(done.load(), 1);
    EXPECT_FALSE(lock.isFree());
    EXPECT_FALSE(lock.isSignalled());
    // The lock was taken by another thread, so its release is not tied to the thread that acquired
    // it.
    lock.release();
    first.join();
    second.join();
    EXPECT_EQ(holders.load(), 2);
    EXPECT_FALSE(lock.isFree());
    lock.release();
    EXPECT_TRUE(lock.isFree());
    EXPECT_TRUE(lock.isSignalled());
}

TEST(ResourceLock, ExcludesUnderContention)
{
    Nq::resourceLock lock;
    // These are plain integers, protected by nothing but the lock. An overlap could show as a most
    // above 1 or as lost additions in the total of 1800.
    int inside = 0;
    int most = 0;
    long long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Nq::waitForever(lock);
                ++inside;
                if (inside > most)
                    most = inside;
                ++total;
                --inside;
                lock.release();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(total, 6 * 300);
}

// Without consuming, an acquire only asks whether the count is above zero, so two of them leave
// the count of 1 as it is.
TEST(CountingEvent, StartsAtZeroNotConsuming)
{
    Nq::countingEvent e;
    EXPECT_EQ(e.get(), 0);
    EXPECT_FALSE(e.isSignalled());
    EXPECT_FALSE(e.tryAcquire());
    e.increment();
    EXPECT_TRUE(e.tryAcquire());
    EXPECT_TRUE(e.tryAcquire());
    EXPECT_EQ(e.get(), 1);
}

// With consuming on, the wait takes the count from 2 to 1 and tryAcquire from 1 to 0; the next one
// is refused. With it off, three waits on a count of 2 all succeed and leave 2.
TEST(CountingEvent, ConsumingAcquiresTakeFromTheCount)
{
    Nq::countingEvent e;
    e.set(2);
    e.setConsume(true);
    EXPECT_TRUE(e.isSignalled());
    EXPECT_TRUE(Nq::wait(e, 0));
    EXPECT_TRUE(e.tryAcquire());
    EXPECT_FALSE(e.tryAcquire());
    EXPECT_EQ(e.get(), 0);
    EXPECT_FALSE(e.isSignalled());
    EXPECT_FALSE(Nq::wait(e, 0.02));

    e.setConsume(false);
    e.set(2);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Nq::wait(e, 0));
    EXPECT_EQ(e.get(), 2);
}

struct CountStep {
    const char* operation;
    int32_t result;  // what the operation returns (bools as 0/1)
    int32_t count;   // the count afterwards
};

// At zero both decrements leave the count alone. Below zero they differ: decrementAndGet stays at
// -3, while tryDecrement succeeds and goes to -4. The event is on only above zero, so raising -1
// to 0 does not signal it.
TEST(CountingEvent, EventFollowsTheCountAboveZero)
{
    Nq::countingEvent e;
    const CountStep steps[] = {
        {"incrementAndGet", 1, 1}, {"incrementAndGet", 2, 2}, {"decrementAndGet", 1, 1},
        {"tryDecrement", 1, 0},    {"tryDecrement", 0, 0},    {"decrementAndGet", 0, 0},
        {"set-1", 0, -1},          {"incrementAndGet", 0, 0}, {"incrementAndGet", 1, 1},
        {"set-3", 0, -3},          {"decrementAndGet", -3, -3}, {"tryDecrement", 1, -4},
        {"set5", 0, 5},            {"set0", 0, 0},
    };
    for (const CountStep& s : steps) {
        // A set step carries its value behind the first three letters: "set-3" gives -3. It
        // returns nothing, so its expected result is 0.
        const std::string op = s.operation;
        int32_t result = 0;
        if (op == "incrementAndGet")
            result = e.incrementAndGet();
        else if (op == "decrementAndGet")
            result = e.decrementAndGet();
        else if (op == "tryDecrement")
            result = e.tryDecrement() ? 1 : 0;
        else
            e.set(std::stoi(op.substr(3)));
        EXPECT_EQ(result, s.result) << op;
        EXPECT_EQ(e.get(), s.count) << op;
        EXPECT_EQ(e.isSignalled(), s.count > 0) << op << " with count " << s.count;
    }
}

TEST(CountingEvent, NegativeCountMakesWaitersWaitNotSpin)
{
    Nq::countingEvent e;
    e.set(-2);
    Stopwatch watch;
    EXPECT_FALSE(Nq::wait(e, 0.1));
    EXPECT_GE(watch.seconds(), 0.1 - TickSlack);
}

TEST(CountingEvent, WakesAWaiterWhenRaised)
{
    Nq::countingEvent e;
    e.setConsume(true);
    std::thread raiser([&] {
        Sleep(50);
        e.increment();
    });
    EXPECT_TRUE(Nq::wait(e, 10.0));
    // The wait itself took the one that was raised, so the count is back at zero.
    EXPECT_EQ(e.get(), 0);
    raiser.join();
}

TEST(Sleep, WithoutAborterSleepsTheTime)
{
    Stopwatch watch;
    Nq::sleep(0.3);
    EXPECT_GE(watch.seconds(), 0.3 - TickSlack);
    watch.restart();
    Nq::sleepPlain(0.1);
    EXPECT_GE(watch.seconds(), 0.1 - TickSlack);
    Nq::yield();
}

TEST(Sleep, SignalledAborterEndsIt)
{
    Nq::aborter a;
    Nq::aborterScope scope(a);
    DelayedSignal abort(a, 50);
    Stopwatch watch;
    EXPECT_THROW(Nq::sleep(30), Nq::user_abort);
    EXPECT_LT(watch.seconds(), 10.0);
    // The aborter stays signalled, so even a yield throws now, while without an aborter it simply
    // returns.
    EXPECT_THROW(Nq::yield(), Nq::user_abort);
    // sleepPlain ignores it.
    Nq::sleepPlain(0.01);
}

// With no current aborter the result is true after the full time, so true alone does not prove
// that an abort was asked for.
TEST(WaitForAbort, WithoutAborterSleepsAndReturnsTrue)
{
    Stopwatch watch;
    EXPECT_TRUE(Nq::waitForAbort(0.3));
    EXPECT_GE(watch.seconds(), 0.3 - TickSlack);
}

TEST(WaitForAbort, WaitsForTheAborterWithoutThrowing)
{
    Nq::aborter a;
    Nq::aborterScope scope(a);
    Stopwatch watch;
    EXPECT_FALSE(Nq::waitForAbort(0.1));
    EXPECT_GE(watch.seconds(), 0.1 - TickSlack);
    {
        // Leaving this block joins the signalling thread before the aborter is looked at again.
        DelayedSignal abort(a, 50);
        EXPECT_TRUE(Nq::waitForAbort(10));
    }
    EXPECT_EQ(Nq::aborter::current(), &a);
    EXPECT_TRUE(Nq::waitForAbort(0));
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads)
{
    Nq::mutex m;
    Nq::mutexGuard outer(m);
    {
        Nq::mutexGuard inner(m);
        EXPECT_TRUE(m.tryLock());
        // Balances the successful tryLock; a recursive mutex is free for others only after as many
        // unlocks as locks.
        m.unlock();
    }
    bool taken = true;
    std::thread other([&] { taken = m.tryLock(); });
    other.join();
    EXPECT_FALSE(taken);
    // Gives up the last hold while the guard lives on, so the guard's destructor must not unlock
    // again.
    outer.unlock();
    std::thread later([&] {
        // The thread that took the mutex has to unlock it, so this happens here and not after the
        // join.
        taken = m.tryLock();
        if (taken)
            m.unlock();
    });
    later.join();
    EXPECT_TRUE(taken);
}

TEST(Mutex, GuardsACounterUnderContention)
{
    Nq::mutex m;
    long long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                Nq::mutexGuard guard(m);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(OnLeaving, RunsOnceWhenTheLastHolderLetsGo)
{
    int calls = 0;
    auto first = std::make_shared<Nq::onLeaving>([&] { ++calls; });
    auto second = first;
    first.reset();
    EXPECT_EQ(calls, 0);
    second.reset();
    EXPECT_EQ(calls, 1);

    // An empty function and a throwing one are both fine.
    std::make_shared<Nq::onLeaving>(std::function<void()>());
    // The temporary pointer dies at the end of the statement, so the function runs inside a
    // destructor. An exception that left it would end the process.
    std::make_shared<Nq::onLeaving>([] { throw Nq::bug_check("bug check"); });
}

} // namespace
