#include "engine/parallel/WholeBufferCodec.h"

#include <libdeflate.h>

#include <new>

namespace keldor {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t n)
{
    return n == 0 ? crc : libdeflate_crc32(crc, data, n);
}

std::unique_ptr<std::uint8_t[]> RawBuffer(std::size_t n)
{
    return std::make_unique_for_overwrite<std::uint8_t[]>(n);
}

void WholeInflater::Free::operator()(libdeflate_decompressor* d) const
{
    libdeflate_free_decompressor(d);
}

WholeInflater::WholeInflater() = default;
WholeInflater::~WholeInflater() = default;

bool WholeInflater::Inflate(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize)
{
    m_wentOn = false;
    if (!m_d)
        m_d.reset(libdeflate_alloc_decompressor());
    if (!m_d)
        return false;
    std::size_t usedIn = 0;
    std::size_t made = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(m_d.get(), in, inSize, out, outSize, &usedIn, &made);
    m_wentOn = r == LIBDEFLATE_INSUFFICIENT_SPACE;
    return r == LIBDEFLATE_SUCCESS && made == outSize;
}

void WholeDeflater::Free::operator()(libdeflate_compressor* c) const
{
    libdeflate_free_compressor(c);
}

WholeDeflater::WholeDeflater() = default;
WholeDeflater::~WholeDeflater() = default;

namespace {

// Our level 9 is libdeflate's 8: the same near-optimal parsing, output a few hundredths of a
// percent larger and still smaller than zlib's level 9, in well under half the time on text
// with a small vocabulary, where libdeflate's 9 is slower than zlib's.
int LibdeflateLevel(int level)
{
    return level == 9 ? 8 : level;
}

} // namespace

bool WholeDeflater::Ready(int level)
{
    if (m_c && m_level == level)
        return true;
    m_c.reset(libdeflate_alloc_compressor(LibdeflateLevel(level)));
    m_level = m_c ? level : 0;
    return m_c != nullptr;
}

std::size_t WholeDeflater::Bound(int level, std::size_t n)
{
    return Ready(level) ? libdeflate_deflate_compress_bound(m_c.get(), n) : 0;
}

std::size_t WholeDeflater::Deflate(int level, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                   std::size_t room)
{
    if (!Ready(level))
        return 0;
    return libdeflate_deflate_compress(m_c.get(), in, n, out, room);
}

} // namespace keldor
