#include "engine/TestAhead.h"

#include "engine/ZipArchive.h"
#include "engine/ZipException.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

namespace {

// Whether both objects list the same entries at the same places with the same data.
bool SameEntries(const CZipArchive& a, const CZipArchive& b)
{
    if (a.GetEntryCount() != b.GetEntryCount())
        return false;
    for (int i = 0; i < a.GetEntryCount(); ++i) {
        CZipFileHeader x;
        CZipFileHeader y;
        const auto index = static_cast<std::uint32_t>(i);
        if (!a.GetEntryInfo(x, index) || !b.GetEntryInfo(y, index))
            return false;
        if (x.m_localHeaderOffset != y.m_localHeaderOffset || x.m_compressedSize != y.m_compressedSize ||
            x.m_uncompressedSize != y.m_uncompressedSize || x.m_crc32 != y.m_crc32 || x.m_method != y.m_method ||
            x.m_flags != y.m_flags || x.GetName() != y.GetName())
            return false;
    }
    return true;
}

// How often a waiting caller hears how far the test it waits for got.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

} // namespace

CTestAhead::CTestAhead(const CZipArchive& like, const std::string& path, const std::string& password,
                       std::vector<std::uint32_t> order, unsigned threads, std::uint32_t window,
                       std::uint64_t keepBytes)
    : m_window(window == 0 ? 1 : window), m_keepBytes(keepBytes)
{
    if (threads == 0 || like.IsClosed() || order.empty())
        return;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, order.size()));
    m_slots.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        m_slots[i].index = order[i];
    m_threadGone.assign(threads, 1);
    for (unsigned t = 0; t < threads; ++t) {
        try {
            auto zip = std::make_unique<CZipArchive>();
            zip->Open(path, CZipArchive::zipOpenReadOnly);
            zip->SetPassword(password);
            if (!SameEntries(like, *zip))
                break;
            {
                std::lock_guard lock(m_mutex);
                m_threadGone[t] = 0;
            }
            m_threads.emplace_back([this, t, threads, z = std::move(zip)] { Work(*z, t, threads); });
        } catch (...) {
            // No copy of our own, or no thread: the caller tests that thread's entries itself.
            std::lock_guard lock(m_mutex);
            m_threadGone[t] = 1;
            break;
        }
    }
}

CTestAhead::~CTestAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void CTestAhead::Work(CZipArchive& zip, std::size_t first, std::size_t step)
{
    for (std::size_t at = first; at < m_slots.size(); at += step) {
        Slot& slot = m_slots[at];
        CZipFileHeader header;
        std::uint64_t keep = 0;
        try {
            if (m_keepBytes > 0 && zip.GetEntryInfo(header, slot.index) &&
                header.m_uncompressedSize <= zip.m_wholeBufferBudget)
                keep = header.m_uncompressedSize;
        } catch (...) {
            keep = 0;
        }
        {
            std::unique_lock lock(m_mutex);
            // The entry the caller waits for always goes: room taken by entries behind it
            // is given back only once the caller has got past it.
            m_changed.wait(lock, [&] {
                return m_stop || at <= m_taken ||
                       (at < m_taken + m_window && (m_kept == 0 || m_kept + keep <= m_keepBytes));
            });
            if (m_stop)
                break;
            if (at < m_taken)
                continue; // passed over by the caller
            slot.reserved = keep;
            m_kept += keep;
        }
        Result result;
        try {
            if (!zip.IsEntryDirectory(slot.index)) {
                result.tested = zip.TestEntry(slot.index, [this, &slot](std::uint64_t total, std::uint64_t done, void*) {
                    std::lock_guard lock(m_mutex);
                    slot.total = total;
                    slot.done = done;
                    return !m_stop;
                });
                result.known = true;
            }
        } catch (const CZipException& e) {
            result.wrongPassword = e.m_iCode == CZipException::badPassword;
            result.known = true;
        } catch (...) {
            result.known = true;
        }
        // Whatever the test kept goes now: with the caller, or freed at once.
        CZipArchive::DecodedEntry decoded = zip.TakeDecoded(slot.index);
        if (keep > 0 && result.tested)
            result.decoded = std::move(decoded);
        std::lock_guard lock(m_mutex);
        if (m_stop)
            break; // a test broken off says nothing
        if (!result.decoded.data || at < m_taken) {
            // Nothing kept, or the caller went past it: its room is free again.
            result.decoded = {};
            m_kept -= slot.reserved;
            slot.reserved = 0;
        }
        slot.result = std::move(result);
        slot.ready = true;
        m_changed.notify_all();
    }
    try {
        zip.Close(true);
    } catch (...) {
    }
    std::lock_guard lock(m_mutex);
    m_threadGone[first] = 1;
    m_changed.notify_all();
}

CTestAhead::Result CTestAhead::Take(std::uint32_t index, const Progress& progress)
{
    std::unique_lock lock(m_mutex);
    std::size_t at = m_taken;
    while (at < m_slots.size() && m_slots[at].index != index) {
        Release(m_slots[at]);
        ++at;
    }
    if (at >= m_slots.size())
        return {};
    m_taken = at;
    m_changed.notify_all();
    const std::size_t thread = at % m_threadGone.size();
    Slot& slot = m_slots[at];
    for (;;) {
        if (m_changed.wait_for(lock, kProgressEvery, [&] { return slot.ready || m_threadGone[thread] != 0; }))
            break;
        if (!progress)
            continue;
        const std::uint64_t total = slot.total;
        const std::uint64_t done = slot.done;
        lock.unlock();
        const bool keepWaiting = progress(total, done);
        lock.lock();
        if (!keepWaiting) {
            Release(slot);
            m_taken = at + 1;
            m_changed.notify_all();
            return {};
        }
    }
    Result result = slot.ready ? std::move(slot.result) : Result{};
    Release(slot);
    m_taken = at + 1;
    m_changed.notify_all();
    return result;
}

void CTestAhead::Release(Slot& slot)
{
    // A slot still being tested gives its room back itself once it sees it was passed over.
    if (!slot.ready)
        return;
    m_kept -= slot.reserved;
    slot.reserved = 0;
    slot.result.decoded = {};
}
