/*
 * Reads an entry's stated compressed bytes in 64 KiB pieces and compares the length and CRC of
 * what they give with the header. Stored data go straight into the CRC; any other method number is
 * inflated as raw deflate, and the output is dropped once counted and summed.
 */
#include "engine/zip/EntryDataCheck.h"

#include "engine/zip/ZipBigFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace keldor {

bool DataChecksOut(CZipBigFile& file, std::uint64_t dataStart, const CZipFileHeader& h)
{
    constexpr std::uint32_t kChunk = 65536;
    std::vector<std::uint8_t> in(kChunk);
    std::vector<std::uint8_t> out(kChunk);
    file.Seek(static_cast<std::int64_t>(dataStart), CZipBigFile::begin);
    std::uint64_t left = h.m_compressedSize;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t produced = 0;

    if (h.m_method == 0) {
        // Stored data are their own output, so the two sizes must agree. An empty entry skips the
        // loop and passes only with a stated CRC of 0.
        if (h.m_compressedSize != h.m_uncompressedSize)
            return false;
        while (left > 0) {
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kChunk));
            if (file.Read(in.data(), want) != want)
                return false;
            crc = static_cast<std::uint32_t>(crc32(crc, in.data(), want));
            left -= want;
        }
        return crc == h.m_crc32;
    }

    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Negative window bits mean raw deflate: a ZIP entry has no zlib header or trailer.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return false;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (s.avail_in == 0) {
            if (left == 0)
                break;
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kChunk));
            if (file.Read(in.data(), want) != want)
                break;
            left -= want;
            s.next_in = in.data();
            s.avail_in = want;
        }
        s.next_out = out.data();
        s.avail_out = kChunk;
        result = inflate(&s, Z_NO_FLUSH);
        const std::uint32_t got = kChunk - s.avail_out;
        crc = static_cast<std::uint32_t>(crc32(crc, out.data(), got));
        produced += got;
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        // Bounds the work on a stream that expands past its stated size: with 100,000 stated, the
        // second full buffer makes 131,072 and ends the loop.
        if (produced > h.m_uncompressedSize)
            break;
    }
    // Bytes left unread or unused mean the stream ended before the stated compressed size did.
    const bool whole = result == Z_STREAM_END && left == 0 && s.avail_in == 0;
    inflateEnd(&s);
    return whole && produced == h.m_uncompressedSize && crc == h.m_crc32;
}

} // namespace keldor
