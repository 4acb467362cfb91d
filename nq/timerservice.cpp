#include "nq/timerservice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <list>
#include <vector>

#include "nq/errors.h"
#include "nq/threads.h"

namespace Nq {

namespace {

struct nqtimer_t {
    std::function<void()> callback;
    double interval;
    uint64_t ticks;  // counted since registration; written by the timer thread alone
    double start;    // the service clock at registration
    std::atomic<bool> enabled;
    bool callUnderLock;
};

struct condition_t {
    condition_t(HANDLE registered, std::function<void()> function, bool underLock)
        : callback(std::move(function)), event(registered, handleUse::duplicate), enabled(true),
          callUnderLock(underLock)
    {
    }

    std::function<void()> callback;
    waitable event;  // a duplicate of the registered waitable's event
    std::atomic<bool> enabled;
    bool callUnderLock;
};

// Set once when the module unloads. Constant-initialised and never destroyed, so that a handle released
// after the service is gone still reads it.
std::atomic<bool> g_stopping{false};

// Conditions per wait when there are too many for one: room is left for wake and the aborter.
constexpr size_t conditionGroup = maxWaitHandles - 2;
// How long the thread waits on the first group before it looks at the others again.
constexpr double groupSlice = 0.05;

void callDropping(const std::function<void()>& callback)
{
    try {
        callback();
    } catch (...) {
    }
}

class timerService {
public:
    timerService() = default;
    ~timerService();
    timerService(const timerService&) = delete;
    timerService& operator=(const timerService&) = delete;

    std::shared_ptr<onLeaving> add(std::shared_ptr<nqtimer_t> timer);
    std::shared_ptr<onLeaving> add(std::shared_ptr<condition_t> condition);

private:
    template <class Record>
    std::shared_ptr<onLeaving> add(std::list<std::shared_ptr<Record>>& list, const std::shared_ptr<Record>& record,
                                   double* start);
    template <class Record>
    void remove(std::list<std::shared_ptr<Record>>& list, typename std::list<std::shared_ptr<Record>>::iterator place);

    double clock() const { return static_cast<double>(GetTickCount64() - origin_) / 1000.0; }
    // With lock_ held: has the thread look at the lists again, starting it when it does not run. The
    // service clock afterwards.
    double wake();
    void body();
    void loop();
    void fire(nqtimer_t& timer, double due);
    void serve(const std::vector<std::shared_ptr<condition_t>>& conditions, double nearest);

    mutex lock_;
    std::list<std::shared_ptr<nqtimer_t>> timers_;
    std::list<std::shared_ptr<condition_t>> conditions_;
    waitable wake_;
    bool started_ = false;
    threadEx thread_;
    uint64_t origin_ = 0;
};

// Built after the waitables' state lock and the current-aborter slot, destroyed before them.
__attribute__((init_priority(103))) timerService g_service;

timerService::~timerService()
{
    g_stopping.store(true, std::memory_order_release);
    thread_.stopSignal().signal();
    // A thread whose body is over may be the one unloading the module (inside FreeLibraryAndExitThread):
    // it must not be waited for. Otherwise the join happens at a program's or the process's exit, where
    // the thread ends (or has been ended) and the wait returns.
    if (thread_.hasEnded() || thread_.isCurrent())
        thread_.detach();
    else
        thread_.join();
}

template <class Record>
std::shared_ptr<onLeaving> timerService::add(std::list<std::shared_ptr<Record>>& list,
                                             const std::shared_ptr<Record>& record, double* start)
{
    typename std::list<std::shared_ptr<Record>>::iterator place;
    {
        mutexGuard guard(lock_);
        list.push_back(record);
        place = std::prev(list.end());
        const double now = wake();
        if (start)
            *start = now;
    }
    try {
        return std::make_shared<onLeaving>([this, &list, record, place] { remove(list, place); });
    } catch (...) {
        remove(list, place);
        throw;
    }
}

std::shared_ptr<onLeaving> timerService::add(std::shared_ptr<nqtimer_t> timer)
{
    return add(timers_, timer, &timer->start);
}

std::shared_ptr<onLeaving> timerService::add(std::shared_ptr<condition_t> condition)
{
    return add(conditions_, condition, nullptr);
}

template <class Record>
void timerService::remove(std::list<std::shared_ptr<Record>>& list,
                          typename std::list<std::shared_ptr<Record>>::iterator place)
{
    if (g_stopping.load(std::memory_order_acquire))
        return;
    mutexGuard guard(lock_);
    (*place)->enabled = false;
    list.erase(place);
    if (timers_.empty() && conditions_.empty())
        wake_.signal();
}

double timerService::wake()
{
    if (started_) {
        wake_.signal();
        return clock();
    }
    started_ = true;
    origin_ = GetTickCount64();
    // A previous run that ended on its own is collected here; one whose body is over needs no wait.
    if (thread_.hasEnded())
        thread_.detach();
    thread_.start(threadPriority::normal, [this] { body(); });
    return 0.0;
}

void timerService::body()
{
    try {
        setCurrentThreadName("timer thread");
        loop();
    } catch (...) {
        // Nq::user_abort at unload. Anything else ends this run, and the next registration starts
        // another.
        if (!g_stopping.load(std::memory_order_acquire)) {
            mutexGuard guard(lock_);
            started_ = false;
        }
    }
}

void timerService::loop()
{
    bool previousIdle = false;
    std::vector<std::shared_ptr<condition_t>> conditions;
    for (;;) {
        std::shared_ptr<nqtimer_t> dueTimer;
        double due = 0;
        double nearest = -1;  // none
        {
            mutexGuard guard(lock_);
            wake_.reset();
            const bool idle = timers_.empty() && conditions_.empty();
            if (idle && previousIdle) {
                started_ = false;
                return;
            }
            previousIdle = idle;
            const double now = clock();
            for (const std::shared_ptr<nqtimer_t>& timer : timers_) {
                const double until = static_cast<double>(timer->ticks + 1) * timer->interval - (now - timer->start);
                if (until <= 0) {
                    dueTimer = timer;
                    due = until;
                    break;
                }
                if (nearest < 0 || until < nearest)
                    nearest = until;
            }
            if (dueTimer && dueTimer->callUnderLock) {
                fire(*dueTimer, due);
                continue;
            }
            if (!dueTimer)
                conditions.assign(conditions_.begin(), conditions_.end());
        }
        if (dueTimer) {
            fire(*dueTimer, due);
            continue;
        }
        // A wait rounded down to 0 ms would only spin until the next clock step.
        if (nearest >= 0)
            nearest = std::max(nearest, 0.001);
        if (!conditions.empty())
            serve(conditions, nearest);
        else if (wait(wake_, nearest >= 0 ? nearest : 1.0))
            previousIdle = false;
        conditions.clear();
    }
}

void timerService::fire(nqtimer_t& timer, double due)
{
    const uint64_t owed = static_cast<uint64_t>(std::floor(-due / timer.interval)) + 1;
    for (uint64_t call = 0; call < std::min<uint64_t>(owed, 2); ++call) {
        if (timer.enabled)
            callDropping(timer.callback);
    }
    timer.ticks += owed;
}

void timerService::serve(const std::vector<std::shared_ptr<condition_t>>& conditions, double nearest)
{
    std::vector<waitable*> list;
    list.reserve(conditions.size() + 1);
    for (const std::shared_ptr<condition_t>& condition : conditions)
        list.push_back(&condition->event);

    size_t index = npos;
    if (list.size() <= conditionGroup) {
        list.push_back(&wake_);
        const size_t r = waitAny(list.data(), list.size(), nearest);
        if (r < conditions.size())
            index = r;
    } else {
        // More than one wait holds: every group in list order without waiting, then the first group with
        // wake for a short slice.
        for (size_t first = 0; first < conditions.size() && index == npos; first += conditionGroup) {
            const size_t r = waitAny(list.data() + first, std::min(conditionGroup, conditions.size() - first), 0);
            if (r != npos)
                index = first + r;
        }
        if (index == npos) {
            list.resize(conditionGroup);
            list.push_back(&wake_);
            const size_t r = waitAny(list.data(), list.size(), nearest < 0 ? groupSlice : std::min(nearest, groupSlice));
            if (r < conditionGroup)
                index = r;
        }
    }
    if (index == npos)
        return;

    condition_t& condition = *conditions[index];
    bool callLater = false;
    {
        mutexGuard guard(lock_);
        if (condition.enabled) {
            if (condition.callUnderLock)
                callDropping(condition.callback);
            else
                callLater = true;
        }
    }
    if (callLater)
        callDropping(condition.callback);
}

} // namespace

std::shared_ptr<onLeaving> addTimer(double interval, std::function<void()> callback, bool callUnderLock)
{
    if (!(interval > 0) || !callback)
        throwDefault<invalid_input>();
    if (g_stopping.load(std::memory_order_acquire))
        return nullptr;
    std::shared_ptr<nqtimer_t> timer = std::make_shared<nqtimer_t>();
    timer->callback = std::move(callback);
    timer->interval = interval;
    timer->ticks = 0;
    timer->start = 0;
    timer->enabled = true;
    timer->callUnderLock = callUnderLock;
    return g_service.add(std::move(timer));
}

std::shared_ptr<onLeaving> waitable::onSignalled(std::function<void()> callback, bool callUnderLock)
{
    if (!callback)
        throwDefault<invalid_input>();
    if (g_stopping.load(std::memory_order_acquire))
        return nullptr;
    return g_service.add(std::make_shared<condition_t>(handle(), std::move(callback), callUnderLock));
}

} // namespace Nq
