#include "engine/zip/ExtraBytes.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace keldor {

namespace {

// What the search holds in memory and how long it may take.
constexpr std::uint64_t kMaxExtra = 16u << 20;        // bytes in excess of the stated size
constexpr std::uint64_t kMaxStored = 256u << 20;      // the entry's stored bytes, read whole
constexpr std::size_t kMaxRepeats = 32;               // places where N bytes are repeated
constexpr std::size_t kMaxSectors = 128;              // sector boundaries before the failure
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kTrialBudgetFactor = 16;      // trials decode at most this many times the data

struct Located {
    std::uint64_t dataStart = 0;
    std::uint64_t extra = 0;
};

std::optional<Located> Locate(CZipArchive& zip, std::uint32_t index)
{
    if (zip.IsClosed() || zip.m_storage.GetSpanMode() != 0 || index >= zip.m_centralDir.m_headers.size())
        return std::nullopt;
    const CZipCentralDir& dir = zip.m_centralDir;
    const CZipFileHeader& h = *dir.m_headers[index];
    if (h.IsEncrypted() || (h.m_method != 0 && h.m_method != 8) || h.m_compressedSize == 0)
        return std::nullopt;
    CZipBigFile& file = *zip.m_storage.m_pFile;
    const std::uint64_t len = file.GetLength();
    const std::uint64_t base = dir.m_uBytesBeforeZip;
    const std::uint64_t at = h.m_localHeaderOffset + base;
    if (at > len || len - at < CZipFileHeader::kLocalSize)
        return std::nullopt;
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
    file.Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
    if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize ||
        LoadU32(raw, 0) != CZipFileHeader::kLocalSignature)
        return std::nullopt;
    const std::uint64_t dataStart = at + CZipFileHeader::kLocalSize + LoadU16(raw, 26) + LoadU16(raw, 28);

    // A record right behind the stated data (or behind a descriptor there): nothing extra,
    // and no need to look through every other entry.
    const std::uint64_t stated = dataStart + h.m_compressedSize;
    if (stated <= len && len - stated >= 28) {
        std::array<std::uint8_t, 28> next{};
        file.Seek(static_cast<std::int64_t>(stated), CZipBigFile::begin);
        if (file.Read(next.data(), 28) == 28) {
            for (const std::size_t d : {0u, 12u, 16u, 20u, 24u}) {
                const std::uint32_t sig = LoadU32(next, d);
                if (sig == CZipFileHeader::kLocalSignature || sig == CZipFileHeader::kCentralSignature ||
                    sig == CZipFileHeader::kEndSignature)
                    return std::nullopt;
            }
        }
    }

    // The entry ends where the next entry's header or the directory begins.
    std::uint64_t end = std::min(len, base + dir.m_dirOffset);
    for (const auto& other : dir.m_headers) {
        const std::uint64_t o = other->m_localHeaderOffset + base;
        if (o > at && o < end)
            end = o;
    }
    if (dataStart > end)
        return std::nullopt;
    const std::uint64_t span = end - dataStart;
    std::uint64_t descriptor = 0;
    if (h.HasDataDescriptor()) {
        // The descriptor in front of the next record: with or without its signature.
        bool found = false;
        for (const std::uint64_t d : {16u, 12u, 24u, 20u}) {
            if (span < h.m_compressedSize + d)
                continue;
            std::array<std::uint8_t, 8> b{};
            file.Seek(static_cast<std::int64_t>(end - d), CZipBigFile::begin);
            if (file.Read(b.data(), 8) != 8)
                continue;
            const bool withSignature = d == 16 || d == 24;
            if (withSignature ? (LoadU32(b, 0) == CZipFileHeader::kDescriptorSignature && LoadU32(b, 4) == h.m_crc32)
                        : LoadU32(b, 0) == h.m_crc32) {
                descriptor = d;
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    if (span <= h.m_compressedSize + descriptor)
        return std::nullopt;
    const std::uint64_t extra = span - h.m_compressedSize - descriptor;
    if (extra > kMaxExtra || h.m_compressedSize + extra > kMaxStored)
        return std::nullopt;
    return Located{dataStart, extra};
}

// Where the first n bytes are followed by the same n bytes: one place per such stretch.
std::vector<std::uint64_t> Repeats(std::span<const std::uint8_t> raw, std::uint64_t n)
{
    std::vector<std::uint64_t> at;
    std::uint64_t run = 0;
    for (std::uint64_t i = 0; i + n < raw.size() && at.size() < kMaxRepeats; ++i) {
        if (raw[i] != raw[i + n]) {
            run = 0;
            continue;
        }
        if (++run == n)
            at.push_back(i + 1 - n);
    }
    return at;
}

// Feeds in to s until it is used up and the output drained (Z_OK), or the stream ends or
// fails; crc and size of what came out, which goes to sink when one is given.
int Feed(z_stream& s, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::uint32_t& crc,
         std::uint64_t& produced, std::uint64_t limit,
         const std::function<bool(std::span<const std::uint8_t>)>* sink = nullptr)
{
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&s, Z_NO_FLUSH);
        const std::size_t got = out.size() - s.avail_out;
        crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(got)));
        produced += got;
        if (sink != nullptr && got > 0 && !(*sink)(std::span<const std::uint8_t>(out.data(), got)))
            return Z_ERRNO;
        if (produced > limit)
            return Z_DATA_ERROR;
        if (result == Z_BUF_ERROR)
            return Z_OK; // no progress without more input
        if (result != Z_OK)
            return result;
        if (s.avail_in == 0 && s.avail_out != 0)
            return Z_OK;
    }
}

// Where a plain decode of the stored bytes fails (or ends, or runs out): removals lie in front.
std::uint64_t FailurePoint(std::span<const std::uint8_t> raw, std::uint64_t limit)
{
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return raw.size();
    std::vector<std::uint8_t> out(1u << 16);
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    Feed(s, raw, out, crc, produced, limit);
    const std::uint64_t consumed = s.total_in;
    inflateEnd(&s);
    return consumed;
}

bool Whole(int result, const z_stream& s, std::uint32_t crc, std::uint64_t produced, const CZipFileHeader& h)
{
    return result == Z_STREAM_END && s.avail_in == 0 && produced == h.m_uncompressedSize && crc == h.m_crc32;
}

std::optional<std::uint64_t> SearchDeflated(std::span<const std::uint8_t> raw, std::uint64_t n,
                                            const std::vector<std::uint64_t>& places, const CZipFileHeader& h)
{
    z_stream base;
    std::memset(&base, 0, sizeof base);
    if (inflateInit2(&base, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out(1u << 16);
    std::uint32_t baseCrc = 0;
    std::uint64_t baseProduced = 0;
    std::uint64_t fed = 0;
    std::uint64_t budget = kTrialBudgetFactor * raw.size() + (1u << 20);
    std::optional<std::uint64_t> found;
    // The stream up to a place decodes once; each trial goes on from a copy of it.
    for (const std::uint64_t p : places) {
        if (p < fed)
            continue;
        const int r = Feed(base, raw.subspan(fed, p - fed), out, baseCrc, baseProduced, h.m_uncompressedSize);
        fed = p;
        if (r != Z_OK)
            break; // failed or ended in front of this place: no later place can help
        if (budget == 0)
            break;
        z_stream trial;
        if (inflateCopy(&trial, &base) != Z_OK)
            break;
        std::uint32_t crc = baseCrc;
        std::uint64_t produced = baseProduced;
        // A wrong place mostly fails soon after it: the budget pays for what was decoded.
        const std::uint64_t before = trial.total_in;
        const std::span<const std::uint8_t> rest = raw.subspan(p + n);
        const int t = Feed(trial, rest.first(std::min<std::uint64_t>(rest.size(), budget)), out, crc, produced,
                           h.m_uncompressedSize);
        budget -= std::min<std::uint64_t>(budget, trial.total_in - before);
        const bool whole = Whole(t, trial, crc, produced, h) && trial.total_in - before == rest.size();
        inflateEnd(&trial);
        if (whole) {
            found = p;
            break;
        }
    }
    inflateEnd(&base);
    return found;
}

std::optional<std::uint64_t> SearchStored(std::span<const std::uint8_t> raw, std::uint64_t n,
                                          const std::vector<std::uint64_t>& places, const CZipFileHeader& h)
{
    if (raw.size() - n != h.m_uncompressedSize)
        return std::nullopt;
    std::uint64_t budget = kTrialBudgetFactor * raw.size() + (1u << 20);
    std::uint32_t prefix = 0;
    std::uint64_t done = 0;
    for (const std::uint64_t p : places) {
        prefix = static_cast<std::uint32_t>(crc32(prefix, raw.data() + done, static_cast<uInt>(p - done)));
        done = p;
        const std::uint64_t rest = raw.size() - p - n;
        if (rest > budget)
            break;
        budget -= rest;
        const auto crc = static_cast<std::uint32_t>(crc32(prefix, raw.data() + p + n, static_cast<uInt>(rest)));
        if (crc == h.m_crc32)
            return p;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> ExtraBytesOf(CZipArchive& zip, std::uint32_t index)
{
    const std::optional<Located> located = Locate(zip, index);
    if (!located)
        return std::nullopt;
    return located->extra;
}

std::optional<ExtraBytesFix> DecodeWithoutExtraBytes(CZipArchive& zip, std::uint32_t index,
                                                     const std::function<bool(std::span<const std::uint8_t>)>& sink)
{
    const std::optional<Located> located = Locate(zip, index);
    if (!located)
        return std::nullopt;
    const CZipFileHeader& h = *zip.m_centralDir.m_headers[index];
    const std::uint64_t n = located->extra;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(h.m_compressedSize + n));
    CZipBigFile& file = *zip.m_storage.m_pFile;
    file.Seek(static_cast<std::int64_t>(located->dataStart), CZipBigFile::begin);
    for (std::size_t got = 0; got < raw.size();) {
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(raw.size() - got, 1u << 20));
        const std::uint32_t r = file.Read(raw.data() + got, want);
        if (r == 0)
            return std::nullopt;
        got += r;
    }
    const std::span<const std::uint8_t> bytes(raw);

    std::vector<std::uint64_t> places = Repeats(bytes, n);
    const bool deflated = h.m_method == 8;
    const std::uint64_t failure = deflated ? FailurePoint(bytes, h.m_uncompressedSize) : bytes.size() - n;
    // Sector boundaries of the file, nearest the failure first.
    std::uint64_t sector = (located->dataStart + std::min<std::uint64_t>(failure, bytes.size() - n)) / kSector * kSector;
    for (std::size_t k = 0; k < kMaxSectors && sector >= located->dataStart; ++k, sector -= kSector) {
        places.push_back(sector - located->dataStart);
        if (sector < kSector)
            break;
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    places.erase(std::remove_if(places.begin(), places.end(), [&](std::uint64_t p) { return p + n > bytes.size(); }),
                 places.end());

    const std::optional<std::uint64_t> p =
        deflated ? SearchDeflated(bytes, n, places, h) : SearchStored(bytes, n, places, h);
    if (!p)
        return std::nullopt;

    // The data once more, without the bytes found, to the sink.
    if (!deflated) {
        if (!sink(bytes.first(*p)) || !sink(bytes.subspan(*p + n)))
            return std::nullopt;
        return ExtraBytesFix{located->dataStart + *p, n};
    }
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out(1u << 16);
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    int r = Feed(s, bytes.first(*p), out, crc, produced, h.m_uncompressedSize, &sink);
    if (r == Z_OK)
        r = Feed(s, bytes.subspan(*p + n), out, crc, produced, h.m_uncompressedSize, &sink);
    const bool whole = Whole(r, s, crc, produced, h);
    inflateEnd(&s);
    if (!whole)
        return std::nullopt;
    return ExtraBytesFix{located->dataStart + *p, n};
}

} // namespace keldor
