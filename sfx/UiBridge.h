#pragma once
// Carries calls from the extraction thread to the FLTK thread. FLTK widgets may only be
// touched from the thread that runs the event loop, so the worker queues a function and the
// loop runs it; Send also waits until it has run. Once the window is gone (Shutdown), nothing
// more runs and a waiting worker is released, so closing never deadlocks against a question.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace spindrel {

class UiBridge {
public:
    // Queues fn for the FLTK thread and returns at once.
    void Post(std::function<void()> fn);
    // Runs fn on the FLTK thread and waits for it. False (fn not run) after Shutdown.
    bool Send(std::function<void()> fn);
    // FLTK thread: no further calls run; waiting workers are released.
    void Shutdown();

private:
    struct Call {
        std::function<void()> fn;
        bool done = false;
    };
    bool Enqueue(const std::shared_ptr<Call>& call);
    static void Drain(void* self);
    void RunQueued();

    std::mutex m_mutex;
    std::condition_variable m_doneCv;
    std::deque<std::shared_ptr<Call>> m_queue;
    bool m_wakePending = false;
    bool m_shutDown = false;
};

} // namespace spindrel
