// Entries in front of what the directory lists: found by their local headers and kept only
// when their data checks out, so that a stub's bytes never pass for an entry.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/LittleEndian.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Reads the entry's data (absolute position dataStart) and checks it against the header:
// its length, and for deflated data a stream that ends where the data ends.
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
        if (produced > h.m_uncompressedSize)
            break;
    }
    const bool whole = result == Z_STREAM_END && left == 0 && s.avail_in == 0;
    inflateEnd(&s);
    return whole && produced == h.m_uncompressedSize && crc == h.m_crc32;
}

} // namespace

std::vector<CZipFileHeader> CZipArchive::FindUnlistedEntries()
{
    std::vector<CZipFileHeader> found;
    const auto& headers = m_centralDir.m_headers;
    if (IsClosed() || m_centralDir.m_bHeaderDamaged || headers.empty() ||
        m_storage.GetSpanMode() != 0 || m_iFileOpened != 0)
        return found;
    const std::uint64_t before = m_centralDir.m_uBytesBeforeZip;
    std::uint64_t first = UINT64_MAX;
    for (const auto& h : headers)
        first = std::min<std::uint64_t>(first, h->m_localHeaderOffset + before);
    CZipBigFile& file = *m_storage.m_pFile;
    try {
        const std::uint64_t remembered = file.GetPosition();
        for (CZipFileHeader& h : m_centralDir.LocalEntriesBefore(first)) {
            if (h.IsEncrypted())
                continue; // nothing to check it by without decrypting
            std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
            file.Seek(static_cast<std::int64_t>(h.m_localHeaderOffset), CZipBigFile::begin);
            if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize)
                continue;
            const std::uint64_t dataStart = h.m_localHeaderOffset +
                                            CZipFileHeader::kLocalSize + keldor::LoadU16(raw, 26) +
                                            keldor::LoadU16(raw, 28);
            if (!DataChecksOut(file, dataStart, h))
                continue;
            // Same convention as the listed entries: relative to the archive proper (an
            // entry in front of it wraps around, which reading undoes).
            h.m_localHeaderOffset -= before;
            found.push_back(std::move(h));
        }
        file.Seek(static_cast<std::int64_t>(remembered), CZipBigFile::begin);
    } catch (const std::exception&) {
        // A read failure ends the search; what checked out so far is kept.
    }
    return found;
}

std::vector<std::uint32_t> CZipArchive::IncludeUnlistedEntries()
{
    std::vector<std::uint32_t> numbers;
    if (m_iFileOpened != 0)
        return numbers;
    std::vector<CZipFileHeader> found = FindUnlistedEntries();
    auto& headers = m_centralDir.m_headers;
    if (found.empty() || headers.size() + found.size() > CZipCentralDir::kMaxEntries)
        return numbers;
    for (CZipFileHeader& h : found) {
        numbers.push_back(static_cast<std::uint32_t>(headers.size()));
        headers.push_back(std::make_unique<CZipFileHeader>(std::move(h)));
    }
    if (!m_centralDir.m_nameIndex.empty())
        m_centralDir.BuildNameIndex();
    return numbers;
}
