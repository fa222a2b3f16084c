/*
 * Runs a small pool of threads that test and recover damaged entries ahead of a caller taking them
 * in index order. The constructor fills one slot per entry before starting the threads; each loops
 * in Work, claiming the next index and parking the outcome of Recover in its slot. Take moves that
 * outcome out and advances m_taken, which opens the window for further work. One mutex guards the
 * slots and both counters, and two condition variables carry the wake-ups in either direction. Any
 * failure on a thread just leaves the caller with nothing for that entry.
 */
#include "operations/DeepAhead.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        // A write interrupted by a signal wrote nothing and is repeated; a short write carries on
        // from where it stopped.
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::vector<EntryDataFacts> FactsOf(const CZipArchive& zip)
{
    std::vector<EntryDataFacts> facts(static_cast<std::size_t>(std::max(zip.GetEntryCount(), 0)));
    for (std::size_t i = 0; i < facts.size(); ++i) {
        CZipFileHeader h;
        // An empty list makes the constructor start no thread, and makes Work give up because it
        // differs from m_facts.
        if (!zip.GetEntryInfo(h, static_cast<std::uint32_t>(i)))
            return {};
        facts[i] = EntryDataFacts::Of(h);
    }
    return facts;
}

} // namespace

DeepAhead::DeepAhead(const CZipArchive& zip, const std::string& path, const DeepRecoveryOptions& options,
                     const std::string& cache, unsigned threads, std::uint32_t window)
    : m_options(options), m_cache(cache), m_window(std::max<std::uint32_t>(window, 1))
{
    m_options.progress = nullptr;
    if (threads == 0 || zip.GetEntryCount() <= 0)
        return;
    try {
        // Facts and slots are complete before the first thread starts and never resized
        // afterwards, so m_facts can be read without the lock.
        m_facts = FactsOf(zip);
        if (m_facts.empty())
            return;
        m_slots = std::vector<Slot>(m_facts.size());
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, m_slots.size()));
        for (unsigned t = 0; t < threads; ++t)
            m_threads.emplace_back([this, path] { Work(path); });
    } catch (...) {
        // No memory or no thread: the caller recovers what no thread does.
    }
}

DeepAhead::~DeepAhead()
{
    {
        // Setting the flag under the mutex keeps a thread from missing the wake-up between
        // checking its condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void DeepAhead::Work(const std::string& path)
{
    CZipArchive own;
    try {
        own.Open(path, CZipArchive::zipOpenReadOnly);
        // Indices only mean the same entries while both archive objects list the same facts; the
        // file may have changed since the caller opened it.
        if (FactsOf(own) != m_facts)
            return;
    } catch (...) {
        return;
    }
    for (;;) {
        std::size_t at = 0;
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [this] {
                // Skips entries the caller has already passed. With a window of 8 and m_taken at
                // 0, indices 0 to 7 may begin; index 8 waits until Take(0) raises m_taken to 1.
                m_next = std::max(m_next, m_taken);
                return m_stop || m_next >= m_slots.size() || m_next < m_taken + m_window;
            });
            if (m_stop || m_next >= m_slots.size())
                return;
            at = m_next++;
            m_slots[at].state = State::Working;
        }
        std::optional<DeepRecovered> recovered;
        try {
            recovered = Recover(own, static_cast<std::uint32_t>(at));
        } catch (...) {
            recovered.reset();
        }
        {
            std::lock_guard lock(m_mutex);
            m_slots[at].recovered = std::move(recovered);
            // Ready is set even without a recovery, since Take would otherwise wait on this slot
            // forever.
            m_slots[at].state = State::Ready;
        }
        m_ready.notify_all();
    }
}

// The entry tested, and recovered when it fails as damaged data; nothing for an entry that
// checks out, one deep recovery does not take, or a recovery broken off.
std::optional<DeepRecovered> DeepAhead::Recover(CZipArchive& own, std::uint32_t index)
{
    CZipFileHeader header;
    if (!own.GetEntryInfo(header, index) || !DeepRecoveryRefusal(own, header).empty() || own.IsEntryDirectory(index))
        return std::nullopt;
    // A recovery holds its entry's data and much of its output in memory: big entries are
    // left to the caller, one at a time.
    if (std::max(header.m_uncompressedSize, header.m_compressedSize) > kLargestAhead)
        return std::nullopt;
    // Relaxed order is enough: the flag only asks for a stop, and no other data is read on the
    // strength of it.
    const auto wanted = [this] { return !m_stop.load(std::memory_order_relaxed); };
    bool tested = false;
    try {
        tested = own.TestEntry(index, [&wanted](std::uint64_t, std::uint64_t, void*) { return wanted(); });
    } catch (...) {
        tested = false;
    }
    // A test broken off by a stop also comes back false, so the flag is asked again before the
    // failure counts as damage.
    if (tested || !wanted() || own.GetLastFailure() != EntryFailure::Data)
        return std::nullopt;
    DeepRecovered recovered;
    recovered.data = keldor::CreateUnlinkedFile(m_cache);
    if (!recovered.data.Valid())
        return std::nullopt;
    DeepRecoveryOptions options = m_options;
    const std::function<bool()> asked = m_options.shouldStop;
    options.shouldStop = [&wanted, &asked] { return !wanted() || (asked && asked()); };
    bool written = true;
    const int fd = recovered.data.Get();
    recovered.result = RecoverDeflatedEntry(
        own, header,
        [&written, fd](const std::uint8_t* data, std::size_t size) {
            written = WriteAll(fd, data, size);
            return written;
        },
        options);
    if (!written || !recovered.result.ran || recovered.result.cancelled)
        return std::nullopt;
    return recovered;
}

std::optional<DeepRecovered> DeepAhead::Take(std::uint32_t index, const CZipFileHeader& header)
{
    std::optional<DeepRecovered> taken;
    {
        std::unique_lock lock(m_mutex);
        if (m_threads.empty() || index >= m_slots.size() || index < m_taken)
            return std::nullopt;
        // Passed over: their recoveries go (a thread at work on one finishes it first).
        for (; m_taken < index; ++m_taken)
            if (m_slots[m_taken].state == State::Ready)
                m_slots[m_taken].recovered.reset();
        Slot& slot = m_slots[index];
        // Only a Working slot is waited for. A Free one yields nothing at once, and raising
        // m_taken past it keeps threads from starting it later.
        m_ready.wait(lock, [&slot] { return slot.state != State::Working; });
        if (slot.state == State::Ready)
            taken = std::move(slot.recovered);
        slot.recovered.reset();
        m_taken = index + 1;
    }
    m_room.notify_all();
    if (taken && !(EntryDataFacts::Of(header) == m_facts[index]))
        return std::nullopt;
    return taken;
}
