/*
 * Wraps Win32 events as objects that threads wait for and then acquire. A wait has two steps: the
 * kernel reports an event as signalled, then tryAcquire decides whether this waiter gets the
 * object. Events created here are manual-reset, so one signal can wake several waiters, and
 * waitAny sends a refused one back to waiting. The lock and the counting event change their state
 * and their event together under g_stateLock, which keeps the two in step. waitAny puts the
 * current aborter first among its handles; waitAnyHandle and sleepPlain leave it out.
 */
#include "nq/waitables.h"

#include <utility>

#include "nq/errors.h"
#include "nq/threads.h"
#include "nq/time.h"

namespace Nq {

namespace {

// Guards the free flag of every resourceLock and the count of every countingEvent together with their
// events. Held for a few instructions, never while waiting. Built before the timer service.
__attribute__((init_priority(102))) mutex g_stateLock;

HANDLE duplicateOrThrow(HANDLE handle)
{
    HANDLE process = GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        throwDefault<bug_check>();
    return copy;
}

} // namespace

waitableImpl::waitableImpl() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), borrowed_(false)
{
}

waitableImpl::waitableImpl(HANDLE handle, handleUse use)
    : event_(use == handleUse::duplicate ? duplicateOrThrow(handle) : handle), borrowed_(use == handleUse::borrow)
{
}

waitableImpl::~waitableImpl()
{
    if (event_ && !borrowed_)
        CloseHandle(event_);
}

waitableImpl::waitableImpl(waitableImpl&& other) noexcept : event_(other.event_), borrowed_(other.borrowed_)
{
    // A null source closes nothing in its destructor, so the handle has one owner. Waiting on the
    // source through waitMs then returns true at once.
    other.event_ = nullptr;
    other.borrowed_ = false;
}

waitableImpl& waitableImpl::operator=(waitableImpl&& other) noexcept
{
    // The old handle goes to other together with its own borrowed flag, so other's destructor
    // closes it only if it was owned.
    std::swap(event_, other.event_);
    std::swap(borrowed_, other.borrowed_);
    return *this;
}

bool waitableImpl::isSignalled() const
{
    return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
}

bool waitableImpl::waitMs(uint32_t ms) const
{
    if (!event_)
        return true;
    HANDLE handles[2] = {event_, aborter::currentHandle()};
    // WaitForMultipleObjects refuses a handle listed twice, so a wait for the aborter's own event
    // lists it once and returns true instead of throwing. When both are signalled the lower index
    // wins: the event goes before the abort.
    const DWORD count = handles[1] && handles[1] != event_ ? 2 : 1;
    switch (WaitForMultipleObjects(count, handles, FALSE, ms)) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_OBJECT_0 + 1:
        throwDefault<user_abort>();
    case WAIT_TIMEOUT:
        return false;
    default:
        throwDefault<bug_check>();
    }
}

bool waitableImpl::wait(double seconds) const
{
    return waitMs(secondsToMs(seconds));
}

void waitableImpl::waitForever() const
{
    if (!waitMs(INFINITE))
        throwDefault<bug_check>();
}

void waitableImpl::signal() const
{
    SetEvent(event_);
}

void waitableImpl::reset() const
{
    ResetEvent(event_);
}

resourceLock::resourceLock() : isFree_(true)
{
    waitable::signal();
}

bool resourceLock::tryAcquire()
{
    // Several waiters can wake on one release; the flag, read under the lock, lets one through and
    // the others get false. A thread that already holds the lock is refused as well.
    mutexGuard guard(g_stateLock);
    if (!isFree_)
        return false;
    waitable::reset();
    isFree_ = false;
    return true;
}

void resourceLock::release()
{
    mutexGuard guard(g_stateLock);
    isFree_ = true;
    waitable::signal();
}

bool resourceLock::isFree() const
{
    mutexGuard guard(g_stateLock);
    return isFree_;
}

countingEvent::countingEvent() : consume_(false), count_(0)
{
}

void countingEvent::setCountLocked(int32_t count)
{
    // The event follows "above 0", so a count that went below 0 leaves it reset.
    const bool wasSet = count_ > 0;
    // Only crossing between 0 and 1 touches the event: 0 to 1 signals it, 1 to 2 leaves it set, 1
    // to 0 resets it.
    const bool nowSet = count > 0;
    if (nowSet && !wasSet)
        waitable::signal();
    else if (wasSet && !nowSet)
        waitable::reset();
    count_ = count;
}

void countingEvent::increment()
{
    incrementAndGet();
}

int32_t countingEvent::incrementAndGet()
{
    mutexGuard guard(g_stateLock);
    setCountLocked(count_ + 1);
    return count_;
}

bool countingEvent::tryDecrement()
{
    mutexGuard guard(g_stateLock);
    // Only 0 is refused. A count of -1, which set can store, becomes -2 here, while
    // decrementAndGet leaves it at -1.
    if (count_ == 0)
        return false;
    setCountLocked(count_ - 1);
    return true;
}

int32_t countingEvent::decrementAndGet()
{
    mutexGuard guard(g_stateLock);
    if (count_ > 0)
        setCountLocked(count_ - 1);
    return count_;
}

int32_t countingEvent::get() const
{
    mutexGuard guard(g_stateLock);
    return count_;
}

void countingEvent::set(int32_t count)
{
    mutexGuard guard(g_stateLock);
    setCountLocked(count);
}

void countingEvent::setConsume(bool consume)
{
    mutexGuard guard(g_stateLock);
    consume_ = consume;
}

bool countingEvent::tryAcquire()
{
    mutexGuard guard(g_stateLock);
    // Another waiter may have taken the last unit after this one saw the event set.
    if (count_ <= 0)
        return false;
    if (consume_)
        setCountLocked(count_ - 1);
    return true;
}

onLeaving::~onLeaving()
{
    if (!function_)
        return;
    try {
        function_();
    } catch (...) {
    }
}

size_t waitAnyHandle(const HANDLE* handles, size_t count, double seconds)
{
    if (count > maxWaitHandles)
        throwDefault<invalid_input>();
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, secondsToMs(seconds));
    // Results for abandoned mutexes start at 128, above the largest count of 64, so they also give
    // npos. A count of 0 makes the wait fail and ends here too.
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED || r - WAIT_OBJECT_0 >= count)
        return npos;
    return r - WAIT_OBJECT_0;
}

size_t waitAny(waitable* const* waitables, size_t count, double seconds)
{
    aborter* a = aborter::current();
    const size_t offset = a ? 1 : 0;
    const size_t n = count + offset;
    if (n == 0) {
        sleepPlain(seconds);
        return npos;
    }
    if (n > maxWaitHandles)
        throwDefault<invalid_input>();
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    // In slot 0 the aborter wins when it and a waitable are signalled together.
    if (a)
        handles[0] = a->handle();
    for (size_t i = 0; i < count; ++i)
        handles[offset + i] = waitables[i]->handle();

    // A waitable that another waiter acquired first sends this one back to waiting, with what is left of
    // the time, measured in fractions of a second.
    const bool limited = seconds >= 0;
    const uint64_t start = GetTickCount64();
    double left = seconds;
    for (;;) {
        const size_t r = waitAnyHandle(handles, n, left);
        if (r == npos)
            return npos;
        if (r < offset) {
            if (a->tryAcquire())
                throwDefault<user_abort>();
        } else if (waitables[r - offset]->tryAcquire()) {
            // With the aborter in slot 0, index 3 is position 2 of the caller's list.
            return r - offset;
        }
        // With 5 seconds given and 1500 ms gone, the next round waits 3.5 seconds. Without a
        // limit, left keeps its negative value.
        if (limited) {
            // A refused waitable can stay signalled: once the time is spent the wait is over.
            left = seconds - static_cast<double>(GetTickCount64() - start) / 1000.0;
            if (left <= 0)
                return npos;
        }
    }
}

size_t waitAny(std::initializer_list<waitable*> waitables, double seconds)
{
    return waitAny(waitables.begin(), waitables.size(), seconds);
}

bool wait(waitable& w, double seconds)
{
    waitable* list[1] = {&w};
    return waitAny(list, 1, seconds) == 0;
}

void waitForever(waitable& w)
{
    if (!wait(w, -1))
        throwDefault<bug_check>();
}

bool waitForAbort(double seconds)
{
    aborter* a = aborter::current();
    // The aborter is fetched before it is taken out. Left in place, it would also be the abort
    // source of its own wait, which would then throw instead of returning true.
    noAbortScope scope;
    if (!a) {
        sleep(seconds);
        return true;
    }
    return wait(*a, seconds);
}

void sleep(double seconds)
{
    waitAny(nullptr, 0, seconds);
}

void sleepPlain(double seconds)
{
    Sleep(secondsToMs(seconds));
}

void yield()
{
    sleep(0.001);
}

} // namespace Nq
