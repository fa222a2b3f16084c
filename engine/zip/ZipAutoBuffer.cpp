/*
 * Copies duplicate the bytes through Assign and Resize, while moves hand over the block; either
 * way a size of zero goes with a null pointer.
 */
#include "engine/zip/ZipAutoBuffer.h"

#include <cstring>

CZipAutoBuffer::CZipAutoBuffer(const CZipAutoBuffer& other)
{
    Assign(other.GetBuffer(), other.GetSize());
}

CZipAutoBuffer& CZipAutoBuffer::operator=(const CZipAutoBuffer& other)
{
    if (this != &other)
        Assign(other.GetBuffer(), other.GetSize());
    return *this;
}

CZipAutoBuffer::CZipAutoBuffer(CZipAutoBuffer&& other) noexcept
    : m_pBuffer(std::move(other.m_pBuffer)), m_iSize(other.m_iSize)
{
    // Moving nulls the pointer but not the plain integer, which would still claim bytes.
    other.m_iSize = 0;
}

CZipAutoBuffer& CZipAutoBuffer::operator=(CZipAutoBuffer&& other) noexcept
{
    if (this != &other) {
        m_pBuffer = std::move(other.m_pBuffer);
        m_iSize = other.m_iSize;
        other.m_iSize = 0;
    }
    return *this;
}

void CZipAutoBuffer::Resize(std::uint32_t n)
{
    if (n == m_iSize)
        return;
    // Freed first, so a throwing allocation leaves a consistent empty buffer.
    Free();
    if (n == 0)
        return;
    m_pBuffer = std::make_unique<std::uint8_t[]>(n);
    m_iSize = n;
}

void CZipAutoBuffer::Free()
{
    m_pBuffer.reset();
    m_iSize = 0;
}

void CZipAutoBuffer::Assign(const void* data, std::uint32_t n)
{
    Resize(n);
    // An empty source passes null, which memmove must not get.
    if (n != 0)
        std::memmove(m_pBuffer.get(), data, n);
}
