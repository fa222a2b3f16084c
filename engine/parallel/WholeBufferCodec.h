#pragma once
// Whole-buffer deflate and inflate through libdeflate, for entries that fit in memory. zlib
// stays for everything streamed: entries past the budget, and damaged data, whose salvage
// needs every byte zlib decodes before the damage.

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace keldor {

// Entries up to this many bytes (uncompressed) are deflated or inflated in one piece: large
// enough for almost every file, small enough that a step stays short and the input and
// output buffers together stay far below the memory a desktop tool may take.
inline constexpr std::uint64_t kWholeBufferBudget = std::uint64_t{64} << 20;
// New entries shorter than this are deflated by zlib, whose output is never larger than
// libdeflate's there (libdeflate stores the shortest inputs and spends a few more bytes on
// small ones).
inline constexpr std::size_t kSmallForZlib = 512;

// CRC-32 as zlib's crc32 computes it, much faster on large buffers.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t n);

// A buffer of n bytes whose contents are left as they are (no zero fill: it is written over).
std::unique_ptr<std::uint8_t[]> RawBuffer(std::size_t n);

class WholeInflater {
public:
    WholeInflater();
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;
    // Decodes the raw deflate stream in[0..inSize) into out, which must come out exactly
    // outSize bytes long. False for anything else: bad data, a stream that ends early or
    // goes on, no memory. Bytes after the end of the stream are not looked at.
    bool Inflate(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
    // The last Inflate failed because the stream went on past outSize bytes.
    bool WentOn() const { return m_wentOn; }

private:
    struct Free {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, Free> m_d;
    bool m_wentOn = false;
};

class WholeDeflater {
public:
    WholeDeflater();
    ~WholeDeflater();
    WholeDeflater(const WholeDeflater&) = delete;
    WholeDeflater& operator=(const WholeDeflater&) = delete;
    // The most bytes Deflate can write for n bytes of input at level (1..9).
    std::size_t Bound(int level, std::size_t n);
    // Deflates in[0..n) into out (room bytes) as one raw deflate stream; returns its size,
    // 0 when it did not fit or no compressor could be made.
    std::size_t Deflate(int level, const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room);

private:
    bool Ready(int level);
    struct Free {
        void operator()(libdeflate_compressor* c) const;
    };
    // One compressor, kept for the next entry of the same level (its tables are large).
    std::unique_ptr<libdeflate_compressor, Free> m_c;
    int m_level = 0;
};

} // namespace keldor
