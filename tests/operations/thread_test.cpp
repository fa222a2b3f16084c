/*
 * Runs a Thread subclass whose body blocks on a gate, so that each test decides when a run ends.
 * The tests go through Start, Open and Wait in that order, then read the counters the run left
 * behind. Job ownership is followed by counting destructor calls.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct CountingJob : ThreadJob {
    explicit CountingJob(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    // Counts into the test's own atomic, which must therefore outlive the job.
    ~CountingJob() override { ++m_destroyed; }
    std::atomic<int>& m_destroyed;
};

// A worker whose body waits on a gate so the test controls when it ends.
class GatedWorker : public Thread {
public:
    void Open()
    {
        {
            // Changing the flag under the mutex keeps a waiter from missing the wake-up between
            // its check and its sleep.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    std::atomic<bool> sawCancel{false};
    std::atomic<int> runs{0};
    bool takeJob = true;

protected:
    int Run() override
    {
        ++runs;
        std::unique_ptr<ThreadJob> job;
        if (takeJob)
            job = TakeJob();
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
        // Closes the gate again, so one Open releases one run and a restarted worker blocks until
        // the next Open.
        m_open = false;
        // Read after the gate, so a cancel set before Open is seen here.
        sawCancel = IsCancelled();
        return 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

void WaitUntilIdle(const Thread& t)
{
    // Gives up after 10000 sleeps of at least 1 ms, roughly ten seconds, without reporting it.
    for (int i = 0; i < 10000 && t.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(Thread, SecondStartOfARunningWorkerIsRefusedAndKeepsTheJob)
{
    std::atomic<int> destroyed{0};
    GatedWorker worker;
    ASSERT_TRUE(worker.Start(std::make_unique<CountingJob>(destroyed)));
    EXPECT_TRUE(worker.IsRunning());

    std::unique_ptr<ThreadJob> second = std::make_unique<CountingJob>(destroyed);
    EXPECT_FALSE(worker.Start(std::move(second)));
    EXPECT_NE(second, nullptr) << "a refused job stays with the caller";
    EXPECT_EQ(destroyed, 0);

    worker.Open();
    worker.Wait();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(destroyed, 1) << "the worker frees the job it ran";
    EXPECT_EQ(worker.runs, 1);
}

TEST(Thread, JobIsFreedEvenWhenTheBodyDoesNotTakeIt)
{
    std::atomic<int> destroyed{0};
    GatedWorker worker;
    worker.takeJob = false;
    ASSERT_TRUE(worker.Start(std::make_unique<CountingJob>(destroyed)));
    worker.Open();
    worker.Wait();
    EXPECT_EQ(destroyed, 1);
}

TEST(Thread, LateCancelIsClearedSoTheNextStartRunsNormally)
{
    GatedWorker worker;
    ASSERT_TRUE(worker.Start(nullptr));
    worker.SetCancel(true); // arrives while the body is past its last check
    worker.Open();
    worker.Wait();
    EXPECT_TRUE(worker.sawCancel);
    EXPECT_FALSE(worker.IsCancelled());

    ASSERT_TRUE(worker.Start(nullptr));
    worker.Open();
    worker.Wait();
    EXPECT_FALSE(worker.sawCancel);
    EXPECT_EQ(worker.runs, 2);
}

TEST(Thread, RestartsManyTimesWithoutLeakingThreads)
{
    GatedWorker worker;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(worker.Start(nullptr)) << i;
        worker.Open();
        // Polls instead of calling Wait, so the next Start meets a worker that ended without being
        // waited for.
        WaitUntilIdle(worker);
    }
    worker.Wait();
    EXPECT_EQ(worker.runs, 50);
}
