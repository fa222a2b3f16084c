#pragma once
// Deflates one long stream on several cores. The input is cut into chunks that are deflated
// each on their own by zlib, side by side: a chunk is primed with the 32 KiB in front of it
// (so that matches reach back over the cut as they would in one stream) and ends with a sync
// flush (an empty stored block, so that it ends on a byte boundary), the last one with the end
// of the stream. Laid end to end, in order, they are one valid raw deflate stream, a fraction
// of a percent larger than one zlib stream of the same data at the same level.
//
// Memory stays bounded: a window of chunks is in flight (two per thread); the writer waits for
// the oldest one when the window is full, and hands every finished chunk, in order, to a sink.
// The CRC of the data is computed per chunk on the threads and combined in order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct z_stream_s;

namespace keldor {

class ChunkedDeflate {
public:
    // Where the stream goes, chunk by chunk in order; it may change the bytes (encrypt them).
    using Sink = std::function<void(std::uint8_t* data, std::size_t n)>;
    // Asked while waiting for a chunk; true stops the stream.
    using Stop = std::function<bool()>;
    // At zlib's level 9 a few hundredths of a second of one core's work: a stop is heard
    // between two chunks, and one chunk bounds how long the threads take to end. Longer chunks
    // save little (a 1 MiB chunk makes the stream 0.01% shorter) and hold more memory.
    static constexpr std::size_t kChunk = std::size_t{256} << 10;
    static constexpr std::size_t kWindow = std::size_t{32} << 10;

    // level 1..9; chunk at least 1 byte. With no threads every chunk is deflated on the
    // caller's thread as it fills: the same stream, byte for byte, whatever the number of
    // threads.
    ChunkedDeflate(int level, unsigned threads, Sink sink, std::size_t chunk = kChunk);
    // Ends the threads; each finishes the chunk it is on (so it waits for one chunk at most).
    ~ChunkedDeflate();
    ChunkedDeflate(const ChunkedDeflate&) = delete;
    ChunkedDeflate& operator=(const ChunkedDeflate&) = delete;

    // Adds n bytes. False, with nothing more to be done, once stop said so (or a chunk could
    // not be deflated: no memory). Raises what the sink raises.
    bool Write(const std::uint8_t* data, std::size_t n, const Stop& stop);
    // Ends the stream and hands the rest to the sink; false as for Write.
    bool Finish(const Stop& stop);

    std::uint64_t TotalIn() const { return m_totalIn; }
    std::uint64_t TotalOut() const { return m_totalOut; }
    // The CRC-32 of all the input (as zlib's crc32 computes it).
    std::uint32_t Crc() const { return m_crc; }
    // How many chunks were deflated.
    std::uint64_t Chunks() const { return m_chunks; }
    // A chunk could not be deflated (no memory): the stream cannot be finished.
    bool Failed() const { return m_failed; }

private:
    enum class SlotState { Free, Filling, Queued, Working, Done, Failed };
    struct Slot {
        SlotState state = SlotState::Free;
        bool last = false;
        std::vector<std::uint8_t> dictionary; // up to kWindow bytes before the chunk
        std::vector<std::uint8_t> input;
        std::unique_ptr<std::uint8_t[]> output;
        std::size_t room = 0; // of output
        std::size_t made = 0;
        std::uint32_t crc = 0;
    };
    void Work();
    static bool DeflateChunk(void* stream, Slot& slot);
    // Queues the slot being filled, as the last chunk when last.
    void Submit(bool last);
    // Hands finished chunks to the sink from the oldest on; with wait, waits (asking stop)
    // until the oldest is finished. False on a stop or a failed chunk.
    bool Drain(bool wait, const Stop& stop);
    Slot* FillingSlot();

    int m_level;
    std::size_t m_chunk;
    Sink m_sink;
    std::vector<Slot> m_slots; // a ring: m_oldest is written next, m_fill is being filled
    std::size_t m_oldest = 0;
    std::size_t m_fill = 0;
    std::size_t m_inFlight = 0; // slots queued or beyond, not yet written
    std::size_t m_nextQueued = 0; // the next slot a thread takes
    std::vector<std::uint8_t> m_history; // the last kWindow bytes of input so far
    std::uint64_t m_totalIn = 0;
    std::uint64_t m_totalOut = 0;
    std::uint32_t m_crc = 0;
    std::uint64_t m_chunks = 0;
    bool m_failed = false;

    std::mutex m_mutex;
    std::condition_variable m_queued;   // a chunk is queued, or the threads are to end
    std::condition_variable m_finished; // a chunk is finished
    std::size_t m_waiting = 0;          // chunks queued that no thread has taken
    bool m_end = false;
    std::vector<std::thread> m_threads;
    // The caller's own stream when there are no threads.
    struct EndStream {
        void operator()(z_stream_s* z) const;
    };
    std::unique_ptr<z_stream_s, EndStream> m_inline;
};

} // namespace keldor
