#include "engine/parallel/DeflateAhead.h"

#include "engine/parallel/UsableCores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace keldor {

namespace {

// Reads the whole regular file fd of expected bytes into a buffer; false when it is not
// exactly that long any more (it changed under us: the writer reads it again itself).
bool ReadWhole(int fd, std::uint8_t* out, std::uint64_t expected)
{
    std::uint64_t have = 0;
    while (have < expected) {
        const ssize_t got = ::read(fd, out + have, static_cast<std::size_t>(std::min<std::uint64_t>(expected - have, 1u << 30)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<std::uint64_t>(got);
    }
    std::uint8_t probe = 0;
    ssize_t more;
    do {
        more = ::read(fd, &probe, 1);
    } while (more < 0 && errno == EINTR);
    return more == 0;
}

} // namespace

unsigned DeflateAhead::ThreadsForThisMachine()
{
    const unsigned cores = UsableCores();
    return cores <= 1 ? 0 : std::min(cores, 16u);
}

DeflateAhead::DeflateAhead(std::vector<std::string> paths, int level, std::uint64_t fileLimit, unsigned threads,
                           std::vector<std::uint64_t> sizes)
    : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.level = level;
    state.fileLimit = fileLimit;
    state.jobs.resize(paths.size());
    const bool sized = sizes.size() == paths.size();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        state.jobs[i].path = std::move(paths[i]);
        if (sized)
            state.jobs[i].size = sizes[i];
    }
    if (level < 1 || level > 9)
        threads = 0;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, state.jobs.size()));
    for (unsigned i = 0; i < threads; ++i) {
        try {
            std::thread([shared = m_state] { Work(shared); }).detach();
        } catch (const std::system_error&) {
            break; // fewer threads, or none: the writer does the rest
        }
    }
}

DeflateAhead::~DeflateAhead()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->changed.notify_all();
}

bool DeflateAhead::WorthDoing(const State& state, Job& job)
{
    std::uint64_t size = 0;
    if (job.size) {
        size = *job.size; // the open in Prepare checks it again
    } else {
        struct stat st {};
        if (::stat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size = static_cast<std::uint64_t>(st.st_size);
    }
    if (size < kSmallForZlib || size > state.fileLimit)
        return false;
    // The input, then the output in a buffer of the deflate bound (a little over the input).
    job.held = 2 * size + 4096;
    return true;
}

DeflateAhead::Job* DeflateAhead::ClaimNext(State& state, std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        if (state.stop)
            return nullptr;
        while (state.next < state.jobs.size() && !state.jobs[state.next].looked) {
            Job& job = state.jobs[state.next];
            job.looked = true;
            if (WorthDoing(state, job))
                break;
            job.done = true; // not ready: left to the writer
            ++state.next;
        }
        if (state.next >= state.jobs.size())
            return nullptr;
        Job& job = state.jobs[state.next];
        if (state.held == 0 || state.held + job.held <= kMemoryBudget) {
            ++state.next;
            job.claimed = true;
            state.held += job.held;
            state.peakHeld = std::max(state.peakHeld, state.held);
            return &job;
        }
        state.changed.wait(lock);
    }
}

void DeflateAhead::Prepare(const State& state, Job& job, WholeDeflater& deflater)
{
    const int fd = ::open(job.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < kSmallForZlib || 2 * size + 4096 > job.held)
        return;
    auto input = RawBuffer(static_cast<std::size_t>(size));
    if (!ReadWhole(fd, input.get(), size))
        return;
    const std::size_t room = deflater.Bound(state.level, static_cast<std::size_t>(size));
    if (room == 0)
        return;
    auto output = RawBuffer(room);
    const std::size_t made =
        deflater.Deflate(state.level, input.get(), static_cast<std::size_t>(size), output.get(), room);
    if (made == 0)
        return;
    job.result.crc = Crc32(0, input.get(), static_cast<std::size_t>(size));
    job.result.size = size;
    job.result.level = state.level;
    job.result.data = std::move(output);
    job.result.dataSize = made;
    job.result.ready = true;
}

void DeflateAhead::Work(const std::shared_ptr<State>& shared)
{
    State& state = *shared;
    WholeDeflater deflater;
    std::unique_lock lock(state.mutex);
    while (Job* job = ClaimNext(state, lock)) {
        lock.unlock();
        try {
            Prepare(state, *job, deflater);
        } catch (...) {
            job->result = DeflatedFile(); // no memory: the writer streams it
        }
        lock.lock();
        job->done = true;
        // The input is gone now; only the output is held until the writer takes it.
        const std::uint64_t keep = job->dropped || state.stop || !job->result.ready ? 0 : job->result.dataSize;
        state.held -= job->held - keep;
        job->held = keep;
        if (job->dropped || state.stop)
            job->result = DeflatedFile();
        state.changed.notify_all();
    }
}

std::uint64_t DeflateAhead::PeakHeld()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->peakHeld;
}

DeflatedFile DeflateAhead::Take(const std::string& path, const std::function<bool()>& stop)
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    state.held -= state.heldByWriter;
    state.heldByWriter = 0;
    DeflatedFile none;
    while (state.taken < state.jobs.size() && state.jobs[state.taken].path != path) {
        Job& skipped = state.jobs[state.taken++];
        skipped.dropped = true;
        if (skipped.done) {
            state.held -= skipped.held;
            skipped.held = 0;
            skipped.result = DeflatedFile();
        }
    }
    if (state.taken >= state.jobs.size()) {
        state.changed.notify_all();
        return none;
    }
    Job& job = state.jobs[state.taken++];
    // A job no thread has begun is the writer's own from now on.
    state.next = std::max(state.next, state.taken);
    if (!job.claimed) {
        if (job.looked)
            job.held = 0;
        state.changed.notify_all();
        return none;
    }
    state.changed.notify_all();
    // A deflate under way cannot be broken off; a stop leaves it to its thread, which drops
    // its result, and the writer goes on at once.
    constexpr std::chrono::milliseconds kPoll{20};
    while (!state.changed.wait_for(lock, kPoll, [&job] { return job.done; })) {
        if (!stop)
            continue;
        lock.unlock();
        const bool stopping = stop();
        lock.lock();
        if (stopping && !job.done) {
            job.dropped = true;
            return none;
        }
    }
    state.heldByWriter = job.held;
    job.held = 0;
    return std::move(job.result);
}

} // namespace keldor
