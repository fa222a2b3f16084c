// The rebuild walk: when the directory cannot be used, the entry list is made from the
// local headers found from the start of the file. Opening never gives up while the file
// holds a local header anywhere.

#include "engine/ZipCentralDir.h"

#include "engine/LittleEndian.h"
#include "engine/RebuildError.h"
#include "engine/ZipBigFile.h"
#include "engine/ZipStorage.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using keldor::LeReader;
using keldor::LoadU32;

namespace {

constexpr std::uint32_t kLocalSig = CZipFileHeader::kLocalSignature;
constexpr std::uint32_t kCentralSig = CZipFileHeader::kCentralSignature;
constexpr std::uint32_t kEndSig = CZipFileHeader::kEndSignature;
constexpr std::uint32_t kDescSig = CZipFileHeader::kDescriptorSignature;

// True when pos is the end of the file or a record signature starts there.
bool RecordOrEndAt(CZipBigFile& file, std::uint64_t pos)
{
    const std::uint64_t len = file.GetLength();
    if (pos == len)
        return true;
    if (pos > len || len - pos < 4)
        return false;
    std::array<std::uint8_t, 4> b{};
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    if (file.Read(b.data(), 4) != 4)
        return false;
    const std::uint32_t sig = LoadU32(b, 0);
    return sig == kLocalSig || sig == kCentralSig || sig == kEndSig || sig == kDescSig;
}

// A stored entry whose stated bytes give its CRC ends where its sizes say, whatever follows
// (a directory overwritten with garbage, say).
bool StoredDataChecksOut(CZipBigFile& file, std::uint64_t dataStart, const CZipFileHeader& h)
{
    if (h.m_method != 0 || h.IsEncrypted() || h.m_compressedSize != h.m_uncompressedSize ||
        dataStart + h.m_compressedSize > file.GetLength())
        return false;
    file.Seek(static_cast<std::int64_t>(dataStart), CZipBigFile::begin);
    std::vector<std::uint8_t> buf(std::min<std::uint32_t>(h.m_compressedSize, 65536));
    std::uint32_t left = h.m_compressedSize;
    std::uint32_t crc = 0;
    while (left > 0) {
        const auto want = std::min(left, static_cast<std::uint32_t>(buf.size()));
        if (file.Read(buf.data(), want) != want)
            return false;
        crc = static_cast<std::uint32_t>(crc32(crc, buf.data(), want));
        left -= want;
    }
    return crc == h.m_crc32;
}

} // namespace


std::optional<std::uint64_t> CZipCentralDir::Probe(CZipBigFile& file)
{
    const std::uint64_t start = file.GetPosition();
    std::array<std::uint8_t, 4> b{};
    if (file.Read(b.data(), 4) != 4)
        return std::nullopt;
    std::uint64_t at = start;
    std::uint32_t sig = LoadU32(b, 0);
    if (sig == kDescSig) {
        // A spanned-archive marker or a data descriptor's signature: look just past it.
        at = start + 4;
        if (file.Read(b.data(), 4) != 4)
            return std::nullopt;
        sig = LoadU32(b, 0);
    }
    if (sig == kLocalSig)
        return at;
    file.Seek(12, CZipBigFile::current);
    at = file.GetPosition();
    if (file.Read(b.data(), 4) != 4)
        return std::nullopt;
    if (LoadU32(b, 0) == kLocalSig)
        return at;
    return std::nullopt;
}

std::int64_t CZipCentralDir::SearchSignature(CZipBigFile& file, std::uint64_t start)
{
    file.Seek(static_cast<std::int64_t>(start), CZipBigFile::begin);
    std::vector<std::uint8_t> buf(kSearchBlock + 3);
    std::uint64_t base = start; // file position of buf[0]
    std::size_t carry = 0;      // bytes kept from the previous block (a straddling signature)
    for (;;) {
        const std::uint32_t got = file.Read(buf.data() + carry, kSearchBlock);
        if (got == 0)
            return -1;
        const std::size_t total = carry + got;
        const std::span<const std::uint8_t> bytes(buf.data(), total);
        for (std::size_t i = 0; i + 4 <= total; ++i) {
            if (bytes[i] == 0x50 && LoadU32(bytes, i) == kLocalSig)
                return static_cast<std::int64_t>(base + i);
        }
        const std::size_t keep = std::min<std::size_t>(3, total);
        std::memmove(buf.data(), buf.data() + total - keep, keep);
        base += total - keep;
        carry = keep;
    }
}

std::int64_t CZipCentralDir::FindNextLocalHeader(std::uint64_t start)
{
    if (m_headers.empty())
        return -1;
    return SearchSignature(*m_pStorage->m_pFile, start);
}

std::optional<CZipCentralDir::Descriptor>
CZipCentralDir::FindDescriptor(CZipBigFile& file, std::uint64_t dataStart,
                               std::uint32_t statedSize, std::uint64_t& scanBudget)
{
    const std::uint64_t len = file.GetLength();
    if (dataStart >= len)
        return std::nullopt;

    // A descriptor is consistent with a stretch of data when its compressed size is the
    // stretch's length. With signature it is 16 bytes anywhere; without, 12 bytes that end
    // where the next record's signature (or the file) begins.
    auto fits = [&](std::uint64_t dataEnd, std::uint32_t size) {
        return dataEnd - dataStart == size;
    };

    // The local header's own size, when it gives one, is tried first.
    if (statedSize != 0 && dataStart + statedSize + 12 <= len) {
        std::array<std::uint8_t, 20> b{};
        file.Seek(static_cast<std::int64_t>(dataStart + statedSize), CZipBigFile::begin);
        const std::uint32_t got = file.Read(b.data(), 20);
        const std::span<const std::uint8_t> s(b.data(), got);
        const std::uint64_t p = dataStart + statedSize;
        if (got >= 16 && LoadU32(s, 0) == kDescSig && LoadU32(s, 8) == statedSize)
            return Descriptor{p, p + 16, LoadU32(s, 4), statedSize, LoadU32(s, 12)};
        if (got >= 12 && LoadU32(s, 4) == statedSize)
            return Descriptor{p, p + 12, LoadU32(s, 0), statedSize, LoadU32(s, 8)};
    }

    constexpr std::uint64_t kChunk = 65536;
    std::vector<std::uint8_t> buf;
    std::uint64_t p = dataStart;
    while (p < len && p - dataStart <= 0xFFFFFFFFu) {
        const std::uint64_t winStart = p >= dataStart + 12 ? p - 12 : dataStart;
        const std::uint64_t winEnd = std::min(len, p + kChunk + 16);
        const std::uint64_t want = winEnd - winStart;
        if (want > scanBudget)
            return std::nullopt; // budget spent: keep the walk linear in the file size
        scanBudget -= want;
        buf.resize(static_cast<std::size_t>(want));
        file.Seek(static_cast<std::int64_t>(winStart), CZipBigFile::begin);
        const std::uint32_t got = file.Read(buf.data(), static_cast<std::uint32_t>(want));
        const std::span<const std::uint8_t> s(buf.data(), got);
        const std::uint64_t stop = std::min(winStart + got, p + kChunk);
        for (; p < stop; ++p) {
            const auto i = static_cast<std::size_t>(p - winStart);
            if (s[i] != 0x50 || i + 4 > s.size())
                continue;
            const std::uint32_t sig = LoadU32(s, i);
            if (sig == kDescSig && i + 16 <= s.size() && fits(p, LoadU32(s, i + 8)))
                return Descriptor{p, p + 16, LoadU32(s, i + 4), LoadU32(s, i + 8),
                                  LoadU32(s, i + 12)};
            if ((sig == kLocalSig || sig == kCentralSig || sig == kEndSig) &&
                p >= dataStart + 12 && i >= 12 && fits(p - 12, LoadU32(s, i - 8)))
                return Descriptor{p - 12, p, LoadU32(s, i - 12), LoadU32(s, i - 8),
                                  LoadU32(s, i - 4)};
        }
        if (got < want)
            break;
    }
    // A descriptor without signature may also be the last thing in the file.
    if (len >= dataStart + 12) {
        std::array<std::uint8_t, 12> b{};
        file.Seek(static_cast<std::int64_t>(len - 12), CZipBigFile::begin);
        if (file.Read(b.data(), 12) == 12 && fits(len - 12, LoadU32(b, 4)))
            return Descriptor{len - 12, len, LoadU32(b, 0), LoadU32(b, 4), LoadU32(b, 8)};
    }
    return std::nullopt;
}

void CZipCentralDir::RebuildFromLocalHeaders()
{
    CZipBigFile& file = *m_pStorage->m_pFile;
    const std::uint64_t remembered = m_pStorage->GetWritePosition();

    auto search = [&](std::uint64_t start, bool fromTop) -> std::int64_t {
        try {
            return fromTop ? SearchSignature(file, start) : FindNextLocalHeader(start);
        } catch (const std::exception& e) {
            throw keldor::RebuildError(std::string("searching for local headers failed: ") +
                                       e.what());
        }
    };

    std::uint64_t scanBudget = 0;
    try {
        scanBudget = 4 * file.GetLength() + (1u << 20);
    } catch (...) {
    }

    std::uint64_t dataStart = 0;
    // The last entry's end is known (its data descriptor, or its stated sizes leading to a
    // record or the end of the file): a search resumes there, never inside its data.
    bool lastSettled = false;
    std::uint64_t settledEnd = 0;
    try {
        file.Seek(0, CZipBigFile::begin);
        while (m_headers.size() < kMaxEntries) {
            const std::optional<std::uint64_t> found = Probe(file);
            if (!found) {
                std::int64_t c;
                if (m_headers.empty()) {
                    // Nothing yet and nothing where a header should be (a stub or garbage
                    // in front): the first local header anywhere is where the walk starts.
                    c = search(0, true);
                    if (c < 0)
                        throw keldor::RebuildError("no local header in the file");
                } else {
                    CZipFileHeader& last = *m_headers.back();
                    c = search(lastSettled ? settledEnd
                                           : std::uint64_t{last.m_localHeaderOffset} + 30,
                               false);
                    if (c < 0) {
                        // The last entry's sizes were to follow its data, which the file
                        // breaks off in: its data runs to the end of the file, so that what
                        // is there is read (and fails its check) instead of passing as empty.
                        if (!lastSettled && last.HasDataDescriptor() && last.m_compressedSize == 0) {
                            const std::uint64_t length = file.GetLength();
                            if (length > dataStart)
                                last.m_compressedSize = static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(length - dataStart, 0xFFFFFFFFu));
                        }
                        break;
                    }
                    if (!lastSettled) {
                        const auto next = static_cast<std::uint64_t>(c);
                        last.m_compressedSize =
                            next >= dataStart ? static_cast<std::uint32_t>(next - dataStart) : 0;
                    }
                }
                file.Seek(c, CZipBigFile::begin);
                continue;
            }

            const std::uint64_t at = *found;
            std::array<std::uint8_t, CZipFileHeader::kLocalSize - 4> raw{};
            if (file.Read(raw.data(), static_cast<std::uint32_t>(raw.size())) != raw.size())
                break;
            LeReader r(raw);
            auto header = std::make_unique<CZipFileHeader>();
            keldor::StoreU32(header->m_signature, 0, kLocalSig);
            header->m_localHeaderOffset = static_cast<std::uint32_t>(at);
            header->m_versionNeeded = r.U16();
            header->m_flags = r.U16();
            header->m_method = r.U16();
            header->m_dosTime = r.U16();
            header->m_dosDate = r.U16();
            header->m_crc32 = r.U32();
            header->m_compressedSize = r.U32();
            header->m_uncompressedSize = r.U32();
            const std::uint16_t nameLen = r.U16();
            if (nameLen == 0)
                break;
            const std::uint16_t extraLen = r.U16();
            std::string name(nameLen, '\0');
            if (file.Read(name.data(), nameLen) != nameLen)
                break;
            header->SetName(name);
            file.Seek(extraLen, CZipBigFile::current);
            dataStart = file.GetPosition();
            header->m_diskStart = 0;
            lastSettled = false;
            std::optional<Descriptor> desc;
            if (header->HasDataDescriptor())
                desc = FindDescriptor(file, dataStart, header->m_compressedSize, scanBudget);
            if (desc) {
                // The entry was written before its sizes were known: they follow its data.
                header->m_crc32 = desc->crc;
                header->m_compressedSize = desc->compressedSize;
                header->m_uncompressedSize = desc->uncompressedSize;
                file.Seek(static_cast<std::int64_t>(desc->next), CZipBigFile::begin);
                lastSettled = true;
                settledEnd = desc->next;
            } else {
                const std::uint64_t statedEnd = dataStart + header->m_compressedSize;
                // Stated sizes are trusted only when they lead to a record or to the end of
                // the file; a stored archive inside the entry must not be taken for entries.
                if (!header->HasDataDescriptor() || header->m_compressedSize != 0) {
                    lastSettled = RecordOrEndAt(file, statedEnd) ||
                                  StoredDataChecksOut(file, dataStart, *header);
                    settledEnd = statedEnd;
                }
                file.Seek(static_cast<std::int64_t>(statedEnd), CZipBigFile::begin);
            }
            if (m_bConvertNames)
                ConvertName(*header);
            m_headers.push_back(std::move(header));
        }
    } catch (const keldor::RebuildError&) {
        throw;
    } catch (...) {
        // A read or seek failure ends the walk; what was found is kept.
        return;
    }
    try {
        file.Seek(static_cast<std::int64_t>(remembered), CZipBigFile::begin);
    } catch (...) {
    }
}

std::vector<CZipFileHeader> CZipCentralDir::LocalEntriesBefore(std::uint64_t limit)
{
    std::vector<CZipFileHeader> found;
    CZipBigFile& file = *m_pStorage->m_pFile;
    limit = std::min<std::uint64_t>(limit, file.GetLength());
    std::uint64_t scanBudget = 4 * limit + (1u << 20);
    std::uint64_t from = 0;
    while (from + CZipFileHeader::kLocalSize <= limit && found.size() < kMaxEntries) {
        const std::int64_t c = SearchSignature(file, from);
        if (c < 0 || static_cast<std::uint64_t>(c) + CZipFileHeader::kLocalSize > limit)
            break;
        const auto at = static_cast<std::uint64_t>(c);
        from = at + 1; // a candidate that does not hold is skipped by one byte only
        std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
        file.Seek(c, CZipBigFile::begin);
        if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize)
            break;
        LeReader r(raw);
        r.Skip(4);
        CZipFileHeader h;
        keldor::StoreU32(h.m_signature, 0, kLocalSig);
        h.m_localHeaderOffset = static_cast<std::uint32_t>(at);
        h.m_versionNeeded = r.U16();
        h.m_flags = r.U16();
        h.m_method = r.U16();
        h.m_dosTime = r.U16();
        h.m_dosDate = r.U16();
        h.m_crc32 = r.U32();
        h.m_compressedSize = r.U32();
        h.m_uncompressedSize = r.U32();
        const std::uint16_t nameLen = r.U16();
        const std::uint16_t extraLen = r.U16();
        if (nameLen == 0 || (h.m_method != 0 && h.m_method != 8))
            continue;
        const std::uint64_t dataStart = at + CZipFileHeader::kLocalSize + nameLen + extraLen;
        if (dataStart > limit)
            continue;
        std::string name(nameLen, '\0');
        if (file.Read(name.data(), nameLen) != nameLen)
            continue;
        h.SetName(name);
        std::uint64_t end = dataStart + h.m_compressedSize;
        if (h.HasDataDescriptor()) {
            const std::optional<Descriptor> desc =
                FindDescriptor(file, dataStart, h.m_compressedSize, scanBudget);
            if (!desc)
                continue;
            h.m_crc32 = desc->crc;
            h.m_compressedSize = desc->compressedSize;
            h.m_uncompressedSize = desc->uncompressedSize;
            end = desc->next;
        }
        if (end > limit)
            continue;
        if (m_bConvertNames)
            ConvertName(h);
        found.push_back(std::move(h));
        from = end;
    }
    return found;
}
