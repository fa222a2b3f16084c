/*
 * Cuts the caller's input into chunks and carries each round a ring of slots: filled and submitted
 * on the caller's thread, deflated by a worker (or in place when none could be started), then
 * drained to the sink strictly in ring order. The slot's state says who may touch it: workers have
 * it from Queued until Done or Failed, the caller the rest of the time, so buffers are used
 * without the mutex while states change under it. Finish must come after the last Write, since
 * only it submits the chunk that ends the stream.
 */
#include "engine/parallel/ChunkedDeflate.h"

#include "engine/parallel/WholeBufferCodec.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace keldor {

namespace {

constexpr std::chrono::milliseconds kPoll{20};

} // namespace

void ChunkedDeflate::EndStream::operator()(z_stream_s* z) const
{
    deflateEnd(z);
    delete z;
}

ChunkedDeflate::ChunkedDeflate(int level, unsigned threads, Sink sink, std::size_t chunk)
    : m_level(std::clamp(level, 1, 9)), m_chunk(std::max<std::size_t>(chunk, 1)), m_sink(std::move(sink))
{
    // Two chunks per thread: one it works on, one queued behind it while the writer hands the
    // finished ones on.
    m_slots.resize(2 * std::size_t{std::max(threads, 1u)});
    // Reserved before a thread runs: growing the vector later could fail, and destroying joinable
    // threads ends the program.
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // fewer threads
        }
    }
    if (m_threads.empty()) {
        auto z = std::make_unique<z_stream>();
        // Negative window bits make zlib write raw deflate without header or trailer, so chunks
        // can be laid end to end. Work uses the same parameters; the bytes would otherwise depend
        // on whether threads started.
        if (deflateInit2(z.get(), m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        m_inline.reset(z.release());
    }
}

ChunkedDeflate::~ChunkedDeflate()
{
    {
        // Set under the mutex, so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up. Workers test m_end first: chunks still queued are dropped.
        std::lock_guard lock(m_mutex);
        m_end = true;
    }
    m_queued.notify_all();
    for (auto& t : m_threads)
        t.join();
}

bool ChunkedDeflate::DeflateChunk(void* stream, Slot& slot)
{
    auto& z = *static_cast<z_stream*>(stream);
    // One z_stream serves many chunks: the reset forgets the previous one but keeps level and
    // window, and has to precede the dictionary.
    if (deflateReset(&z) != Z_OK)
        return false;
    if (!slot.dictionary.empty() &&
        deflateSetDictionary(&z, slot.dictionary.data(), static_cast<uInt>(slot.dictionary.size())) != Z_OK)
        return false;
    slot.crc = Crc32(0, slot.input.data(), slot.input.size());
    // The bound of one finished stream, and room for the flush marker besides. Left unfilled:
    // only the pages the stream is written to are ever touched.
    const std::size_t room = deflateBound(&z, static_cast<uLong>(slot.input.size())) + 64;
    // The buffer stays with the slot from one lap of the ring to the next and is replaced only
    // when too small.
    if (slot.room < room) {
        slot.output = RawBuffer(room);
        slot.room = room;
    }
    z.next_in = slot.input.data();
    z.avail_in = static_cast<uInt>(slot.input.size());
    z.next_out = slot.output.get();
    z.avail_out = static_cast<uInt>(slot.room);
    const int flush = slot.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int result = deflate(&z, flush);
        // A sync flush is complete only if output room is left over; with avail_out at 0 zlib may
        // still hold bytes back, so the loop goes round with a larger buffer.
        if (slot.last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0 && z.avail_out > 0))
            break;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
        // Out of room after all: more of it, and on.
        const std::size_t used = slot.room - z.avail_out;
        auto more = RawBuffer(2 * slot.room);
        std::memcpy(more.get(), slot.output.get(), used);
        slot.output = std::move(more);
        slot.room *= 2;
        z.next_out = slot.output.get() + used;
        z.avail_out = static_cast<uInt>(slot.room - used);
    }
    slot.made = slot.room - z.avail_out;
    return true;
}

void ChunkedDeflate::Work()
{
    z_stream z{};
    // A worker whose init failed still takes chunks and marks them Failed; otherwise the caller
    // would wait for them without end.
    const bool ready = deflateInit2(&z, m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_end || m_waiting > 0; });
        if (m_end)
            break;
        Slot& slot = m_slots[m_nextQueued];
        m_nextQueued = (m_nextQueued + 1) % m_slots.size();
        --m_waiting;
        slot.state = SlotState::Working;
        lock.unlock();
        bool done = false;
        // An exception leaving the thread function would end the whole program.
        try {
            done = ready && DeflateChunk(&z, slot);
        } catch (...) {
            done = false; // no memory for the output
        }
        lock.lock();
        slot.state = done ? SlotState::Done : SlotState::Failed;
        m_finished.notify_one();
    }
    if (ready)
        deflateEnd(&z);
}

// Gives the slot at m_fill, opening it if Free; null means the ring has come round to a chunk not
// yet written, and Drain must free it first.
ChunkedDeflate::Slot* ChunkedDeflate::FillingSlot()
{
    std::lock_guard lock(m_mutex);
    Slot& slot = m_slots[m_fill];
    if (slot.state == SlotState::Filling)
        return &slot;
    if (slot.state != SlotState::Free)
        return nullptr; // the window is full
    slot.state = SlotState::Filling;
    slot.input.clear();
    slot.input.reserve(m_chunk);
    slot.last = false;
    return &slot;
}

void ChunkedDeflate::Submit(bool last)
{
    Slot& slot = m_slots[m_fill];
    slot.last = last;
    // Copied before m_history takes in this chunk: the dictionary is what lies in front of it.
    slot.dictionary = m_history;
    if (slot.input.size() >= kWindow) {
        m_history.assign(slot.input.end() - static_cast<std::ptrdiff_t>(kWindow), slot.input.end());
    } else {
        // Chunks shorter than the window add up: 30 KiB of history and a 10 KiB chunk make 40, and
        // the oldest 8 are erased.
        m_history.insert(m_history.end(), slot.input.begin(), slot.input.end());
        if (m_history.size() > kWindow)
            m_history.erase(m_history.begin(), m_history.end() - static_cast<std::ptrdiff_t>(kWindow));
    }
    if (m_inline) {
        bool done = false;
        try {
            done = DeflateChunk(m_inline.get(), slot);
        } catch (...) {
            done = false; // no memory for the output
        }
        slot.state = done ? SlotState::Done : SlotState::Failed;
        m_fill = (m_fill + 1) % m_slots.size();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        slot.state = SlotState::Queued;
        ++m_waiting;
        m_fill = (m_fill + 1) % m_slots.size();
    }
    m_queued.notify_one();
}

bool ChunkedDeflate::Drain(bool wait, const Stop& stop)
{
    bool wrote = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        Slot& slot = m_slots[m_oldest];
        if (slot.state == SlotState::Done) {
            // The sink and the counters run unlocked so workers can go on; no worker touches a
            // Done slot.
            lock.unlock();
            m_sink(slot.output.get(), slot.made);
            m_totalIn += slot.input.size();
            m_totalOut += slot.made;
            // Combining needs the length of the second part and works only in stream order, which
            // the ring gives.
            m_crc = static_cast<std::uint32_t>(
                crc32_combine(m_crc, slot.crc, static_cast<z_off_t>(slot.input.size())));
            ++m_chunks;
            lock.lock();
            slot.state = SlotState::Free;
            m_oldest = (m_oldest + 1) % m_slots.size();
            wrote = true;
            continue;
        }
        if (slot.state == SlotState::Failed) {
            m_failed = true;
            return false;
        }
        if (slot.state != SlotState::Queued && slot.state != SlotState::Working)
            return true; // nothing in flight
        // One freed slot is enough for a waiting caller, so it does not wait for a second.
        if (!wait || wrote)
            return true;
        if (m_finished.wait_for(lock, kPoll, [&slot] { return slot.state == SlotState::Done || slot.state == SlotState::Failed; }))
            continue;
        // stop is the caller's code and may be slow, so it is asked without the lock, about every
        // kPoll.
        lock.unlock();
        const bool stopping = stop && stop();
        lock.lock();
        if (stopping)
            return false;
    }
}

bool ChunkedDeflate::Write(const std::uint8_t* data, std::size_t n, const Stop& stop)
{
    if (m_failed)
        return false;
    while (n > 0) {
        Slot* slot = FillingSlot();
        if (slot == nullptr) {
            if (!Drain(true, stop))
                return false;
            continue;
        }
        const std::size_t take = std::min(n, m_chunk - slot->input.size());
        slot->input.insert(slot->input.end(), data, data + take);
        data += take;
        n -= take;
        // Only full chunks are submitted here: of 600 KiB in 256 KiB chunks two go out, and 88 KiB
        // stay for Finish.
        if (slot->input.size() == m_chunk) {
            Submit(false);
            if (!Drain(false, stop))
                return false;
        }
    }
    return true;
}

bool ChunkedDeflate::Finish(const Stop& stop)
{
    if (m_failed)
        return false;
    // The last chunk ends the stream, even when it holds nothing.
    while (FillingSlot() == nullptr) {
        if (!Drain(true, stop))
            return false;
    }
    Submit(true);
    for (;;) {
        if (!Drain(true, stop))
            return false;
        std::lock_guard lock(m_mutex);
        // Slots are freed in order, so a Free oldest slot means that the last chunk has been
        // written too.
        if (m_slots[m_oldest].state == SlotState::Free)
            return true;
    }
}

} // namespace keldor
