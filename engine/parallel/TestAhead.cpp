#include "engine/parallel/TestAhead.h"

#include "engine/zip/ZipException.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace keldor {

namespace {

// How often a waiting caller hears how far the test it waits for got.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

} // namespace

std::vector<TestAhead::EntryFacts> TestAhead::FactsOf(const CZipArchive& zip)
{
    std::vector<EntryFacts> facts(static_cast<std::size_t>(std::max(zip.GetEntryCount(), 0)));
    for (std::size_t i = 0; i < facts.size(); ++i) {
        CZipFileHeader h;
        if (!zip.GetEntryInfo(h, static_cast<std::uint32_t>(i)))
            return {};
        facts[i] = {EntryDataFacts::Of(h), h.GetName()};
    }
    return facts;
}

bool TestAhead::TakeCallersSizes(CZipArchive& zip) const
{
    const std::vector<EntryFacts> own = FactsOf(zip);
    if (own.size() != m_facts.size())
        return false;
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (own[i] == m_facts[i])
            continue;
        EntryFacts sized = own[i];
        sized.data.compressedSize = m_facts[i].data.compressedSize;
        sized.data.uncompressedSize = m_facts[i].data.uncompressedSize;
        const WrappedSizes sizes{{own[i].data.compressedSize, own[i].data.uncompressedSize},
                                 {m_facts[i].data.compressedSize, m_facts[i].data.uncompressedSize}};
        if (sized != m_facts[i] || !zip.AdoptWrappedSizes(static_cast<std::uint32_t>(i), sizes))
            return false;
    }
    return true;
}

void TestAhead::NoteFailure(const CZipArchive& zip, Result& result)
{
    result.failure = result.tested || !result.known ? EntryFailure::None : zip.GetLastFailure();
    // A read error is the caller's to meet on its own archive object, where it can be named
    // with the system's reason.
    if (result.failure == EntryFailure::ReadError) {
        result.known = false;
        result.failure = EntryFailure::None;
    }
    result.wrongPassword = result.failure == EntryFailure::PasswordWrong;
    result.failureReason = result.known ? zip.GetLastFailureReason() : std::string();
    result.wrapped = result.known ? zip.GetLastWrappedSizes() : std::nullopt;
}

TestAhead::TestAhead(const CZipArchive& like, const std::string& path, const std::string& password,
                       std::vector<std::uint32_t> order, unsigned threads, std::uint32_t window,
                       std::uint64_t keepBytes, int salvageLevel)
    : m_window(window == 0 ? 1 : window), m_keepBytes(keepBytes), m_salvageLevel(salvageLevel)
{
    if (threads == 0 || like.IsClosed() || order.size() < 2)
        return;
    try {
        // Taken here, on the caller's thread: the threads must not look at the caller's
        // archive object while the caller uses it.
        m_facts = FactsOf(like);
        if (m_facts.empty())
            return;
        m_slots = std::vector<Slot>(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            m_slots[i].index = order[i];
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, order.size()));
        for (unsigned t = 0; t < threads; ++t)
            m_threads.emplace_back([this, path, password] { Work(path, password); });
    } catch (...) {
        // No memory or no thread: the caller tests what no thread begins.
    }
}

TestAhead::~TestAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_roomMade.notify_all();
    m_resultReady.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void TestAhead::Work(const std::string& path, const std::string& password)
{
    CZipArchive zip;
    // A repair's damaged entry is decoded once for its salvage, which also tells whether the
    // stream a test would go on to would fail.
    zip.m_streamWhenWholeFails = m_salvageLevel <= 0;
    try {
        zip.Open(path, CZipArchive::zipOpenReadOnly);
        zip.SetPassword(password);
        if (!TakeCallersSizes(zip))
            return;
    } catch (...) {
        return;
    }
    for (;;) {
        std::size_t at = 0;
        std::uint64_t keep = 0;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stop)
                    return;
                m_next = std::max(m_next, m_taken);
                if (m_next >= m_slots.size())
                    return;
                const Slot& next = m_slots[m_next];
                keep = 0;
                if (m_keepBytes > 0 && next.index < m_facts.size() &&
                    m_facts[next.index].data.uncompressedSize <= zip.m_wholeBufferBudget)
                    keep = m_facts[next.index].data.uncompressedSize;
                if (m_next < m_taken + m_window && (m_kept == 0 || m_kept + keep <= m_keepBytes))
                    break;
                ++m_waitingThreads;
                m_roomMade.wait(lock);
                --m_waitingThreads;
            }
            at = m_next++;
            m_slots[at].state = State::Testing;
            m_slots[at].reserved = keep;
            m_kept += keep;
            if (m_next < m_slots.size() && m_next < m_taken + m_window)
                WakeOneThread();
        }
        Slot& slot = m_slots[at];
        Result result;
        try {
            if (!zip.IsEntryDirectory(slot.index)) {
                result.tested = zip.TestEntry(slot.index, [this, &slot](std::uint64_t total, std::uint64_t done, void*) {
                    slot.total.store(total, std::memory_order_relaxed);
                    slot.done.store(done, std::memory_order_relaxed);
                    return Wanted(slot);
                });
                result.known = true;
            }
        } catch (...) {
            result.known = true;
        }
        NoteFailure(zip, result);
        // Whatever the test kept goes now: with the caller, or freed at once.
        CZipArchive::DecodedEntry decoded = zip.TakeDecoded(slot.index);
        if (keep > 0 && result.tested)
            result.decoded = std::move(decoded);
        if (m_salvageLevel > 0 && result.known && !result.tested && result.failure == EntryFailure::Data)
            result.salvage = Salvage(zip, slot, result);
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return; // a test broken off says nothing
        if (result.salvage) {
            const std::uint64_t bytes = result.salvage->HeldBytes();
            if (slot.state == State::Testing && m_salvageHeld + bytes <= kSalvageBytes) {
                slot.salvageHeld = bytes;
                m_salvageHeld += bytes;
            } else {
                result.salvage.reset(); // the caller finds it itself
            }
        }
        if (slot.state != State::Testing || !result.decoded.data) {
            // Passed over by the caller, or nothing kept: its room is free again.
            result.decoded = {};
            if (slot.reserved > 0) {
                m_kept -= slot.reserved;
                slot.reserved = 0;
                WakeOneThread();
            }
        }
        if (slot.state == State::Testing) {
            slot.result = std::move(result);
            slot.state = State::Ready;
            if (m_awaited == at)
                m_resultReady.notify_one();
        }
    }
}

TestAhead::Result TestAhead::Take(std::uint32_t index, const Progress& progress)
{
    std::unique_lock lock(m_mutex);
    std::size_t at = m_taken;
    while (at < m_slots.size() && m_slots[at].index != index)
        ++at;
    if (at >= m_slots.size())
        return {};
    for (std::size_t passed = m_taken; passed < at; ++passed)
        Release(m_slots[passed]);
    m_taken = at + 1;
    WakeOneThread(); // the window moved on
    Slot& slot = m_slots[at];
    if (slot.state == State::Free) {
        // No thread has begun it: the caller's own.
        slot.state = State::Gone;
        return {};
    }
    m_awaited = at;
    while (slot.state == State::Testing) {
        if (m_resultReady.wait_for(lock, kProgressEvery, [&] { return slot.state != State::Testing || m_stop; }))
            break;
        if (!progress)
            continue;
        const std::uint64_t total = slot.total.load(std::memory_order_relaxed);
        const std::uint64_t done = slot.done.load(std::memory_order_relaxed);
        lock.unlock();
        const bool keepWaiting = progress(total, done);
        lock.lock();
        if (!keepWaiting)
            break;
    }
    m_awaited = SIZE_MAX;
    Result result;
    if (slot.state == State::Ready)
        result = std::move(slot.result);
    Release(slot);
    return result;
}

std::optional<CZipArchive::SalvagedPrefix> TestAhead::Salvage(CZipArchive& zip, Slot& slot, Result& result)
{
    const bool streamLeft = zip.m_wholeRejected;
    std::optional<CZipArchive::SalvagedPrefix> prefix;
    try {
        prefix = zip.DecodeSalvagedPrefix(slot.index, [this, &slot](std::uint64_t, std::uint64_t, void*) {
            return Wanted(slot);
        });
    } catch (...) {
        prefix.reset();
    }
    if (streamLeft) {
        // The test stopped where its whole-buffer decoding failed. The decode above is the
        // stream it left out: short, cut by an error or with another CRC, the stream fails
        // the same way. Anything else, and the whole test runs after all.
        const EntryFacts* facts = slot.index < m_facts.size() ? &m_facts[slot.index] : nullptr;
        // Data that end short with the CRC stated are whole, and the size stated is wrong,
        // which the whole test names.
        const bool wholeButShort = prefix && facts != nullptr && prefix->size < facts->data.uncompressedSize &&
                                   prefix->crc == facts->data.crc;
        const bool fails = prefix && facts != nullptr && !wholeButShort &&
                           (prefix->size != facts->data.uncompressedSize || prefix->crc != facts->data.crc);
        if (!fails) {
            prefix.reset();
            zip.m_streamWhenWholeFails = true;
            try {
                result.tested = zip.TestEntry(slot.index, [this, &slot](std::uint64_t, std::uint64_t, void*) {
                    return Wanted(slot);
                });
            } catch (...) {
            }
            NoteFailure(zip, result);
            zip.m_streamWhenWholeFails = false;
            return std::nullopt;
        }
    }
    try {
        if (prefix && prefix->cut.Bits() > 0 && prefix->HeldBytes() <= kSalvageBytes)
            prefix->DeflateRest(m_salvageLevel);
        else
            prefix.reset();
    } catch (...) {
        prefix.reset();
    }
    return prefix;
}

void TestAhead::Release(Slot& slot)
{
    m_salvageHeld -= slot.salvageHeld;
    slot.salvageHeld = 0;
    slot.result.salvage.reset();
    // A slot still being tested gives its room back itself, once it sees it was passed over.
    if (slot.state == State::Ready) {
        m_kept -= slot.reserved;
        slot.reserved = 0;
        slot.result.decoded = {};
        WakeOneThread();
    }
    slot.passedOver.store(true, std::memory_order_relaxed);
    slot.state = State::Gone;
}

void TestAhead::WakeOneThread()
{
    if (m_waitingThreads > 0)
        m_roomMade.notify_one();
}

} // namespace keldor
