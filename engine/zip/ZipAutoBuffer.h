#pragma once
// An owned byte array: names, extra fields, comments and transfer buffers live in these.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class CZipAutoBuffer {
public:
    CZipAutoBuffer() = default;
    explicit CZipAutoBuffer(std::uint32_t size) { Resize(size); }
    CZipAutoBuffer(const CZipAutoBuffer& other);
    CZipAutoBuffer& operator=(const CZipAutoBuffer& other);
    CZipAutoBuffer(CZipAutoBuffer&& other) noexcept;
    CZipAutoBuffer& operator=(CZipAutoBuffer&& other) noexcept;
    ~CZipAutoBuffer() = default;

    // Keeps the block when n equals the current size; otherwise drops it and allocates n
    // zeroed bytes (n = 0 leaves the buffer empty).
    void Resize(std::uint32_t n);
    void Free();
    void Assign(const void* data, std::uint32_t n);

    std::uint8_t* GetBuffer() { return m_pBuffer.get(); }
    const std::uint8_t* GetBuffer() const { return m_pBuffer.get(); }
    std::uint32_t GetSize() const { return m_iSize; }
    bool IsEmpty() const { return m_iSize == 0; }
    std::span<std::uint8_t> Span() { return {m_pBuffer.get(), m_iSize}; }
    std::span<const std::uint8_t> Span() const { return {m_pBuffer.get(), m_iSize}; }
    std::string_view View() const
    {
        return {reinterpret_cast<const char*>(m_pBuffer.get()), m_iSize};
    }

private:
    std::unique_ptr<std::uint8_t[]> m_pBuffer;
    std::uint32_t m_iSize = 0;
};
