/*
 * Worker threads claim queued files in order, read and deflate each one whole, and leave the
 * result in its job until the writer calls Take. One mutex guards the jobs' state, the two queue
 * positions and the byte count; it is let go only while a worker prepares a job it has claimed, or
 * waits. One condition variable announces finished jobs, freed bytes and the stop. Take has to be
 * called in queue order, because its position only moves forward.
 */
#include "engine/DeflateAhead.h"

#include "engine/UsableCores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    // One more read must report end of file. A file expected to hold 100 bytes that has grown to
    // 101 returns a byte here and is refused; one that shrank has already failed above.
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
    // An answer of 0 or 1 core gives no threads, 6 cores give 6, and 64 are capped at 16.
    return cores <= 1 ? 0 : std::min(cores, 16u);
}

DeflateAhead::DeflateAhead(std::vector<std::string> paths, int level, std::uint64_t fileLimit, unsigned threads)
    : m_level(level), m_fileLimit(fileLimit)
{
    // Sized once, before a thread starts. Workers keep Job pointers while the lock is released, so
    // the vector must not be resized later.
    m_jobs.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        m_jobs[i].path = std::move(paths[i]);
    // Without threads no job is ever claimed, and each Take returns a result that is not ready.
    if (level < 1 || level > 9)
        threads = 0;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, m_jobs.size()));
    for (unsigned i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // fewer threads, or none: the writer does the rest
        }
    }
}

DeflateAhead::~DeflateAhead()
{
    {
        // Set under the lock so that a worker cannot test m_stop, miss the wake-up and then sleep
        // for good while join waits for it.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads)
        t.join();
}

bool DeflateAhead::WorthDoing(Job& job) const
{
    struct stat st {};
    if (::stat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < kSmallForZlib || size > m_fileLimit)
        return false;
    // The input, then the output in a buffer of the deflate bound (a little over the input).
    job.held = 2 * size + 4096;
    return true;
}

DeflateAhead::Job* DeflateAhead::ClaimNext(std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        if (m_stop)
            return nullptr;
        // Each job is stat'ed at most once. The loop stops at the first one worth doing, which
        // stays looked at but unclaimed until the budget has room.
        while (m_next < m_jobs.size() && !m_jobs[m_next].looked) {
            Job& job = m_jobs[m_next];
            job.looked = true;
            if (WorthDoing(job))
                break;
            job.done = true; // not ready: left to the writer
            ++m_next;
        }
        if (m_next >= m_jobs.size())
            return nullptr;
        Job& job = m_jobs[m_next];
        // A 40 MiB file counts for about 80 MiB, so a second one waits at 160 against the budget
        // of 96. Once the first has shrunk to, say, 10 MiB of output, the second fits at about 90.
        // With nothing held, a file of any counted size goes ahead, or it would wait forever.
        if (m_held == 0 || m_held + job.held <= kMemoryBudget) {
            ++m_next;
            job.claimed = true;
            m_held += job.held;
            m_peakHeld = std::max(m_peakHeld, m_held);
            return &job;
        }
        // Waiting releases the lock, so m_next may have moved on; the loop starts over instead of
        // trusting the job seen before.
        m_changed.wait(lock);
    }
}

// Runs without the lock: a claimed job's result belongs to this worker until Work sets done. Each
// early return leaves ready false, which hands the file back to the writer.
void DeflateAhead::Prepare(Job& job, WholeDeflater& deflater) const
{
    // The path may have become a pipe since it was stat'ed. O_NONBLOCK keeps open from waiting for
    // a writer, and the fstat below then turns it away.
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
    // The open file is measured again, since the budget was charged for the earlier size. A file
    // charged at 1,000,000 bytes holds 2,004,096; one byte more would exceed that and is left to
    // the writer.
    if (size < kSmallForZlib || 2 * size + 4096 > job.held)
        return;
    auto input = RawBuffer(static_cast<std::size_t>(size));
    if (!ReadWhole(fd, input.get(), size))
        return;
    const std::size_t room = deflater.Bound(m_level, static_cast<std::size_t>(size));
    if (room == 0)
        return;
    auto output = RawBuffer(room);
    const std::size_t made = deflater.Deflate(m_level, input.get(), static_cast<std::size_t>(size), output.get(), room);
    if (made == 0)
        return;
    job.result.crc = Crc32(0, input.get(), static_cast<std::size_t>(size));
    job.result.size = size;
    job.result.level = m_level;
    job.result.data = std::move(output);
    job.result.dataSize = made;
    job.result.ready = true;
}

void DeflateAhead::Work()
{
    WholeDeflater deflater;
    std::unique_lock lock(m_mutex);
    while (Job* job = ClaimNext(lock)) {
        lock.unlock();
        // An exception leaving a thread's function would end the whole program, so it becomes a
        // result that is not ready.
        try {
            Prepare(*job, deflater);
        } catch (...) {
            job->result = DeflatedFile(); // no memory: the writer streams it
        }
        lock.lock();
        job->done = true;
        // The input is gone now; only the output is held until the writer takes it.
        const std::uint64_t keep = job->dropped || !job->result.ready ? 0 : job->result.dataSize;
        m_held -= job->held - keep;
        job->held = keep;
        if (job->dropped)
            job->result = DeflatedFile();
        m_changed.notify_all();
    }
}

std::uint64_t DeflateAhead::PeakHeld()
{
    std::lock_guard lock(m_mutex);
    return m_peakHeld;
}

// Needs the lock held and wakes nobody; Take, its caller, notifies on every way out.
void DeflateAhead::Release(std::uint64_t bytes)
{
    m_held -= bytes;
}

DeflatedFile DeflateAhead::Take(const std::string& path)
{
    std::unique_lock lock(m_mutex);
    // The bytes of the previous result stay counted until now, as the writer may have been using
    // them since the last call.
    Release(m_heldByWriter);
    m_heldByWriter = 0;
    DeflatedFile none;
    // Jobs passed over are given up for good, so a path that is not queued uses up the rest of the
    // queue. A job still being worked on is only marked, and Work frees its result and bytes when
    // it finishes.
    while (m_taken < m_jobs.size() && m_jobs[m_taken].path != path) {
        Job& skipped = m_jobs[m_taken++];
        skipped.dropped = true;
        if (skipped.done) {
            Release(skipped.held);
            skipped.held = 0;
            skipped.result = DeflatedFile();
        }
    }
    if (m_taken >= m_jobs.size()) {
        m_changed.notify_all();
        return none;
    }
    Job& job = m_jobs[m_taken++];
    // A job no thread has begun is the writer's own from now on.
    m_next = std::max(m_next, m_taken);
    if (!job.claimed) {
        // A job looked at but not claimed was never added to m_held, so its figure is cleared
        // without a Release.
        if (job.looked)
            job.held = 0;
        m_changed.notify_all();
        return none;
    }
    m_changed.notify_all();
    m_changed.wait(lock, [&job] { return job.done; });
    m_heldByWriter = job.held;
    job.held = 0;
    return std::move(job.result);
}

} // namespace keldor
