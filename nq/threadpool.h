// A pool of worker threads that run queued jobs in posting order, starting workers on demand up to a
// maximum. Each worker is an Nq::threadEx with its own aborter, current while it runs a job, so stopping
// the pool either lets the workers finish the queue or asks the running jobs to give up.
//
// Posting never blocks. What a job throws is dropped; the worker goes on with the next one. stop and
// shutdown must not be called from a worker of the same pool (isWorkerThread tells), nor while the module
// that holds the pool unloads (a worker that ends needs the loader lock).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "nq/threads.h"
#include "nq/waitables.h"

namespace Nq {

class threadPool {
public:
    // maxWorkers: the most workers that run at once (at least 1, else Nq::invalid_input); name: the
    // workers' thread name (UTF-8, empty for none); priority: the priority new workers start at.
    explicit threadPool(uint64_t maxWorkers, std::string name = std::string(),
                        threadPriority priority = threadPriority::normal);
    // stop(false): running jobs are asked to give up through their aborter, queued jobs are dropped.
    virtual ~threadPool();
    threadPool(const threadPool&) = delete;
    threadPool& operator=(const threadPool&) = delete;

    // Queues the job, starting a worker when no idle one is left for it and the maximum allows.
    // Nq::bug_check when a worker cannot be started (the job stays queued).
    void post(std::function<void()> job);
    // Queues the job only when a worker can take it soon: an idle one free beyond the queued jobs, or one
    // that may still be started. Whether it was queued.
    bool tryPost(std::function<void()> job);
    // Queues the jobs in order; with check, only when workers can take them all (else false, nothing
    // queued).
    bool enqueue(std::vector<std::function<void()>> jobs, bool check);

    // finishQueued: the workers run every queued job, then end. Otherwise as shutdown. Either way the
    // jobs still queued are dropped and the pool can be used again; the next job starts new workers.
    void stop(bool finishQueued);
    // Signals every worker's aborter and joins them: a waiting worker ends at once, one inside a job when
    // the job returns or gives up. Queued jobs stay queued.
    void shutdown();
    // Whether the calling thread is one of this pool's workers.
    bool isWorkerThread();

protected:
    // The body of each worker: takes jobs until the pool stops.
    virtual void workerLoop();

private:
    // Takes the workers out under the lock, then joins them outside it.
    void joinWorkers(bool signal);

    threadPriority priority_;
    std::list<threadEx> workers_;
    waitable workAvailable_;  // set while jobs are queued or the pool is stopping
    mutex lock_;
    std::list<std::function<void()>> jobs_;
    uint64_t idle_;
    uint64_t maxWorkers_;
    bool stopping_;
    bool aborting_;  // a shutdown is signalling the workers
    std::string name_;
};

} // namespace Nq
