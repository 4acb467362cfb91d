#include "nq/threadpool.h"

#include <utility>

#include "nq/errors.h"

namespace Nq {

threadPool::threadPool(uint64_t maxWorkers, std::string name, threadPriority priority)
    : priority_(priority), idle_(0), maxWorkers_(maxWorkers), stopping_(false), aborting_(false),
      name_(std::move(name))
{
    if (maxWorkers == 0)
        throwDefault<invalid_input>();
}

threadPool::~threadPool()
{
    stop(false);
}

void threadPool::post(std::function<void()> job)
{
    std::vector<std::function<void()>> jobs;
    jobs.push_back(std::move(job));
    enqueue(std::move(jobs), false);
}

bool threadPool::tryPost(std::function<void()> job)
{
    std::vector<std::function<void()>> jobs;
    jobs.push_back(std::move(job));
    return enqueue(std::move(jobs), true);
}

bool threadPool::enqueue(std::vector<std::function<void()>> jobs, bool check)
{
    mutexGuard guard(lock_);
    if (check) {
        const int64_t room = static_cast<int64_t>(maxWorkers_ + idle_) - static_cast<int64_t>(workers_.size()) -
                             static_cast<int64_t>(jobs_.size());
        if (room < static_cast<int64_t>(jobs.size()))
            return false;
    }
    for (std::function<void()>& job : jobs) {
        jobs_.push_back(std::move(job));
        if (jobs_.size() == 1)
            workAvailable_.signal();
        if (idle_ < jobs_.size() && workers_.size() < maxWorkers_) {
            // A new worker counts as idle from its start: it is about to take a job.
            ++idle_;
            workers_.emplace_back();
            try {
                workers_.back().start(priority_, [this] { workerLoop(); });
            } catch (...) {
                workers_.pop_back();
                --idle_;
                throw;
            }
        }
    }
    return true;
}

void threadPool::workerLoop()
{
    if (!name_.empty())
        setCurrentThreadName(name_);
    // Counted idle while waiting, and from its start. After a job a worker takes the next queued one
    // without waiting (the wait would return at once), unless a shutdown is under way: then the wait
    // lets its aborter end the worker.
    bool waited = true;
    for (;;) {
        std::function<void()> job;
        bool wait = false;
        {
            mutexGuard guard(lock_);
            if (waited)
                --idle_;
            if (jobs_.empty()) {
                if (stopping_)
                    return;
                wait = true;
            } else if (aborting_ && !waited) {
                wait = true;
            } else {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                if (jobs_.empty() && !stopping_)
                    workAvailable_.reset();
            }
            if (wait)
                ++idle_;
        }
        waited = wait;
        if (wait) {
            // The worker's own aborter takes part: a shutdown ends the wait with Nq::user_abort.
            waitForever(workAvailable_);
            continue;
        }
        try {
            job();
        } catch (...) {
        }
    }
}

void threadPool::stop(bool finishQueued)
{
    if (finishQueued) {
        {
            mutexGuard guard(lock_);
            stopping_ = true;
            workAvailable_.signal();
        }
        joinWorkers(false);
    } else {
        shutdown();
    }
    std::list<std::function<void()>> dropped;
    {
        mutexGuard guard(lock_);
        stopping_ = false;
        workAvailable_.reset();
        dropped.swap(jobs_);
    }
}

void threadPool::shutdown()
{
    joinWorkers(true);
}

void threadPool::joinWorkers(bool signal)
{
    std::list<threadEx> taken;
    {
        mutexGuard guard(lock_);
        taken.splice(taken.end(), workers_);
        aborting_ = signal;
    }
    if (signal) {
        for (threadEx& worker : taken)
            worker.stopSignal().signal();
    }
    for (threadEx& worker : taken)
        worker.join();
    taken.clear();
    mutexGuard guard(lock_);
    aborting_ = false;
    // Workers that ended while waiting, or before they began, were still counted.
    if (workers_.empty())
        idle_ = 0;
}

bool threadPool::isWorkerThread()
{
    mutexGuard guard(lock_);
    for (const threadEx& worker : workers_) {
        if (worker.isCurrent())
            return true;
    }
    return false;
}

} // namespace Nq
