#pragma once
// Keeping the good front of a damaged deflate stream as it is stored. Deflate blocks follow
// one another at any bit, and a block may refer back 32 KiB into the data before it, so the
// whole blocks in front of the damage stay valid when the stream is cut right after one of
// them: an empty stored block then brings the stream to a byte boundary (zlib's sync flush),
// and the bytes decoded after the cut are deflated anew behind it, with the 32 KiB before the
// cut as their dictionary. Only that tail is compressed again; the rest is copied.

#include <cstdint>
#include <span>
#include <vector>

namespace keldor::recovery {

// Follows the output of an inflate that stops at block ends (zlib's Z_BLOCK) and remembers
// the last end of a block that was not the stream's last: where to cut (in bits of the
// stream), the 32 KiB decoded before it and everything decoded after it. Before any block
// ends, the cut is the start of the stream.
class CutPoint {
public:
    // Bytes decoded, in order.
    void Output(const std::uint8_t* data, std::size_t size);
    // A non-final block ended after bits bits of the stream, the last of them in lastByte.
    void BlockEnded(std::uint64_t bits, std::uint8_t lastByte);

    std::uint64_t Bits() const { return m_bits; }
    std::uint8_t LastByte() const { return m_lastByte; }
    std::span<const std::uint8_t> Window() const { return m_window; }
    std::span<const std::uint8_t> Tail() const { return m_tail; }

private:
    std::uint64_t m_bits = 0;
    std::uint8_t m_lastByte = 0;
    std::vector<std::uint8_t> m_window;
    std::vector<std::uint8_t> m_tail;
};

// What follows the stream's first bits / 8 bytes when it is cut after bits bits: the byte
// that holds the last of those bits (the bits above them cleared), and an empty non-final
// stored block that ends on a byte boundary. lastByte is the stream's byte at bits / 8.
std::vector<std::uint8_t> CutAfterBlocks(std::uint64_t bits, std::uint8_t lastByte);

// data deflated at level as the final blocks of a raw stream whose earlier blocks decoded to
// window (its last 32 KiB are used): back-references may reach into it. Raises
// std::runtime_error when zlib fails.
std::vector<std::uint8_t> DeflateAfterWindow(std::span<const std::uint8_t> window,
                                             std::span<const std::uint8_t> data, int level);

} // namespace keldor::recovery
