/*
 * Runs one deflate on a detached thread while the caller polls for its end, input and output
 * passing through a job that both hold and its mutex guards.
 */
#include "engine/parallel/StoppableDeflate.h"

#include "engine/parallel/WholeBufferCodec.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace keldor {

namespace {

// Shared by the caller and the deflating thread; the last one to let go frees it.
struct Job {
    std::vector<std::uint8_t> input;
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t made = 0;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

constexpr std::chrono::milliseconds kPoll{20};

} // namespace

StoppableDeflateResult DeflateStoppable(int level, std::vector<std::uint8_t> input, const std::function<bool()>& stop)
{
    auto job = std::make_shared<Job>();
    job->input = std::move(input);
    std::thread([job, level] {
        WholeDeflater deflater;
        const std::size_t n = job->input.size();
        const std::size_t room = deflater.Bound(level, n);
        std::unique_ptr<std::uint8_t[]> out = room > 0 ? RawBuffer(room) : nullptr;
        // A bound of 0 leaves out null, so made is 0 and the caller still gets its input back.
        const std::size_t made = out ? deflater.Deflate(level, job->input.data(), n, out.get(), room) : 0;
        // Locked only after the deflate; held during it, the lock would keep the caller from
        // polling.
        std::lock_guard lock(job->mutex);
        job->out = std::move(out);
        job->made = made;
        job->done = true;
        job->finished.notify_one();
    }).detach();

    StoppableDeflateResult result;
    std::unique_lock lock(job->mutex);
    while (!job->done) {
        if (job->finished.wait_for(lock, kPoll, [&job] { return job->done; }))
            break;
        // Unlocked so the thread can publish while stop runs; done is therefore checked again, and
        // a result that arrived meanwhile wins over the stop.
        lock.unlock();
        const bool stopping = stop && stop();
        lock.lock();
        if (stopping && !job->done) {
            // The input stays in the job, as the thread may still be reading it.
            result.stopped = true;
            return result;
        }
    }
    result.made = job->made;
    result.out = std::move(job->out);
    result.input = std::move(job->input);
    return result;
}

} // namespace keldor
