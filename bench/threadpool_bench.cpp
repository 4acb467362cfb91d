// Races Nq::threadPool against a private Windows thread pool (CreateThreadpool with its maximum and
// minimum set to the same number of workers, TrySubmitThreadpoolCallback) on the same jobs in one
// process: every job counted on both sides first, then jobs per second and the ratio.
#include "nq/threadpool.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "bench/benchclock.h"

namespace {

const int Workers = 4;

// What every job does: an optional short spin, then it counts itself; the last one sets done.
struct Batch {
    explicit Batch(long total, int spin) : total(total), spin(spin), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Batch() { CloseHandle(done); }

    void runOne()
    {
        volatile unsigned sink = 0;
        for (int i = 0; i < spin; ++i)
            sink = sink + static_cast<unsigned>(i);
        if (count.fetch_add(1, std::memory_order_acq_rel) + 1 == total)
            SetEvent(done);
    }
    void reset()
    {
        count = 0;
        ResetEvent(done);
    }

    const long total;
    const int spin;
    std::atomic<long> count{0};
    HANDLE done;
};

// Nq::threadPool with its workers already started.
double RunOurs(Nq::threadPool& pool, Batch& batch)
{
    batch.reset();
    const double start = Now();
    for (long i = 0; i < batch.total; ++i)
        pool.post([&batch] { batch.runOne(); });
    WaitForSingleObject(batch.done, INFINITE);
    return Now() - start;
}

class WindowsPool {
public:
    WindowsPool()
    {
        pool_ = CreateThreadpool(nullptr);
        SetThreadpoolThreadMaximum(pool_, Workers);
        SetThreadpoolThreadMinimum(pool_, Workers);
        cleanup_ = CreateThreadpoolCleanupGroup();
        InitializeThreadpoolEnvironment(&environment_);
        SetThreadpoolCallbackPool(&environment_, pool_);
        SetThreadpoolCallbackCleanupGroup(&environment_, cleanup_, nullptr);
    }
    ~WindowsPool()
    {
        CloseThreadpoolCleanupGroupMembers(cleanup_, FALSE, nullptr);
        CloseThreadpoolCleanupGroup(cleanup_);
        DestroyThreadpoolEnvironment(&environment_);
        CloseThreadpool(pool_);
    }
    bool valid() const { return pool_ && cleanup_; }

    double run(Batch& batch)
    {
        batch.reset();
        const double start = Now();
        for (long i = 0; i < batch.total; ++i) {
            while (!TrySubmitThreadpoolCallback(&WindowsPool::callback, &batch, &environment_))
                Sleep(0);
        }
        WaitForSingleObject(batch.done, INFINITE);
        return Now() - start;
    }

private:
    static void CALLBACK callback(PTP_CALLBACK_INSTANCE, void* context) { static_cast<Batch*>(context)->runOne(); }

    PTP_POOL pool_;
    PTP_CLEANUP_GROUP cleanup_;
    TP_CALLBACK_ENVIRON environment_;
};

// Best of a few runs of each; false when either side ran a different number of jobs.
bool Race(const char* what, long jobs, int spin, Nq::threadPool& ours, WindowsPool& theirs)
{
    Batch batch(jobs, spin);
    double best[2] = {1e300, 1e300};
    for (int run = 0; run < 5; ++run) {
        const double o = RunOurs(ours, batch);
        const long ourCount = batch.count;
        const double t = theirs.run(batch);
        const long theirCount = batch.count;
        if (ourCount != jobs || theirCount != jobs) {
            std::printf("%s: %ld jobs posted, Nq ran %ld, Windows ran %ld\n", what, jobs, ourCount, theirCount);
            return false;
        }
        best[0] = o < best[0] ? o : best[0];
        best[1] = t < best[1] ? t : best[1];
    }
    std::printf("%-14s %7ld jobs   Nq %10.0f jobs/s   Windows pool %10.0f jobs/s   ratio %5.2fx\n", what, jobs,
                jobs / best[0], jobs / best[1], best[1] / best[0]);
    return true;
}

} // namespace

int main()
{
    Nq::threadPool ours(Workers);
    WindowsPool theirs;
    if (!theirs.valid()) {
        std::printf("no Windows thread pool\n");
        return 1;
    }
    // Starts the workers on both sides.
    Batch warm(2000, 20000);
    RunOurs(ours, warm);
    theirs.run(warm);

    std::printf("%d workers each; ratio above 1: Nq::threadPool is faster\n", Workers);
    if (!Race("empty jobs", 200000, 0, ours, theirs) || !Race("spinning jobs", 50000, 2000, ours, theirs))
        return 1;
    ours.stop(true);
    return 0;
}
