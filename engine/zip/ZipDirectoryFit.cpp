// Whether the directory read describes the local headers it points to, and where each
// entry's header really is. A directory that is intact may still lie about where entries
// begin: bytes inserted or duplicated in the middle move every entry behind them (and the
// directory) by the same amount, while the entries in front stay at their recorded offsets.
// A file rewritten in place without being cut ends with the old archive's directory, whose
// records point at what the new archive put there.

#include "engine/zip/ZipCentralDir.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipBigFile.h"
#include "engine/zip/ZipStorage.h"
#include "platform/FileError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A local name of zero bytes only (or none) was blanked by a writer or by damage: it says
// nothing against the directory's name.
bool Blank(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '\0'; });
}

// A local size or CRC that a writer leaves for later (0, or saturated for ZIP64) agrees
// with any value.
bool SameOrUnknown(std::uint64_t local, std::uint64_t central)
{
    return local == central || local == 0xFFFFFFFFu;
}

} // namespace

CZipCentralDir::LocalFit CZipCentralDir::FitLocalHeader(CZipBigFile& file, std::uint64_t len, std::uint64_t pos,
                                                        const CZipFileHeader& central) const
{
    try {
        if (pos > len || len - pos < CZipFileHeader::kLocalSize)
            return LocalFit::NoHeader;
        std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
        file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
        if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize ||
            keldor::LoadU32(raw, 0) != CZipFileHeader::kLocalSignature)
            return LocalFit::NoHeader;
        const std::uint16_t flags = keldor::LoadU16(raw, 6);
        const std::uint16_t nameLength = keldor::LoadU16(raw, 26);
        std::string name(nameLength, '\0');
        if (file.Read(name.data(), nameLength) != nameLength)
            return LocalFit::NoHeader;
        const bool sameName = name == central.m_storedName.View() || Blank(name);
        // Sizes that follow the data say nothing here; else the local CRC and sizes must be
        // the record's (writers that differ in the name alone are common enough).
        const bool streamed = (flags & CZipFileHeader::kFlagDataDescriptor) != 0;
        const std::uint32_t crc = keldor::LoadU32(raw, 14);
        const bool sameData = !streamed && (crc == central.m_crc32 || crc == 0) &&
                              SameOrUnknown(keldor::LoadU32(raw, 18), central.m_compressedSize) &&
                              SameOrUnknown(keldor::LoadU32(raw, 22), central.m_uncompressedSize);
        if (sameName && (streamed || sameData))
            return LocalFit::Agrees;
        if (sameData)
            return LocalFit::Agrees;
        return sameName ? LocalFit::OtherData : LocalFit::OtherName;
    } catch (const keldor::FileError&) {
        // What cannot be read is the entry's own read to report; nothing is moved for it.
        return LocalFit::Agrees;
    }
}

CZipCentralDir::DirectoryFit CZipCentralDir::FitEntries(bool apply)
{
    DirectoryFit fit;
    CZipBigFile& file = *m_pStorage->m_pFile;
    const std::uint64_t shift = m_uBytesBeforeZip;
    const std::uint64_t dirStart = m_uDirPosition - m_zip64TrailerSize - m_dirSize;
    std::vector<std::uint64_t> at(m_headers.size());
    std::vector<std::uint64_t> taken;
    bool walked = false;
    std::vector<CZipFileHeader> walk;
    // Asked once: the system is asked again for every entry otherwise.
    std::uint64_t length = std::numeric_limits<std::uint64_t>::max();
    try {
        length = file.GetLength();
    } catch (const keldor::FileError&) {
        // Then each header's own read fails, and says why.
    }
    for (std::size_t i = 0; i < m_headers.size(); ++i) {
        const CZipFileHeader& h = *m_headers[i];
        const std::uint64_t recorded = h.m_localHeaderOffset;
        const std::uint64_t shifted = recorded + shift;
        at[i] = shifted;
        // Where the directory's position says the entry is, then where it was recorded (the
        // entry lies in front of bytes that were inserted); an entry inside a stretch that
        // appears twice agrees at both, and the later copy runs on into what follows it.
        std::vector<std::uint64_t> places{shifted};
        if (shift != 0 && recorded < dirStart)
            places.push_back(recorded);
        LocalFit first = LocalFit::NoHeader;
        bool found = false;
        for (std::size_t k = 0; k < places.size() && !found; ++k) {
            const LocalFit f = FitLocalHeader(file, length, places[k], h);
            if (k == 0)
                first = f;
            if (f == LocalFit::Agrees) {
                at[i] = places[k];
                found = true;
            }
        }
        if (!found && first == LocalFit::NoHeader) {
            // Nothing where the offset points: the local headers themselves say where the
            // entry went (it may also just be damaged there).
            if (!walked) {
                walked = true;
                try {
                    walk = LocalEntriesBefore(dirStart);
                } catch (const keldor::FileError&) {
                    // Entries not found stay where the directory puts them; their reads report.
                }
            }
            for (const CZipFileHeader& w : walk) {
                if (w.m_storedName.View() != h.m_storedName.View() ||
                    std::find(taken.begin(), taken.end(), w.m_localHeaderOffset) != taken.end())
                    continue;
                if (FitLocalHeader(file, length, w.m_localHeaderOffset, h) != LocalFit::Agrees)
                    continue;
                at[i] = w.m_localHeaderOffset;
                found = true;
                break;
            }
        }
        if (found) {
            ++fit.located;
            taken.push_back(at[i]);
            if (at[i] != shifted)
                ++fit.moved;
            fit.extents.emplace_back(at[i], at[i] + CZipFileHeader::kLocalSize + h.m_storedName.GetSize() +
                                                h.m_compressedSize);
        } else if (first == LocalFit::OtherName) {
            // The record points at another entry's local header: an old directory's record
            // over a new archive. Its data is not this entry's.
            ++fit.stale;
        } else {
            ++fit.unfit;
            if (first == LocalFit::OtherData)
                ++fit.otherData;
        }
    }
    if (!apply || fit.moved == 0 || fit.stale != 0)
        return fit;

    // Offsets become positions in the file: with entries moved by different amounts no one
    // count of bytes in front describes them all.
    for (std::size_t i = 0; i < m_headers.size(); ++i)
        m_headers[i]->m_localHeaderOffset = at[i];
    m_dirOffset = dirStart;
    m_uBytesBeforeZip = 0;
    m_bHeaderDamaged = true;
    m_damageReason = std::to_string(fit.moved) + " of " + std::to_string(m_headers.size()) +
                     " entries do not lie where the directory says (bytes were inserted or lost in front of them)";
    return fit;
}

std::vector<std::uint64_t> CZipCentralDir::EarlierEndRecords(std::uint64_t before)
{
    // Every end record in front of before whose directory starts with a central header:
    // the backward scan reads the file once at most, and no more than 1 GiB of it.
    constexpr std::size_t kMaxCandidates = 16;
    constexpr std::uint32_t kBlock = 1u << 16;
    constexpr std::uint64_t kMaxScan = 1ull << 30;
    const std::uint64_t floor = before > kMaxScan ? before - kMaxScan : 0;
    std::vector<std::uint64_t> found;
    CZipBigFile& file = *m_pStorage->m_pFile;
    std::vector<std::uint8_t> buf(kBlock + keldor::kEndRecordSize);
    std::uint64_t end = before; // the bytes scanned lie in front of end
    while (end >= keldor::kEndRecordSize && end > floor && found.size() < kMaxCandidates) {
        const std::uint64_t start = end > floor + kBlock ? end - kBlock : floor;
        // Room behind the block for a record that starts in it.
        const std::uint64_t stop = std::min<std::uint64_t>(before, end + keldor::kEndRecordSize - 1);
        const auto want = static_cast<std::uint32_t>(stop - start);
        try {
            file.Seek(static_cast<std::int64_t>(start), CZipBigFile::begin);
            if (file.Read(buf.data(), want) != want)
                break;
        } catch (const keldor::FileError&) {
            break; // the search for another directory is a second chance, not a read of the archive
        }
        const std::span<const std::uint8_t> s(buf.data(), want);
        for (std::uint64_t p = end; p-- > start && found.size() < kMaxCandidates;) {
            const auto i = static_cast<std::size_t>(p - start);
            if (s[i] != 0x50 || i + keldor::kEndRecordSize > s.size())
                continue;
            const auto fields = keldor::ParseEndRecord(s.subspan(i, keldor::kEndRecordSize));
            if (!fields || fields->entriesTotal == 0 || fields->dirSize < CZipFileHeader::kCentralSize ||
                fields->dirSize > p)
                continue;
            std::array<std::uint8_t, 4> sig{};
            try {
                file.Seek(static_cast<std::int64_t>(p - fields->dirSize), CZipBigFile::begin);
                if (file.Read(sig.data(), 4) == 4 && keldor::LoadU32(sig, 0) == CZipFileHeader::kCentralSignature)
                    found.push_back(p);
            } catch (const keldor::FileError&) {
            }
        }
        end = start;
    }
    return found;
}
