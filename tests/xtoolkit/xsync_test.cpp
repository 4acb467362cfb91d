/*
 * Checks wrappers for Windows critical sections, mutexes and events, including use by other
 * threads and by a child process. A thread that owns a mutex or critical section can acquire it
 * again, so contention is probed from a second thread through OnOtherThread. Named objects get
 * fresh names from UniqueObjectName, which keeps concurrent runs from meeting in the same kernel
 * object. Result flags generally start with the value that would fail the check, so a probe that
 * did not run is noticed.
 */
#include "xtoolkit/xsync.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/common/xsync_fixture.h"

namespace {

// Borrows CreateUnique for its name only. The scratch mutex is closed on return, which frees the
// name, so the first object a test creates with it reports that it did not exist before.
std::wstring UniqueObjectName(const wchar_t* kind)
{
    XMutex scratch(nullptr);
    return std::wstring(scratch.CreateUnique((std::wstring(L"xsync-test-") + kind + L"-").c_str()));
}

// Runs fn on another thread and waits for it.
template <typename Fn>
void OnOtherThread(Fn fn)
{
    std::thread thread(fn);
    // Joining before returning lets fn capture the caller's locals by reference and makes its
    // writes visible to the checks that follow.
    thread.join();
}

TEST(XCriticalSection, GuardHoldsTheSectionForItsScope)
{
    for (DWORD spin : {0u, 4000u}) {
        XCriticalSection section(spin);
        bool otherGot = true;
        {
            XCriticalSectionLock lock(section);
            OnOtherThread([&] { otherGot = section.TryEnter(); });
            EXPECT_FALSE(otherGot) << "spin " << spin;
        }
        OnOtherThread([&] {
            // The thread that entered must also leave, as a critical section belongs to its
            // thread. Hence the Leave inside the lambda.
            otherGot = section.TryEnter();
            if (otherGot)
                section.Leave();
        });
        EXPECT_TRUE(otherGot) << "spin " << spin;
    }
}

TEST(XMutex, NamedMutexOpenedTwiceIsOneMutex)
{
    const std::wstring name = UniqueObjectName(L"named");
    XMutex first(name.c_str());
    XMutex second(name.c_str());
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    EXPECT_FALSE(first.Existed());
    EXPECT_TRUE(second.Existed());
    // Two handles with different values refer to one kernel mutex, which the lock attempts below
    // confirm.
    EXPECT_NE(first.GetHandle(), second.GetHandle());

    ASSERT_TRUE(first.Lock());
    bool otherGot = true;
    OnOtherThread([&] { otherGot = second.TryLock(); });
    EXPECT_FALSE(otherGot);
    first.Unlock();
    EXPECT_FALSE(first.IsLocked());
    // The third wrapper lives inside the lambda, so its destructor gives the mutex back on the
    // thread that acquired it.
    OnOtherThread([&] {
        XMutex third(name.c_str());
        otherGot = third.TryLock();
    });
    EXPECT_TRUE(otherGot);
}

TEST(XMutex, UnnamedMutexNeverExisted)
{
    XMutex a(nullptr);
    XMutex b;
    EXPECT_TRUE(a.IsValid());
    EXPECT_FALSE(a.Existed());
    EXPECT_FALSE(b.Existed());
    EXPECT_NE(a.GetHandle(), b.GetHandle());
}

TEST(XMutex, CreateUniqueGivesPrefixAndThirtyTwoDigits)
{
    XMutex mutex(nullptr);
    const XString name = mutex.CreateUnique(L"pre-");
    // Four characters of prefix and 32 digits make 36.
    ASSERT_EQ(36, name.GetCharCount());
    EXPECT_TRUE(name.StartsWith(L"pre-"));
    EXPECT_TRUE(mutex.IsValid());
    EXPECT_FALSE(mutex.Existed());
    // The name can be opened again only while the first wrapper still holds its handle.
    XMutex again(name);
    EXPECT_TRUE(again.Existed());
}

TEST(XMutex, FailedCreationLeavesAnInertWrapper)
{
    // A name with a backslash outside a namespace is refused by the system.
    XMutex mutex(L"no\\such\\namespace\\xsync");
    ASSERT_FALSE(mutex.IsValid());
    EXPECT_FALSE(mutex.Lock());
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_FALSE(mutex.LockTimeout(10));
    mutex.Unlock();
    EXPECT_FALSE(mutex.IsLocked());
    // A guard on an invalid mutex neither blocks nor throws, so code that may meet one must ask
    // IsLocked before relying on it.
    XMutexLock guard(mutex);
    EXPECT_FALSE(guard.IsLocked());
}

TEST(XMutex, AbandonedByAThreadCountsAsAcquired)
{
    const std::wstring name = UniqueObjectName(L"abandoned");
    XMutex mine(name.c_str());
    XMutex left(name.c_str());
    // The wrapper outlives the thread, so its handle stays open and the mutex is abandoned by its
    // owner instead of being destroyed.
    OnOtherThread([&] { EXPECT_TRUE(left.Lock()); });  // never released: the thread ends owning it
    // Windows reports an abandoned mutex with a separate wait result but still passes ownership
    // on, and the wrapper must count that as a lock. The time limit keeps a failure from hanging
    // the run.
    EXPECT_TRUE(mine.LockTimeout(10000));
    EXPECT_TRUE(mine.IsLocked());
    mine.Unlock();
    EXPECT_FALSE(mine.IsLocked());

    XMutexLock guard(mine);
    EXPECT_TRUE(guard.IsLocked());
}

TEST(XMutex, CloseAndCreateReleaseWhatTheObjectHolds)
{
    const std::wstring name = UniqueObjectName(L"close");
    // This second handle keeps the kernel mutex alive through the three rounds. Without it,
    // closing the other handle would destroy the object, and acquisitions not given back would go
    // unnoticed.
    XMutex other(name.c_str());
    for (int way = 0; way < 3; ++way) {
        {
            XMutex held(name.c_str());
            ASSERT_TRUE(held.Lock());
            ASSERT_TRUE(held.Lock());  // twice: both acquisitions go back
            if (way == 0)
                held.Close();
            else if (way == 1)
                held.Create(nullptr);
            // way 2: the destructor
        }
        bool otherGot = false;
        OnOtherThread([&] {
            otherGot = other.TryLock();
            // The probe gives the mutex back on its own thread, otherwise it would end as the
            // owner and leave it abandoned for the next round.
            if (otherGot)
                other.Unlock();
        });
        EXPECT_TRUE(otherGot) << "way " << way;
    }
}

TEST(XMutex, UnlockGivesBackOneAcquisition)
{
    const std::wstring name = UniqueObjectName(L"recursive");
    XMutex mutex(name.c_str());
    ASSERT_TRUE(mutex.Lock());
    ASSERT_TRUE(mutex.TryLock());
    // Two acquisitions need two releases: after this one the count is 1 and other threads are
    // still refused.
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsLocked());
    bool otherGot = true;
    OnOtherThread([&] {
        XMutex other(name.c_str());
        otherGot = other.TryLock();
    });
    EXPECT_FALSE(otherGot);
    mutex.Unlock();
    EXPECT_FALSE(mutex.IsLocked());
    mutex.Unlock();  // nothing more to give back
    EXPECT_FALSE(mutex.IsLocked());
}

TEST(XMutex, MoveTakesTheHandleAndItsAcquisitions)
{
    const std::wstring name = UniqueObjectName(L"move");
    XMutex a(name.c_str());
    ASSERT_TRUE(a.Lock());
    const HANDLE handle = a.GetHandle();
    XMutex b(std::move(a));
    // The move empties the source and carries the acquisition count along, so closing the new
    // wrapper can release what was locked through the old one.
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(handle, b.GetHandle());
    EXPECT_TRUE(b.IsLocked());
    b.Close();
    bool otherGot = false;
    OnOtherThread([&] {
        XMutex other(name.c_str());
        otherGot = other.TryLock();
    });
    EXPECT_TRUE(otherGot);
}

TEST(XMutexLock, GuardsAcrossThreadsOnOneObject)
{
    XMutex mutex(nullptr);
    long counter = 0;
    std::thread threads[4];
    for (auto& thread : threads) {
        thread = std::thread([&] {
            for (int i = 0; i < 500; ++i) {
                XMutexLock lock(mutex);
                const long seen = counter;
                // Giving up the time slice between read and write makes a lost update likely if
                // the guard failed to exclude the other threads. With it, 4 threads of 500 rounds
                // must give 2000.
                Sleep(0);
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(2000, counter);
}

TEST(XMutex, HeldByAnotherProcessThenAbandonedOrReleased)
{
    for (const wchar_t* mode : {L"release", L"abandon"}) {
        const std::wstring name = UniqueObjectName(L"process");
        // The two events order the processes: the child signals ready once it holds the mutex and
        // waits for go before it lets the mutex go.
        XEvent ready(nullptr), go(nullptr);
        const std::wstring readyName(ready.CreateUnique(L"xsync-ready-"));
        const std::wstring goName(go.CreateUnique(L"xsync-go-"));
        const std::wstring program = SyncChildPath();
        // The quoted program path comes first because the child expects it as its first argument,
        // followed by the command and its operands.
        HANDLE child = StartProgram(program, L"\"" + program + L"\" hold-mutex " + name + L" " + readyName + L" " +
                                                 goName + L" " + mode);
        ASSERT_NE(nullptr, child);
        // Opening the mutex before this signal could create it here, and the Existed and TryLock
        // checks would then depend on timing.
        ASSERT_TRUE(ready.Wait(60000)) << mode;

        XMutex mutex(name.c_str());
        EXPECT_TRUE(mutex.Existed());
        EXPECT_FALSE(mutex.TryLock()) << mode;
        go.Set();
        // Both modes must end in an acquired mutex, whether the child released it or ended while
        // owning it.
        EXPECT_TRUE(mutex.LockTimeout(60000)) << mode;
        EXPECT_TRUE(mutex.IsLocked());
        EXPECT_EQ(0, FinishProgram(child)) << mode;
    }
}

TEST(XEvent, NamedAndUnnamed)
{
    const std::wstring name = UniqueObjectName(L"event");
    XEvent first(name.c_str());
    XEvent second(name.c_str());
    XEvent unnamed;
    ASSERT_TRUE(first.IsValid());
    EXPECT_FALSE(first.Existed());
    EXPECT_TRUE(second.Existed());
    EXPECT_FALSE(unnamed.Existed());

    // Both wrappers refer to one event, so a change made through either is seen through the other,
    // while the unnamed event stays unaffected.
    EXPECT_FALSE(second.IsSet());
    EXPECT_TRUE(first.Set());
    EXPECT_TRUE(second.IsSet());
    EXPECT_TRUE(second.Wait(0));
    EXPECT_TRUE(second.IsSet()) << "manual reset: a wait leaves it set";
    EXPECT_TRUE(second.Reset());
    EXPECT_FALSE(first.IsSet());
    EXPECT_FALSE(unnamed.IsSet());
}

TEST(XEvent, SetByAnotherProcess)
{
    const std::wstring name = UniqueObjectName(L"process-event");
    XEvent event(name.c_str());
    ASSERT_TRUE(event.IsValid());
    EXPECT_EQ(0, RunSyncChild(L"set-event " + name));
    // A wait of zero only polls, so the child must have set the event by the time RunSyncChild
    // returns.
    EXPECT_TRUE(event.Wait(0));
}

TEST(XEvent, SetByAnotherThreadWakesTheWaiter)
{
    XEvent event;
    // The copy has its own handle to the same event. As a wait does not reset it, the order in
    // which Set and Wait happen does not matter.
    XEvent copy(event);
    std::thread setter([&] { copy.Set(); });
    EXPECT_TRUE(event.Wait(60000));
    setter.join();
}

TEST(XEvent, Toggle)
{
    XEvent event;
    // Toggle returns the new state. An invalid event also returns false, so that result alone does
    // not tell a reset from a failure.
    EXPECT_TRUE(event.Toggle());
    EXPECT_TRUE(event.IsSet());
    EXPECT_FALSE(event.Toggle());
    EXPECT_FALSE(event.IsSet());

    XEvent none(L"no\\such\\namespace\\xsync");
    ASSERT_FALSE(none.IsValid());
    EXPECT_FALSE(none.Toggle());
    EXPECT_FALSE(none.Set());
    EXPECT_FALSE(none.IsSet());
    EXPECT_FALSE(none.Wait(0));
}

TEST(XEvent, WaitEither)
{
    // The result is the number of the event that was set, with the first winning when both are.
    // Zero means the time ran out, and -1 that the wait failed, as with an invalid event.
    struct Case {
        bool first, second;
        int expected;
    } cases[] = {{true, true, 1}, {true, false, 1}, {false, true, 2}, {false, false, 0}};
    for (const Case& c : cases) {
        XEvent first, second;
        if (c.first)
            first.Set();
        if (c.second)
            second.Set();
        EXPECT_EQ(c.expected, XEvent::WaitEither(first, second, 0)) << c.first << c.second;
    }
    XEvent valid, none(L"no\\such\\namespace\\xsync");
    EXPECT_EQ(-1, XEvent::WaitEither(valid, none, 0));
}

TEST(XEvent, CopiesOwnHandlesOfTheirOwn)
{
    XEvent original;
    XEvent copy(original);
    ASSERT_TRUE(copy.IsValid());
    EXPECT_NE(original.GetHandle(), copy.GetHandle());
    EXPECT_TRUE(copy.Existed());
    XEvent assigned;
    assigned = original;
    EXPECT_NE(original.GetHandle(), assigned.GetHandle());
    // Closing the old handle before duplicating the source would leave nothing to duplicate here.
    assigned = assigned;
    ASSERT_TRUE(assigned.IsValid());

    // Closing one handle does not affect the event while others are open: a Set through the copy
    // is still seen through the assigned one.
    original.Close();
    EXPECT_TRUE(copy.Set());
    EXPECT_TRUE(assigned.IsSet());
}

TEST(XEvent, DuplicatingOrAttachingItsOwnHandleKeepsItValid)
{
    XEvent event;
    // The new handle must be made before the old one is closed, since both arguments of the
    // exchange are the same handle.
    ASSERT_TRUE(event.Duplicate(event.GetHandle()));
    ASSERT_TRUE(event.Set());
    EXPECT_TRUE(event.IsSet());

    const HANDLE handle = event.GetHandle();
    // Attaching the handle already held must not close it first, or the wrapper would keep a dead
    // value.
    event.Attach(handle);
    EXPECT_EQ(handle, event.GetHandle());
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Existed());
}

TEST(XEvent, DetachLeavesTheHandleOpen)
{
    HANDLE handle = nullptr;
    {
        XEvent event;
        // Detach hands ownership to the caller, so the destructor at the end of this block has
        // nothing to close. Attaching below gives the handle an owner again.
        handle = event.Detach();
        EXPECT_FALSE(event.IsValid());
    }
    ASSERT_NE(nullptr, handle);
    XEvent owner;
    owner.Attach(handle);
    EXPECT_TRUE(owner.Existed());
    EXPECT_TRUE(owner.Set());
    EXPECT_TRUE(owner.IsSet());
}

TEST(XEvent, DuplicateOfNothingClosesAndReportsFailure)
{
    XEvent event;
    // A failed duplication does not fall back to the previous event: the wrapper ends up invalid.
    EXPECT_FALSE(event.Duplicate(static_cast<HANDLE>(nullptr)));
    EXPECT_FALSE(event.IsValid());
}

}  // namespace
