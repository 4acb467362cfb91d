/*
 * Checks how the pool posts, refuses, stops and restarts work by letting jobs record themselves in
 * a JobLog. The jobs write to the log from worker threads under its mutex, while the test thread
 * polls it until enough jobs have started or ended. It then compares the start order, the thread
 * ids and the peak of jobs running at once. Jobs hold the log by reference, so a test that uses
 * one declares it before the pool, which makes the pool go first at scope exit.
 */
#include "nq/threadpool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "tests/common/stopwatch.h"
#include "tests/common/threadname.h"

namespace {

// What the jobs of one test did.
class JobLog {
public:
    void started(int job)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        order_.push_back(job);
        threads_.insert(GetCurrentThreadId());
        // Counts this job in before comparing, so a job starting while another runs gives 2. The
        // peak stays when running_ falls again.
        most_ = std::max(most_, ++running_);
    }
    void ended()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        --running_;
        ++ended_;
    }
    std::vector<int> order()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return order_;
    }
    size_t threads()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return threads_.size();
    }
    int most()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return most_;
    }
    int endedCount()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return ended_;
    }
    bool waitEnded(int n, double seconds = 20)
    {
        Stopwatch watch;
        // endedCount() releases the lock before each sleep, so jobs can record in between. Aborted
        // jobs count as ended too, and more than n also passes.
        while (endedCount() < n && watch.seconds() < seconds)
            Sleep(5);
        return endedCount() >= n;
    }
    bool waitStarted(size_t n, double seconds = 20)
    {
        Stopwatch watch;
        while (order().size() < n && watch.seconds() < seconds)
            Sleep(5);
        return order().size() >= n;
    }

private:
    std::mutex mutex_;
    std::vector<int> order_;
    std::set<DWORD> threads_;
    int running_ = 0;
    int most_ = 0;
    int ended_ = 0;
};

std::function<void()> Job(JobLog& log, int number, double seconds)
{
    return [&log, number, seconds] {
        log.started(number);
        Nq::sleepPlain(seconds);
        log.ended();
    };
}

// A job that waits for its aborter (or 30 s), then ends.
std::function<void()> AbortableJob(JobLog& log, int number, std::atomic<int>& aborted)
{
    return [&log, &aborted, number] {
        log.started(number);
        try {
            Nq::sleep(30);
        } catch (const Nq::user_abort&) {
            // Counted before ended(), so a test that sees the job as ended also sees its abort.
            // The rethrow passes the exception on to the pool.
            ++aborted;
            log.ended();
            throw;
        }
        log.ended();
    };
}

TEST(ThreadPool, NeedsAtLeastOneWorker)
{
    EXPECT_THROW(Nq::threadPool(0), Nq::invalid_input);
}

TEST(ThreadPool, RunsJobsInPostingOrderUpToTheMaximum)
{
    JobLog log;
    {
        Nq::threadPool pool(2);
        for (int i = 0; i < 5; ++i)
            pool.post(Job(log, i, 0.05));
        // Waits inside the scope, because destroying the pool would abort or drop jobs that are
        // not done.
        ASSERT_TRUE(log.waitEnded(5));
    }
    EXPECT_EQ(log.threads(), 2u);
    EXPECT_EQ(log.most(), 2);

    JobLog single;
    {
        Nq::threadPool pool(1);
        for (int i = 0; i < 6; ++i)
            pool.post(Job(single, i, 0.001));
        ASSERT_TRUE(single.waitEnded(6));
    }
    // The exact order is compared only with one worker; two workers may log their starts in either
    // order.
    EXPECT_EQ(single.order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(single.threads(), 1u);
}

TEST(ThreadPool, TryPostRefusesWhenNoWorkerCanTakeTheJob)
{
    JobLog log;
    Nq::threadPool pool(1);
    Nq::waitable release;
    EXPECT_TRUE(pool.tryPost([&] {
        log.started(0);
        Nq::waitForever(release);
        log.ended();
    }));
    ASSERT_TRUE(log.waitStarted(1));
    // The one worker is busy.
    EXPECT_FALSE(pool.tryPost(Job(log, 2, 0)));
    // Unlike tryPost, post queues the job although the worker is busy. Job 2 is refused before and
    // after this, so the final order is 0, 1, 3.
    pool.post(Job(log, 1, 0));
    EXPECT_FALSE(pool.tryPost(Job(log, 2, 0)));
    release.signal();
    ASSERT_TRUE(log.waitEnded(2));
    Sleep(100);  // the worker goes back to waiting
    EXPECT_TRUE(pool.tryPost(Job(log, 3, 0)));
    ASSERT_TRUE(log.waitEnded(3));
    EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 3}));
}

TEST(ThreadPool, CheckedBatchIsAllOrNothing)
{
    JobLog log;
    Nq::threadPool pool(2);
    std::vector<std::function<void()>> three = {Job(log, 0, 0), Job(log, 1, 0), Job(log, 2, 0)};
    // Three jobs need three free workers and the pool has two, so none is taken, not even the
    // first two.
    EXPECT_FALSE(pool.enqueue(three, true));
    std::vector<std::function<void()>> two = {Job(log, 0, 0), Job(log, 1, 0)};
    EXPECT_TRUE(pool.enqueue(two, true));
    ASSERT_TRUE(log.waitEnded(2));
    // Gives a job of the refused batch time to show up; the count would then exceed 2.
    Sleep(100);
    EXPECT_EQ(log.endedCount(), 2);
}

TEST(ThreadPool, StopFinishingTheQueueRunsEveryJob)
{
    JobLog log;
    Nq::threadPool pool(3);
    for (int i = 0; i < 10; ++i)
        pool.post(Job(log, i, 0.02));
    pool.stop(true);
    // No polling is needed: stop(true) returns only after the queue has been worked off.
    EXPECT_EQ(log.endedCount(), 10);
}

TEST(ThreadPool, StopWithoutFinishingAbortsRunningJobsAndDropsTheQueue)
{
    JobLog log;
    std::atomic<int> aborted{0};
    Nq::threadPool pool(1);
    pool.post(AbortableJob(log, 0, aborted));
    for (int i = 1; i < 5; ++i)
        pool.post(Job(log, i, 0));
    // Job 0 must be running before the stop; still queued, it would be dropped and aborted would
    // stay 0.
    ASSERT_TRUE(log.waitStarted(1));
    Stopwatch watch;
    pool.stop(false);
    EXPECT_LT(watch.seconds(), 10.0);
    EXPECT_EQ(aborted.load(), 1);
    EXPECT_EQ(log.order(), std::vector<int>{0});

    // Usable again: a new worker runs the next job.
    pool.post(Job(log, 5, 0));
    // The two ends are the aborted job 0 and the new job 5; jobs 1 to 4 were dropped.
    ASSERT_TRUE(log.waitEnded(2));
    EXPECT_EQ(log.order(), (std::vector<int>{0, 5}));
}

TEST(ThreadPool, ShutdownKeepsTheQueuedJobs)
{
    JobLog log;
    std::atomic<int> aborted{0};
    Nq::threadPool pool(1);
    pool.post(AbortableJob(log, 0, aborted));
    pool.post(Job(log, 1, 0));
    pool.post(Job(log, 2, 0));
    ASSERT_TRUE(log.waitStarted(1));
    pool.shutdown();
    EXPECT_EQ(aborted.load(), 1);
    EXPECT_EQ(log.order().size(), 1u);
    pool.post(Job(log, 3, 0));
    // The new post also brings back the kept jobs: four ends are the aborted job 0, then 1 and 2
    // from the queue, then 3.
    ASSERT_TRUE(log.waitEnded(4));
    EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(ThreadPool, ThrowingAndEmptyJobsDoNotStopTheWorker)
{
    JobLog log;
    Nq::threadPool pool(1);
    pool.post([] { throw std::runtime_error("dropped"); });
    pool.post(std::function<void()>());
    pool.post(Job(log, 0, 0));
    // Job 0 can run only if the one worker got past both the exception and the empty function.
    ASSERT_TRUE(log.waitEnded(1));
    EXPECT_EQ(log.threads(), 1u);
}

TEST(ThreadPool, DestroyedWhileBusyAbortsItsJobs)
{
    JobLog log;
    std::atomic<int> aborted{0};
    Stopwatch watch;
    {
        Nq::threadPool pool(3);
        for (int i = 0; i < 3; ++i)
            pool.post(AbortableJob(log, i, aborted));
        pool.post(Job(log, 3, 0));
        ASSERT_TRUE(log.waitStarted(3));
    }
    EXPECT_LT(watch.seconds(), 10.0);
    EXPECT_EQ(aborted.load(), 3);
    // The three workers are all taken, so job 3 is still queued at destruction and is dropped:
    // three ends, not four.
    EXPECT_EQ(log.endedCount(), 3);
}

TEST(ThreadPool, WorkersCarryNamePriorityAndKnowThemselves)
{
    Nq::threadPool pool(2, "pool worker", Nq::threadPriority::lowest);
    std::wstring name;
    bool nameRead = false;
    int priority = -99;
    bool insideIsWorker = false;
    Nq::waitable done;
    pool.post([&] {
        priority = GetThreadPriority(GetCurrentThread());
        insideIsWorker = pool.isWorkerThread();
        nameRead = ReadThreadDescription(GetCurrentThread(), name);
        // Signalled last, so the test thread reads the captured variables only after they have
        // been written.
        done.signal();
    });
    ASSERT_TRUE(done.impl().wait(20));
    EXPECT_EQ(priority, THREAD_PRIORITY_LOWEST);
    EXPECT_TRUE(insideIsWorker);
    EXPECT_FALSE(pool.isWorkerThread());
    if (nameRead) {
        EXPECT_EQ(name, L"pool worker");
    }
}

} // namespace
