#pragma once
// Worker base class. One object runs at most one job at a time; the job body is Run(),
// which every worker overrides. Start/IsRunning/SetCancel are safe to call from the user
// interface while the worker runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// A job record handed to a worker. The worker owns it from a successful Start on.
class ThreadJob {
public:
    virtual ~ThreadJob() = default;
};

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Waits for a running job to end; callers cancel first when they are in a hurry.
    virtual ~Thread();

    // Starts the job on a new thread. False (and the job stays with the caller) when this
    // worker still has a thread or none could be created.
    bool Start(std::unique_ptr<ThreadJob>&& job);

    bool IsRunning() const { return m_bRunning.load(); }
    void SetCancel(bool cancel) { m_bCancel.store(cancel); }
    bool IsCancelled() const { return m_bCancel.load(); }
    ThreadJob* GetParam() const { return m_pParam.get(); }

    // Blocks until the current job (if any) has ended. Never call it from the job itself.
    void Wait();

    // How many jobs of any worker have ended so far; with WaitForEndAfter, a front end waits
    // for a job to end without polling, and a job that ends between its look and its wait
    // is not missed.
    static std::uint64_t EndCount();
    // Blocks until more than count jobs have ended, or timeout passed.
    static void WaitForEndAfter(std::uint64_t count, std::chrono::milliseconds timeout);

protected:
    // The job body; the base does nothing.
    virtual int Run() { return 0; }

    // Hands the job record to the body; it is freed when the returned pointer goes.
    std::unique_ptr<ThreadJob> TakeJob() { return std::move(m_pParam); }

    template <typename Job>
    std::unique_ptr<Job> TakeJobAs()
    {
        auto job = TakeJob();
        auto* typed = dynamic_cast<Job*>(job.get());
        if (typed == nullptr)
            return nullptr;
        job.release();
        return std::unique_ptr<Job>(typed);
    }

private:
    void ThreadProc();

    std::mutex m_startMutex;              // serialises Start, Wait and the destructor
    std::thread m_hThread;                // joined before the next start or on destruction
    std::atomic<bool> m_bHasThread{false}; // true from start until the body has finished
    std::unique_ptr<ThreadJob> m_pParam;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bCancel{false};
};
