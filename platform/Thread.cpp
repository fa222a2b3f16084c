#include "platform/Thread.h"

#include <condition_variable>
#include <system_error>

namespace {

struct Ends {
    std::mutex mutex;
    std::condition_variable ended;
    std::uint64_t count = 0;
};

Ends& TheEnds()
{
    static Ends ends;
    return ends;
}

} // namespace

Thread::~Thread()
{
    Wait();
}

bool Thread::Start(std::unique_ptr<ThreadJob>&& job)
{
    std::lock_guard lock(m_startMutex);
    if (m_bHasThread.load())
        return false;
    // The previous job has finished its body; collect its thread before reusing the slot.
    if (m_hThread.joinable())
        m_hThread.join();
    std::unique_ptr<ThreadJob> previous = std::move(m_pParam);
    m_pParam = std::move(job);
    m_bHasThread.store(true);
    m_bRunning.store(true);
    try {
        m_hThread = std::thread(&Thread::ThreadProc, this);
    } catch (const std::system_error&) {
        job = std::move(m_pParam);
        m_bHasThread.store(false);
        m_bRunning.store(false);
        return false;
    }
    return true;
}

void Thread::ThreadProc()
{
    Run();
    m_pParam.reset(); // a body that did not take its job still frees it
    m_bRunning.store(false);
    // A cancel request that arrived after the last check must not cancel the next job.
    m_bCancel.store(false);
    m_bHasThread.store(false);
    Ends& ends = TheEnds();
    {
        std::lock_guard lock(ends.mutex);
        ++ends.count;
    }
    ends.ended.notify_all();
}

std::uint64_t Thread::EndCount()
{
    Ends& ends = TheEnds();
    std::lock_guard lock(ends.mutex);
    return ends.count;
}

void Thread::WaitForEndAfter(std::uint64_t count, std::chrono::milliseconds timeout)
{
    Ends& ends = TheEnds();
    std::unique_lock lock(ends.mutex);
    ends.ended.wait_for(lock, timeout, [&] { return ends.count > count; });
}

void Thread::Wait()
{
    std::lock_guard lock(m_startMutex);
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id())
        m_hThread.join();
}
