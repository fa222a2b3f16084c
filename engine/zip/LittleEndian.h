#pragma once
// The one bounds-checked little-endian reader and writer that every on-disk record goes
// through. A read past the end never touches memory outside the span: it throws
// RecordBoundsError, which callers treat like a short read of the record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace keldor {

class RecordBoundsError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

class LeReader {
public:
    explicit LeReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    LeReader(const void* data, std::size_t size)
        : m_bytes(static_cast<const std::uint8_t*>(data), size) {}

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    // Copies n bytes into out; throws when fewer remain.
    void Bytes(void* out, std::size_t n);
    std::span<const std::uint8_t> Take(std::size_t n);
    void Skip(std::size_t n);

    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }
    void Seek(std::size_t pos);

private:
    void Need(std::size_t n) const;
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

class LeWriter {
public:
    LeWriter() = default;
    void U8(std::uint8_t v) { m_out.push_back(v); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void U64(std::uint64_t v);
    void Bytes(const void* data, std::size_t n);

    const std::vector<std::uint8_t>& Data() const { return m_out; }
    std::vector<std::uint8_t>& Data() { return m_out; }
    std::size_t Size() const { return m_out.size(); }

private:
    std::vector<std::uint8_t> m_out;
};

// Fixed-position access into a buffer the caller owns, checked against its size.
std::uint16_t LoadU16(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t LoadU32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t LoadU64(std::span<const std::uint8_t> bytes, std::size_t at);
void StoreU16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t v);
void StoreU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v);
void StoreU64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t v);

} // namespace keldor
