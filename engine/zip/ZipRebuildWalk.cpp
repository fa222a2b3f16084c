// The rebuild walk: when the directory cannot be used, the entry list is made from the
// local headers found from the start of the file. Opening never gives up while the file
// holds a local header anywhere.

#include "engine/zip/ZipCentralDir.h"

#include "engine/zip/EntryDataCheck.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/MethodNames.h"
#include "engine/zip/ZipAes.h"
#include "engine/zip/RebuildError.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipBigFile.h"
#include "engine/zip/ZipStorage.h"
#include "platform/FileError.h"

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
    return sig == kLocalSig || sig == kCentralSig || sig == kEndSig || sig == kDescSig ||
           sig == keldor::kZip64EndSignature;
}

// A stored entry whose stated bytes give its CRC ends where its sizes say, whatever follows
// (a directory overwritten with garbage, say).
bool StoredDataChecksOut(CZipBigFile& file, std::uint64_t dataStart, const CZipFileHeader& h)
{
    const std::uint64_t len = file.GetLength();
    if (h.m_method != 0 || h.IsEncrypted() || h.m_compressedSize != h.m_uncompressedSize ||
        dataStart > len || h.m_compressedSize > len - dataStart)
        return false;
    file.Seek(static_cast<std::int64_t>(dataStart), CZipBigFile::begin);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(h.m_compressedSize, 65536)));
    std::uint64_t left = h.m_compressedSize;
    std::uint32_t crc = 0;
    while (left > 0) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buf.size()));
        if (file.Read(buf.data(), want) != want)
            return false;
        crc = static_cast<std::uint32_t>(crc32(crc, buf.data(), want));
        left -= want;
    }
    return crc == h.m_crc32;
}

// A deflated entry whose stated bytes decode to its stated size and CRC ends there too.
bool DeflatedDataChecksOut(CZipBigFile& file, std::uint64_t dataStart, const CZipFileHeader& h)
{
    const std::uint64_t len = file.GetLength();
    if (h.m_method != 8 || h.IsEncrypted() || h.m_compressedSize == 0 || dataStart > len ||
        h.m_compressedSize > len - dataStart)
        return false;
    return keldor::DataChecksOut(file, dataStart, h);
}

// Four bytes that read as a local signature inside other data come with a header of
// anything: a name with control characters (no writer stores one) or a method no writer
// uses under a "version needed" past any the ZIP format has defined (6.3) is no entry.
bool PlausibleLocalHeader(const CZipFileHeader& h, std::uint16_t nameLength)
{
    const std::string_view name = h.m_fileName.View().substr(0, nameLength);
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return false;
    return keldor::IsKnownMethod(h.m_method) || (h.m_versionNeeded & 0xFF) <= 63;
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

std::optional<CZipCentralDir::LocalRecord>
CZipCentralDir::ReadLocalRecord(CZipBigFile& file, std::uint64_t pos, CZipFileHeader& header) const
{
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
    file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
    if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize)
        return std::nullopt;
    LeReader r(raw);
    if (r.U32() != kLocalSig)
        return std::nullopt;
    keldor::StoreU32(header.m_signature, 0, kLocalSig);
    header.m_localHeaderOffset = pos;
    header.m_versionNeeded = r.U16();
    header.m_flags = r.U16();
    header.m_method = r.U16();
    header.m_dosTime = r.U16();
    header.m_dosDate = r.U16();
    header.m_crc32 = r.U32();
    header.m_compressedSize = r.U32();
    header.m_uncompressedSize = r.U32();
    const std::uint16_t nameLen = r.U16();
    const std::uint16_t extraLen = r.U16();
    std::string name(nameLen, '\0');
    if (file.Read(name.data(), nameLen) != nameLen)
        return std::nullopt;
    header.SetName(name);
    // The extra field is read only for its ZIP64 block; one cut off by the end of the file
    // gives what it holds, and the data still starts behind its stated length.
    std::vector<std::uint8_t> extra(extraLen);
    const std::uint32_t got = file.Read(extra.data(), extraLen);
    header.ApplyLocalZip64(std::span<const std::uint8_t>(extra.data(), got));
    // An AES entry's field is kept as well: without it the entry has no method and no key size.
    if (const auto aes = keldor::FindExtraBlock(std::span<const std::uint8_t>(extra.data(), got), keldor::kAesExtraTag)) {
        keldor::LeWriter w;
        w.U16(keldor::kAesExtraTag);
        w.U16(static_cast<std::uint16_t>(aes->size()));
        w.Bytes(aes->data(), aes->size());
        header.m_extraField.Assign(w.Data().data(), static_cast<std::uint32_t>(w.Size()));
    }
    const std::uint64_t dataStart = pos + CZipFileHeader::kLocalSize + nameLen + extraLen;
    file.Seek(static_cast<std::int64_t>(dataStart), CZipBigFile::begin);
    return LocalRecord{dataStart, nameLen};
}

std::optional<CZipCentralDir::Descriptor>
CZipCentralDir::FindDescriptor(CZipBigFile& file, std::uint64_t dataStart,
                               std::uint64_t statedSize, bool zip64, std::uint64_t& scanBudget)
{
    const std::uint64_t len = file.GetLength();
    if (dataStart >= len)
        return std::nullopt;

    // A descriptor is consistent with a stretch of data when its compressed size is the
    // stretch's length. With signature it is 16 bytes anywhere (24 with 64-bit sizes);
    // without, 12 (20) bytes that end where the next record's signature (or the file)
    // begins. 64-bit forms are tried first for an entry whose local header has a ZIP64
    // block, and only for such an entry.
    auto fits = [&](std::uint64_t dataEnd, std::uint64_t size) {
        return dataEnd - dataStart == size;
    };
    // At s[i]: a descriptor with signature; at s[i] (just past the descriptor): one without.
    auto withSig = [&](std::span<const std::uint8_t> s, std::size_t i,
                       std::uint64_t p) -> std::optional<Descriptor> {
        if (zip64 && i + 24 <= s.size() && fits(p, keldor::LoadU64(s, i + 8)))
            return Descriptor{p, p + 24, LoadU32(s, i + 4), keldor::LoadU64(s, i + 8),
                              keldor::LoadU64(s, i + 16)};
        if (i + 16 <= s.size() && fits(p, LoadU32(s, i + 8)))
            return Descriptor{p, p + 16, LoadU32(s, i + 4), LoadU32(s, i + 8), LoadU32(s, i + 12)};
        return std::nullopt;
    };
    auto withoutSig = [&](std::span<const std::uint8_t> s, std::size_t i,
                          std::uint64_t p) -> std::optional<Descriptor> {
        if (zip64 && p >= dataStart + 20 && i >= 20 && fits(p - 20, keldor::LoadU64(s, i - 16)))
            return Descriptor{p - 20, p, LoadU32(s, i - 20), keldor::LoadU64(s, i - 16),
                              keldor::LoadU64(s, i - 8)};
        if (p >= dataStart + 12 && i >= 12 && fits(p - 12, LoadU32(s, i - 8)))
            return Descriptor{p - 12, p, LoadU32(s, i - 12), LoadU32(s, i - 8), LoadU32(s, i - 4)};
        return std::nullopt;
    };

    // The local header's own size, when it gives one, is tried first.
    if (statedSize != 0 && statedSize < len && dataStart + statedSize + 12 <= len) {
        std::array<std::uint8_t, 24> b{};
        const std::uint64_t p = dataStart + statedSize;
        file.Seek(static_cast<std::int64_t>(p), CZipBigFile::begin);
        const std::uint32_t got = file.Read(b.data(), 24);
        const std::span<const std::uint8_t> s(b.data(), got);
        if (got >= 16 && LoadU32(s, 0) == kDescSig)
            if (auto d = withSig(s, 0, p))
                return d;
        if (zip64 && got >= 20 && keldor::LoadU64(s, 4) == statedSize)
            return Descriptor{p, p + 20, LoadU32(s, 0), statedSize, keldor::LoadU64(s, 12)};
        if (got >= 12 && LoadU32(s, 4) == statedSize)
            return Descriptor{p, p + 12, LoadU32(s, 0), statedSize, LoadU32(s, 8)};
    }

    // Windows start small and grow, and the budget is charged for the bytes scanned, not
    // for the window read: most streamed entries are far smaller than a window, and
    // charging whole windows spent the walk's budget on a few hundred entries and left the
    // rest without their descriptor (and so without their CRC).
    constexpr std::uint64_t kFirstWindow = 4096;
    constexpr std::uint64_t kMaxWindow = 65536;
    std::uint64_t window = kFirstWindow;
    // A 32-bit descriptor cannot describe more than 4 GiB of data.
    const std::uint64_t reach = zip64 ? UINT64_MAX : 0xFFFFFFFFu;
    std::vector<std::uint8_t> buf;
    std::uint64_t p = dataStart;
    while (p < len && p - dataStart <= reach) {
        // Budget spent: keep the walk linear in the file size.
        const std::uint64_t step = std::min(window, scanBudget);
        if (step == 0)
            return std::nullopt;
        window = std::min(kMaxWindow, window * 2);
        const std::uint64_t winStart = p >= dataStart + 20 ? p - 20 : dataStart;
        const std::uint64_t winEnd = std::min(len, p + step + 24);
        const std::uint64_t want = winEnd - winStart;
        buf.resize(static_cast<std::size_t>(want));
        file.Seek(static_cast<std::int64_t>(winStart), CZipBigFile::begin);
        const std::uint32_t got = file.Read(buf.data(), static_cast<std::uint32_t>(want));
        const std::span<const std::uint8_t> s(buf.data(), got);
        const std::uint64_t from = p;
        const std::uint64_t stop = std::min(winStart + got, p + step);
        auto charge = [&](std::uint64_t scanned) { scanBudget -= std::min(scanBudget, scanned); };
        for (; p < stop; ++p) {
            const auto i = static_cast<std::size_t>(p - winStart);
            if (s[i] != 0x50 || i + 4 > s.size())
                continue;
            const std::uint32_t sig = LoadU32(s, i);
            std::optional<Descriptor> d;
            if (sig == kDescSig)
                d = withSig(s, i, p);
            if (!d && (sig == kLocalSig || sig == kCentralSig || sig == kEndSig ||
                       sig == keldor::kZip64EndSignature))
                d = withoutSig(s, i, p);
            if (d) {
                charge(p - from + 1);
                return d;
            }
        }
        charge(stop - from);
        if (got < want)
            break;
    }
    // A descriptor without signature may also be the last thing in the file.
    if (zip64 && len >= dataStart + 20) {
        std::array<std::uint8_t, 20> b{};
        file.Seek(static_cast<std::int64_t>(len - 20), CZipBigFile::begin);
        if (file.Read(b.data(), 20) == 20 && fits(len - 20, keldor::LoadU64(b, 4)))
            return Descriptor{len - 20, len, LoadU32(b, 0), keldor::LoadU64(b, 4), keldor::LoadU64(b, 12)};
    }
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

    // Where a search may start at the earliest: past a candidate that was no header.
    std::uint64_t skipBefore = 0;
    bool plausibleOnly = true;
    auto search = [&](std::uint64_t start, bool fromTop) -> std::int64_t {
        start = std::max(start, skipBefore);
        try {
            return fromTop ? SearchSignature(file, start) : FindNextLocalHeader(start);
        } catch (const keldor::FileError& e) {
            if (IsReadFailureOf(e, *m_pStorage->m_pFile))
                throw;
            throw keldor::RebuildError(std::string("searching for local headers failed: ") + e.what());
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
                    if (c < 0 && plausibleOnly && skipBefore != 0) {
                        // Only headers that look like no writer's: opening still never
                        // gives up while the file holds one, so they are taken after all.
                        plausibleOnly = false;
                        skipBefore = 0;
                        c = search(0, true);
                    }
                    if (c < 0)
                        throw keldor::RebuildError("no local header in the file");
                } else {
                    CZipFileHeader& last = *m_headers.back();
                    c = search(lastSettled ? settledEnd : last.m_localHeaderOffset + 30, false);
                    if (c < 0) {
                        // The last entry's sizes were to follow its data, which the file
                        // breaks off in: its data runs to the end of the file, so that what
                        // is there is read (and fails its check) instead of passing as empty.
                        if (!lastSettled && last.HasDataDescriptor() && last.m_compressedSize == 0) {
                            const std::uint64_t length = file.GetLength();
                            if (length > dataStart)
                                last.m_compressedSize = length - dataStart;
                        }
                        break;
                    }
                    if (!lastSettled) {
                        const auto next = static_cast<std::uint64_t>(c);
                        last.m_compressedSize = next >= dataStart ? next - dataStart : 0;
                    }
                }
                file.Seek(c, CZipBigFile::begin);
                continue;
            }

            const std::uint64_t at = *found;
            auto header = std::make_unique<CZipFileHeader>();
            const std::optional<LocalRecord> record = ReadLocalRecord(file, at, *header);
            if (!record || record->nameLength == 0)
                break;
            if (plausibleOnly && !PlausibleLocalHeader(*header, record->nameLength)) {
                skipBefore = at + 1;
                file.Seek(static_cast<std::int64_t>(at + 1), CZipBigFile::begin);
                continue;
            }
            dataStart = record->dataStart;
            header->m_diskStart = 0;
            lastSettled = false;
            std::optional<Descriptor> desc;
            if (header->HasDataDescriptor())
                desc = FindDescriptor(file, dataStart, header->m_compressedSize,
                                      header->m_localZip64, scanBudget);
            if (desc) {
                // The entry was written before its sizes were known: they follow its data.
                header->m_crc32 = desc->crc;
                header->m_compressedSize = desc->compressedSize;
                header->m_uncompressedSize = desc->uncompressedSize;
                file.Seek(static_cast<std::int64_t>(desc->next), CZipBigFile::begin);
                lastSettled = true;
                settledEnd = desc->next;
            } else {
                // A lying ZIP64 size must not wrap the end around.
                const std::uint64_t statedEnd =
                    header->m_compressedSize > UINT64_MAX - dataStart
                        ? UINT64_MAX
                        : dataStart + header->m_compressedSize;
                // Stated sizes are trusted only when they lead to a record or to the end of
                // the file; a stored archive inside the entry must not be taken for entries.
                if (!header->HasDataDescriptor() || header->m_compressedSize != 0) {
                    lastSettled = RecordOrEndAt(file, statedEnd) ||
                                  StoredDataChecksOut(file, dataStart, *header) ||
                                  DeflatedDataChecksOut(file, dataStart, *header);
                    settledEnd = statedEnd;
                }
                // Past the end of the file nothing is probed; the search goes on from the header.
                file.Seek(static_cast<std::int64_t>(std::min(statedEnd, file.GetLength())),
                          CZipBigFile::begin);
            }
            header->RememberStoredName();
            if (m_bConvertNames)
                ConvertName(*header);
            m_headers.push_back(std::move(header));
        }
    } catch (const keldor::RebuildError&) {
        throw;
    } catch (const keldor::FileError& e) {
        // The rest of the file could not be read: a list of what came before would pass
        // for the whole archive.
        if (IsReadFailureOf(e, *m_pStorage->m_pFile))
            throw;
        return;
    } catch (...) {
        // A seek past what the file holds ends the walk; what was found is kept.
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
        CZipFileHeader h;
        const std::optional<LocalRecord> record = ReadLocalRecord(file, at, h);
        if (!record)
            continue; // its name runs past the end of the file
        // Any method a writer uses: an entry that cannot be decoded here is still kept.
        if (record->nameLength == 0 || !keldor::IsKnownMethod(h.m_method))
            continue;
        const std::uint64_t dataStart = record->dataStart;
        if (dataStart > limit || h.m_compressedSize > limit - dataStart)
            continue;
        std::uint64_t end = dataStart + h.m_compressedSize;
        if (h.HasDataDescriptor()) {
            const std::optional<Descriptor> desc =
                FindDescriptor(file, dataStart, h.m_compressedSize, h.m_localZip64, scanBudget);
            if (!desc)
                continue;
            h.m_crc32 = desc->crc;
            h.m_compressedSize = desc->compressedSize;
            h.m_uncompressedSize = desc->uncompressedSize;
            end = desc->next;
        }
        if (end > limit)
            continue;
        h.RememberStoredName();
        if (m_bConvertNames)
            ConvertName(h);
        found.push_back(std::move(h));
        from = end;
    }
    return found;
}
