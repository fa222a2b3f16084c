#include "sfx/UiBridge.h"

#include <FL/Fl.H>

namespace spindrel {

bool UiBridge::Enqueue(const std::shared_ptr<Call>& call)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return false;
        m_queue.push_back(call);
        // One wake-up per batch: FLTK's wake-up ring is small.
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake)
        Fl::awake(&UiBridge::Drain, this);
    return true;
}

void UiBridge::Post(std::function<void()> fn)
{
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    Enqueue(call);
}

bool UiBridge::Send(std::function<void()> fn)
{
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    if (!Enqueue(call))
        return false;
    std::unique_lock lock(m_mutex);
    m_doneCv.wait(lock, [&] { return call->done || m_shutDown; });
    return call->done;
}

void UiBridge::Shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        m_queue.clear();
    }
    m_doneCv.notify_all();
}

void UiBridge::Drain(void* self)
{
    static_cast<UiBridge*>(self)->RunQueued();
}

void UiBridge::RunQueued()
{
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty() || m_shutDown) {
                m_wakePending = false;
                return;
            }
            call = m_queue.front();
            m_queue.pop_front();
            // Calls queued while this one runs (inside a modal dialog's loop) wake the loop
            // again instead of waiting for this drain to come back.
            m_wakePending = false;
        }
        // A call may open a modal dialog whose nested loop drains further calls; each call
        // has left the queue before it runs, so the order holds.
        call->fn();
        {
            std::lock_guard lock(m_mutex);
            call->done = true;
        }
        m_doneCv.notify_all();
    }
}

} // namespace spindrel
