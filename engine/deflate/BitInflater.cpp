/*
 * Drives one zlib raw-inflate state that can be restarted at any input bit and then advanced
 * towards the next block boundary. Start must succeed before Step is called; Step tops up the
 * input, then makes one inflate call. The next unread byte is at m_base + total_in, which
 * RefillInput and BitPosition both build on.
 */
#include "engine/deflate/BitInflater.h"

#include <algorithm>
#include <limits>

namespace keldor::recovery {

BitInflater::BitInflater()
{
    m_stream.zalloc = Z_NULL;
    m_stream.zfree = Z_NULL;
    m_stream.opaque = Z_NULL;
    m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
}

BitInflater::~BitInflater()
{
    if (m_ready)
        inflateEnd(&m_stream);
}

bool BitInflater::Start(std::span<const std::uint8_t> in, std::uint64_t bit, const std::vector<std::uint8_t>* window)
{
    if (inflateReset(&m_stream) != Z_OK)
        return false;
    if (window != nullptr && inflateSetDictionary(&m_stream, window->data(), static_cast<uInt>(window->size())) != Z_OK)
        return false;
    const std::uint64_t byte = bit >> 3;
    const int skip = static_cast<int>(bit & 7);
    if (byte >= in.size())
        return false;
    m_base = byte;
    if (skip != 0) {
        // Deflate fills bytes from the low bit up, so the high 8 - skip bits are still unread. For
        // bit 19, byte is 2 and skip is 3: five bits of in[2] are primed and m_base becomes 3,
        // because zlib leaves primed bits out of total_in.
        if (inflatePrime(&m_stream, 8 - skip, in[byte] >> skip) != Z_OK)
            return false;
        ++m_base;
    }
    m_in = in;
    m_stream.next_in = const_cast<Bytef*>(in.data() + m_base); // zlib never writes through it
    // Input longer than uInt can count goes in by pieces; RefillInput supplies the next one.
    m_stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in.size() - m_base, std::numeric_limits<uInt>::max()));
    m_stream.total_in = 0;
    return true;
}

BitInflater::Stepped BitInflater::Step(std::uint8_t* out, std::size_t size)
{
    RefillInput();
    m_stream.next_out = out;
    m_stream.avail_out = static_cast<uInt>(size);
    Stepped step;
    step.status = inflate(&m_stream, Z_BLOCK);
    step.produced = size - m_stream.avail_out;
    // After the last block there is no further header to look at.
    step.atBlockEnd = (m_stream.data_type & 128) != 0 && (m_stream.data_type & 64) == 0;
    return step;
}

void BitInflater::RefillInput()
{
    if (m_stream.avail_in == 0 && InputLeft()) {
        const std::uint64_t at = m_base + m_stream.total_in;
        m_stream.next_in = const_cast<Bytef*>(m_in.data() + at);
        m_stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(m_in.size() - at, std::numeric_limits<uInt>::max()));
    }
}

} // namespace keldor::recovery
