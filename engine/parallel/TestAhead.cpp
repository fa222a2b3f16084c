#include "engine/parallel/TestAhead.h"

#include "engine/zip/ZipException.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace keldor {

namespace {

// How often a waiting caller hears how far the test it waits for got.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);
// How long the caller waits for the test of a small entry before it tests it itself.
constexpr auto kBriefWait = std::chrono::microseconds(30);

} // namespace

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
    if (threads == 0 || like.IsClosed() || order.size() < 2 || like.GetEntryCount() <= 0)
        return;
    try {
        // Taken here, on the caller's thread: the threads read only the list it names, never
        // the caller's archive object itself, which the caller goes on using.
        m_share = like.ShareDirectory();
        if (!m_share)
            return;
        m_slots = std::vector<Slot>(std::min<std::size_t>(m_window, order.size()));
        m_order = std::move(order); // last: an order without places would be taken from
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, m_order.size()));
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

bool TestAhead::MayBegin(std::size_t position, std::uint64_t keep, std::size_t room) const
{
    const Slot& place = m_slots[position % m_slots.size()];
    // The place is free once the caller let go of what it held and no thread is on it.
    const bool placeFree = place.position == SIZE_MAX || (place.state == State::Gone && !place.busy);
    return position + room <= m_taken + m_window && placeFree && (m_kept == 0 || m_kept + keep <= m_keepBytes);
}

std::size_t TestAhead::RunRoom(std::size_t position) const
{
    return std::min<std::size_t>({kRunEntries, m_window, m_order.size() - position});
}

bool TestAhead::RunMayBegin() const
{
    const std::size_t next = std::max(m_next, m_taken);
    if (next >= m_order.size())
        return false;
    // The data the next entry would keep is known while no thread has moved past it.
    return MayBegin(next, next == m_next ? m_nextKeep : 0, RunRoom(next));
}

std::uint64_t TestAhead::KeepFor(const CZipArchive& zip, std::size_t position) const
{
    if (m_keepBytes == 0)
        return 0;
    const auto facts = zip.GetEntryFacts(m_order[position]);
    return facts && facts->uncompressedSize <= zip.m_wholeBufferBudget ? facts->uncompressedSize : 0;
}

std::uint64_t TestAhead::StoredBytes(const CZipArchive& zip, std::size_t position) const
{
    const auto facts = zip.GetEntryFacts(m_order[position]);
    return facts ? facts->compressedSize : 0;
}

void TestAhead::Work(const std::string& path, const std::string& password)
{
    CZipArchive zip;
    // A repair's damaged entry is decoded once for its salvage, which also tells whether the
    // stream a test would go on to would fail.
    zip.m_streamWhenWholeFails = m_salvageLevel <= 0;
    try {
        if (!zip.OpenShared(path, *m_share))
            return;
        zip.SetPassword(password);
    } catch (...) {
        return;
    }
    std::vector<std::uint64_t> keeps;
    std::vector<Result> results;
    for (;;) {
        std::size_t first = 0;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stop)
                    return;
                m_next = std::max(m_next, m_taken);
                if (m_next >= m_order.size())
                    return;
                m_nextKeep = KeepFor(zip, m_next);
                // A run begins only where a whole one fits: a thread that followed the caller
                // entry by entry would spend its time in the lock and in wakes.
                if (MayBegin(m_next, m_nextKeep, RunRoom(m_next)))
                    break;
                ++m_waitingThreads;
                m_roomMade.wait(lock);
                --m_waitingThreads;
                m_wakePending = false;
            }
            // A run of small entries is begun, and handed over, at once: one trip through the
            // lock for them all, not two for each entry of a few microseconds.
            first = m_next;
            keeps.clear();
            std::uint64_t bytes = 0;
            do {
                const std::uint64_t keep = KeepFor(zip, m_next);
                Slot& begun = SlotOf(m_next);
                begun.position = m_next;
                begun.index = m_order[m_next];
                begun.state = State::Testing;
                begun.busy = true;
                begun.result = {};
                begun.total.store(0, std::memory_order_relaxed);
                begun.done.store(0, std::memory_order_relaxed);
                begun.passedOver.store(false, std::memory_order_relaxed);
                begun.ready.store(false, std::memory_order_relaxed);
                begun.stored = StoredBytes(zip, m_next);
                begun.reserved = keep;
                begun.salvageHeld = 0;
                m_kept += keep;
                keeps.push_back(keep);
                bytes += begun.stored;
                ++m_next;
            } while (keeps.size() < kRunEntries && m_next < m_order.size() &&
                     bytes + StoredBytes(zip, m_next) <= kRunBytes && MayBegin(m_next, KeepFor(zip, m_next), 1));
            if (m_next < m_order.size())
                m_nextKeep = KeepFor(zip, m_next);
            WakeOneThread(); // when there is room for another run
        }
        // Results go over as soon as they are worth a trip through the lock: one by one for
        // entries of some size, several at a time for tiny ones.
        std::size_t handed = 0;
        std::uint64_t pendingBytes = 0;
        for (std::size_t i = 0; i < keeps.size(); ++i) {
            results.push_back(TestOne(zip, first + i, keeps[i]));
            pendingBytes += kEntryCost + SlotOf(first + i).stored;
            if (pendingBytes < kHandOverBytes && i + 1 < keeps.size())
                continue;
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return; // a test broken off says nothing
            for (Result& result : results)
                HandOver(first + handed++, std::move(result));
            results.clear();
            pendingBytes = 0;
        }
    }
}

TestAhead::Result TestAhead::TestOne(CZipArchive& zip, std::size_t at, std::uint64_t keep)
{
    // The place stays this thread's until it is handed over: nobody else writes it, and the
    // caller reads only the atomics and, once it is Ready, the result.
    Slot& slot = SlotOf(at);
    Result result;
    try {
        // One passed over before its turn came is not tested at all.
        if (Wanted(slot) && !zip.IsEntryDirectory(slot.index)) {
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
    return result;
}

void TestAhead::HandOver(std::size_t at, Result result)
{
    Slot& slot = SlotOf(at);
    slot.busy = false;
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
        m_kept -= slot.reserved;
        slot.reserved = 0;
    }
    if (slot.state == State::Testing) {
        slot.result = std::move(result);
        slot.state = State::Ready;
        slot.ready.store(true, std::memory_order_release);
        if (m_awaited == at)
            m_resultReady.notify_one();
    }
    WakeOneThread(); // kept room or a place may be free now
}

TestAhead::Result TestAhead::Take(std::uint32_t index, const Progress& progress)
{
    std::unique_lock lock(m_mutex);
    std::size_t at = m_taken;
    while (at < m_order.size() && m_order[at] != index)
        ++at;
    if (at >= m_order.size())
        return {};
    for (std::size_t passed = m_taken; passed < at && passed < m_next; ++passed)
        if (Slot& s = SlotOf(passed); Holds(s, passed))
            Release(s);
    m_taken = at + 1;
    WakeOneThread(); // the window moved on
    Slot& slot = SlotOf(at);
    if (at >= m_next || !Holds(slot, at)) {
        // No thread has begun it: the caller's own.
        return {};
    }
    if (slot.state == State::Testing && slot.stored <= kOwnBelow) {
        // A small entry still under test. Its thread may have lost its core for a while (a
        // busy machine), and a sleep here costs more than the test: a moment's wait, then
        // it is the caller's own.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kBriefWait;
        while (!slot.ready.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        lock.lock();
        if (slot.state == State::Testing) {
            Release(slot);
            return {};
        }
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
        const std::optional<EntryDataFacts> facts = zip.GetEntryFacts(slot.index);
        // Data that end short with the CRC stated are whole, and the size stated is wrong,
        // which the whole test names.
        const bool wholeButShort = prefix && facts && prefix->size < facts->uncompressedSize && prefix->crc == facts->crc;
        const bool fails = prefix && facts && !wholeButShort &&
                           (prefix->size != facts->uncompressedSize || prefix->crc != facts->crc);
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
    }
    slot.passedOver.store(true, std::memory_order_relaxed);
    slot.state = State::Gone;
    WakeOneThread(); // its place, and its kept room, may be what a thread waits for
}

void TestAhead::WakeOneThread()
{
    // Only when a run can begin, and not another while the one woken has yet to run (it
    // wakes the next if there is room for more): the caller, taking an entry every few
    // microseconds, would otherwise wake threads for every entry, or the whole herd for one
    // run, and they would spend their time in wakes and switches.
    if (m_waitingThreads > 0 && !m_wakePending && RunMayBegin()) {
        m_wakePending = true;
        m_roomMade.notify_one();
    }
}

} // namespace keldor
