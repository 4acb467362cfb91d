// Waitable events, the two acquiring waitables (a lock and a counting event), the library's plain lock,
// and the waits. Every wait here includes the calling thread's current aborter (nq/threads.h): once it is
// signalled the wait ends with Nq::user_abort.
//
// Times are seconds as doubles; a negative time means no limit (Nq::secondsToMs converts).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "nq/numbers.h"

namespace Nq {

class onLeaving;

// How a waitable takes a handle it is given.
enum class handleUse {
    adopt,     // owns it and closes it
    borrow,    // uses it; the giver keeps and closes it
    duplicate  // owns a duplicate (same access, not inheritable); Nq::bug_check when that fails
};

// One event handle and whether it is borrowed. A null event counts as signalled.
class waitableImpl {
public:
    // A new manual-reset event, not signalled. A failure leaves the event null.
    waitableImpl();
    waitableImpl(HANDLE handle, handleUse use);
    ~waitableImpl();
    waitableImpl(waitableImpl&& other) noexcept;
    waitableImpl& operator=(waitableImpl&& other) noexcept;
    waitableImpl(const waitableImpl&) = delete;
    waitableImpl& operator=(const waitableImpl&) = delete;

    HANDLE handle() const { return event_; }
    bool isBorrowed() const { return borrowed_; }

    bool isSignalled() const;
    // Waits for the event and the current aborter: true when the event is signalled, false when the time
    // ran out, Nq::user_abort when the aborter is; Nq::bug_check when the wait itself fails.
    bool waitMs(uint32_t ms) const;
    bool wait(double seconds) const;
    void waitForever() const;

    void signal() const;
    void reset() const;

private:
    HANDLE event_;
    bool borrowed_;
};

// An object with an event that a thread can wait for. A wait that finds the event signalled asks
// tryAcquire whether the waiter may have it; a plain waitable always says yes.
class waitable {
public:
    waitable() = default;
    waitable(HANDLE handle, handleUse use) : impl_(handle, use) {}
    virtual ~waitable() = default;
    waitable(const waitable&) = delete;
    waitable& operator=(const waitable&) = delete;

    virtual bool tryAcquire() { return true; }

    const waitableImpl& impl() const { return impl_; }
    HANDLE handle() const { return impl_.handle(); }
    bool isSignalled() const { return impl_.isSignalled(); }
    void signal() const { impl_.signal(); }
    void reset() const { impl_.reset(); }

    // Calls callback on the timer thread whenever that thread finds this object's event signalled, until
    // the last holder lets the result go. The callback must not be empty (Nq::invalid_input) and should
    // not throw (what it throws is dropped). With callUnderLock it runs under the service's lock, so that
    // a removal that has returned excludes later calls; it may register and release, but must not wait
    // for anything that needs that lock. Once the module unloads nothing is registered and the result is
    // empty. (Defined with the service, in nq/timerservice.cpp.)
    std::shared_ptr<onLeaving> onSignalled(std::function<void()> callback, bool callUnderLock = false);


private:
    waitableImpl impl_;
};

// A lock that one waiter at a time takes by waiting for it; its event is set exactly while it is free.
class resourceLock : public waitable {
public:
    resourceLock();

    bool tryAcquire() override;
    void release();
    bool isFree() const;

    // The event follows the lock; it is not set or reset from outside.
    void signal() const = delete;
    void reset() const = delete;

private:
    bool isFree_;
};

// A count whose event is set exactly while the count is above 0. A wait that finds it set takes one
// from the count when consume is set. Starts at 0, not consuming.
class countingEvent : public waitable {
public:
    countingEvent();

    void increment();
    int32_t incrementAndGet();
    // Lowers a count that is not 0; whether it did.
    bool tryDecrement();
    // Lowers a count above 0; the count afterwards.
    int32_t decrementAndGet();
    int32_t get() const;
    void set(int32_t count);
    void setConsume(bool consume);
    bool tryAcquire() override;

    void signal() const = delete;
    void reset() const = delete;

private:
    // Under the state lock.
    void setCountLocked(int32_t count);

    bool consume_;
    int32_t count_;
};

// The library's plain lock: a critical section, so a thread may take it again.
class mutex {
public:
    mutex() { InitializeCriticalSection(&section_); }
    ~mutex() { DeleteCriticalSection(&section_); }
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }
    bool tryLock() { return TryEnterCriticalSection(&section_) != 0; }

private:
    CRITICAL_SECTION section_;
};

// Holds a mutex locked until it ends (or until unlock).
class mutexGuard {
public:
    explicit mutexGuard(mutex& m) : mutex_(&m) { m.lock(); }
    ~mutexGuard() { unlock(); }
    mutexGuard(const mutexGuard&) = delete;
    mutexGuard& operator=(const mutexGuard&) = delete;

    void unlock()
    {
        if (mutex_) {
            mutex_->unlock();
            mutex_ = nullptr;
        }
    }

private:
    mutex* mutex_;
};

// Calls its function once when it is destroyed, that is when the last std::shared_ptr holder lets go;
// what the function throws is dropped. Made with std::make_shared.
class onLeaving {
public:
    explicit onLeaving(std::function<void()> function) : function_(std::move(function)) {}
    ~onLeaving();
    onLeaving(const onLeaving&) = delete;
    onLeaving& operator=(const onLeaving&) = delete;

private:
    std::function<void()> function_;
};

// The most handles one wait takes.
constexpr size_t maxWaitHandles = MAXIMUM_WAIT_OBJECTS;

// Waits until one of the waitables is signalled and acquired: its position in the list, or npos when
// the time ran out or the wait failed. Several signalled at once: the first in list order. The current
// aborter takes part (Nq::user_abort); with no waitables and no aborter this sleeps the time.
// More handles than one wait takes (the aborter counts) throw Nq::invalid_input.
size_t waitAny(waitable* const* waitables, size_t count, double seconds);
size_t waitAny(std::initializer_list<waitable*> waitables, double seconds);
// One wait for any of the handles: the index of the signalled one, or npos on time-out or failure.
// No aborter; more than maxWaitHandles throw Nq::invalid_input.
size_t waitAnyHandle(const HANDLE* handles, size_t count, double seconds);

// waitAny over one waitable: true when it was signalled and acquired, false when the time ran out.
bool wait(waitable& w, double seconds);
// The same without a time limit; Nq::bug_check when the wait fails.
void waitForever(waitable& w);

// Waits for the current aborter itself, which is taken out meanwhile: true when it was signalled within
// the time, false when the time ran out. Without an aborter it sleeps the whole time and returns true.
bool waitForAbort(double seconds);
// Sleeps, ending early with Nq::user_abort when the current aborter is signalled.
void sleep(double seconds);
// Sleeps, whatever the aborter.
void sleepPlain(double seconds);
// sleep(0.001).
void yield();

} // namespace Nq
