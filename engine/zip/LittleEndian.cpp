/*
 * Moves integers and byte runs between memory and little-endian records, building them by shifts
 * so the host's byte order and alignment do not matter. The reader keeps a cursor over a span it
 * does not own; its multi-byte reads go through the Load functions, and the cursor advances only
 * after the check, so a read that throws leaves it in place. The writer appends to its own vector,
 * while the Store functions overwrite in place within checked bounds.
 */
#include "engine/zip/LittleEndian.h"

#include <cstring>
#include <string>

namespace keldor {

void LeReader::Need(std::size_t n) const
{
    // Compared with what is left, since m_pos + n could wrap for a huge n.
    if (n > Remaining())
        throw RecordBoundsError("record read of " + std::to_string(n) + " bytes at " +
                                std::to_string(m_pos) + " runs past its " +
                                std::to_string(m_bytes.size()) + " bytes");
}

std::uint8_t LeReader::U8()
{
    Need(1);
    return m_bytes[m_pos++];
}

std::uint16_t LeReader::U16()
{
    const auto v = LoadU16(m_bytes, m_pos);
    m_pos += 2;
    return v;
}

std::uint32_t LeReader::U32()
{
    const auto v = LoadU32(m_bytes, m_pos);
    m_pos += 4;
    return v;
}

std::uint64_t LeReader::U64()
{
    const auto v = LoadU64(m_bytes, m_pos);
    m_pos += 8;
    return v;
}

void LeReader::Bytes(void* out, std::size_t n)
{
    Need(n);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0)
        std::memcpy(out, m_bytes.data() + m_pos, n);
    m_pos += n;
}

std::span<const std::uint8_t> LeReader::Take(std::size_t n)
{
    Need(n);
    // A view, not a copy: it is valid only as long as the buffer under the reader.
    auto s = m_bytes.subspan(m_pos, n);
    m_pos += n;
    return s;
}

void LeReader::Skip(std::size_t n)
{
    Need(n);
    m_pos += n;
}

void LeReader::Seek(std::size_t pos)
{
    // Seeking to exactly the size is allowed and leaves nothing remaining.
    if (pos > m_bytes.size())
        throw RecordBoundsError("record seek past its end");
    m_pos = pos;
}

void LeWriter::U16(std::uint16_t v)
{
    m_out.push_back(static_cast<std::uint8_t>(v));
    m_out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void LeWriter::U32(std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void LeWriter::U64(std::uint64_t v)
{
    for (int shift = 0; shift < 64; shift += 8)
        m_out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void LeWriter::Bytes(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The source must not lie inside m_out, as insert may reallocate it.
    m_out.insert(m_out.end(), p, p + n);
}

namespace {
void CheckRange(std::size_t size, std::size_t at, std::size_t width)
{
    // Testing at first keeps size - at from wrapping; size 10, at 8, width 4 leaves 2 and throws.
    if (at > size || size - at < width)
        throw RecordBoundsError("field of " + std::to_string(width) + " bytes at " +
                                std::to_string(at) + " outside a " + std::to_string(size) +
                                "-byte record");
}
} // namespace

std::uint16_t LoadU16(std::span<const std::uint8_t> b, std::size_t at)
{
    CheckRange(b.size(), at, 2);
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t LoadU32(std::span<const std::uint8_t> b, std::size_t at)
{
    CheckRange(b.size(), at, 4);
    // Widened before shifting: a byte of 0x80 or more moved up 24 bits would not fit a signed int.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t LoadU64(std::span<const std::uint8_t> b, std::size_t at)
{
    CheckRange(b.size(), at, 8);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

void StoreU16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    CheckRange(b.size(), at, 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void StoreU32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    CheckRange(b.size(), at, 4);
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void StoreU64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v)
{
    CheckRange(b.size(), at, 8);
    // The lowest byte goes first, so 0x0102 is stored as 02 01 and then six zeros.
    for (std::size_t i = 0; i < 8; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace keldor
