#include "engine/zip/ZipCentralDir.h"

#include "engine/zip/EndRecordLocator.h"
#include "engine/zip/EntryExtents.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/RebuildError.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipException.h"
#include "engine/zip/ZipStorage.h"
#include "platform/FileError.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

using keldor::LeWriter;
using keldor::LoadU32;

namespace {

// The name an entry is looked up by: what callers see (GetName), which ends at a zero byte.
std::string_view IndexName(const CZipFileHeader& header)
{
    const std::string_view stored = header.m_fileName.View();
    return stored.substr(0, stored.find('\0'));
}

constexpr std::uint32_t kLocalSig = CZipFileHeader::kLocalSignature;
constexpr std::uint32_t kCentralSig = CZipFileHeader::kCentralSignature;
constexpr std::uint32_t kEndSig = CZipFileHeader::kEndSignature;
constexpr std::uint32_t kDescSig = CZipFileHeader::kDescriptorSignature;

// A directory that does not hold against the file: the reason says which check failed.
class DirectoryRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Lifecycle

void CZipCentralDir::Reset()
{
    m_bHeaderDamaged = false;
    m_bDirOnDisk = false;
    EndLiveTail();
    m_uDirPosition = 0;
    m_uBytesBeforeZip = 0;
    m_pOpenedEntry = nullptr;
    m_comment.Free();
    m_damageReason.clear();
    m_fit = {};
}

void CZipCentralDir::DeleteHeaders()
{
    m_nameIndex.clear();
    m_pOpenedEntry = nullptr;
    m_headers.clear();
}

void CZipCentralDir::ReleaseAll(bool all)
{
    m_pOpenedEntry = nullptr;
    m_localExtraField.Free();
    if (all) {
        DeleteHeaders();
        m_comment.Free();
    }
}

void CZipCentralDir::ConvertName(CZipFileHeader& header) const
{
    header.ConvertCharset(false);
    header.ConvertSlashes(true);
}

void CZipCentralDir::ConvertAllNames()
{
    if (m_bConvertNames)
        return;
    for (auto& h : m_headers)
        ConvertName(*h);
    m_bConvertNames = true;
    // Conversion changes the bytes the index is ordered by.
    if (!m_nameIndex.empty())
        BuildNameIndex();
}

// ---------------------------------------------------------------------------------------
// Reading

std::uint64_t CZipCentralDir::LocateEndRecord()
{
    // The signature nearest the end whose comment reaches it, else (bytes appended, a comment
    // cut off) the nearest with room for the record: a signature inside the comment of the
    // true record, or in the last few bytes, is not taken for it.
    const auto found = keldor::LocateEndRecord(*m_pStorage->m_pFile);
    if (!found)
        m_pStorage->RaiseError(CZipException::cdirNotFound);
    return found->position;
}

void CZipCentralDir::ReadZip64Trailer()
{
    // Writers that stream (zip reading a pipe, for one) put a ZIP64 end record and its
    // locator between the directory and the end record even when every value fits. Those
    // bytes are not stub bytes in front of the archive; counting them as such moves every
    // offset and the intact directory would be missed.
    m_zip64TrailerSize = 0;
    // A count of 65,535 may be just that in a classic archive; a directory offset or size
    // of exactly 4 GiB - 1 cannot be meant.
    const bool saturated = m_dirSize == keldor::kSaturated32 || m_dirOffset == keldor::kSaturated32;
    auto missing = [&](const char* why) {
        if (saturated)
            throw DirectoryRejected(why);
    };
    if (m_uDirPosition < keldor::kZip64LocatorSize)
        return missing("the end record points to a ZIP64 end record that is not there");
    CZipBigFile& file = *m_pStorage->m_pFile;
    const std::uint64_t locatorAt = m_uDirPosition - keldor::kZip64LocatorSize;
    std::array<std::uint8_t, keldor::kZip64LocatorSize> rawLocator{};
    file.Seek(static_cast<std::int64_t>(locatorAt), CZipBigFile::begin);
    if (file.Read(rawLocator.data(), keldor::kZip64LocatorSize) != keldor::kZip64LocatorSize)
        return missing("the ZIP64 locator is cut off");
    const auto locator = keldor::ParseZip64Locator(rawLocator);
    if (!locator)
        return missing("the end record points to a ZIP64 end record that is not there");

    // The record normally lies right in front of the locator, whatever the locator's offset
    // says (a stub in front of the archive moves it); otherwise where the locator points.
    // Either way it must run exactly up to the locator.
    std::optional<keldor::Zip64EndRecord> record;
    std::uint64_t recordAt = 0;
    std::vector<std::uint64_t> candidates;
    if (locatorAt >= keldor::kZip64EndSize)
        candidates.push_back(locatorAt - keldor::kZip64EndSize);
    if (locator->endOffset < locatorAt)
        candidates.push_back(locator->endOffset);
    for (const std::uint64_t at : candidates) {
        if (locatorAt - at < keldor::kZip64EndSize)
            continue;
        std::array<std::uint8_t, keldor::kZip64EndSize> raw{};
        file.Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
        if (file.Read(raw.data(), keldor::kZip64EndSize) != keldor::kZip64EndSize)
            continue;
        const auto parsed = keldor::ParseZip64End(raw);
        if (!parsed || keldor::LoadU64(raw, 4) != locatorAt - at - 12)
            continue;
        record = parsed;
        recordAt = at;
        break;
    }
    if (!record)
        return missing("the ZIP64 locator does not lead to a ZIP64 end record");

    // Only what the classic record cannot say is taken from the ZIP64 one; a value the
    // classic record holds whole stays as it is.
    if (m_thisDisk == keldor::kSaturated16)
        m_thisDisk = static_cast<std::uint16_t>(std::min<std::uint32_t>(record->thisDisk, 0xFFFF));
    if (m_diskWithDir == keldor::kSaturated16)
        m_diskWithDir = static_cast<std::uint16_t>(std::min<std::uint32_t>(record->diskWithDir, 0xFFFF));
    if (m_entriesOnDisk == keldor::kSaturated16)
        m_entriesOnDisk = record->entriesOnDisk;
    if (m_entriesTotal == keldor::kSaturated16)
        m_entriesTotal = record->entriesTotal;
    if (m_dirSize == keldor::kSaturated32)
        m_dirSize = record->dirSize;
    if (m_dirOffset == keldor::kSaturated32)
        m_dirOffset = record->dirOffset;
    m_zip64TrailerSize = m_uDirPosition - recordAt;
}

void CZipCentralDir::ReadEndRecord()
{
    CZipBigFile& file = *m_pStorage->m_pFile;
    file.Seek(m_uDirPosition, CZipBigFile::begin);
    std::array<std::uint8_t, keldor::kEndRecordSize> raw{};
    if (file.Read(raw.data(), keldor::kEndRecordSize) != keldor::kEndRecordSize)
        m_pStorage->RaiseError(CZipException::badZipFile);
    const std::optional<keldor::EndRecordFields> fields = keldor::ParseEndRecord(raw);
    if (!fields)
        m_pStorage->RaiseError(CZipException::badZipFile);
    std::copy_n(raw.begin(), m_endSignature.size(), m_endSignature.begin());
    m_thisDisk = fields->thisDisk;
    m_diskWithDir = fields->dirDisk;
    m_entriesOnDisk = fields->entriesOnDisk;
    m_entriesTotal = fields->entriesTotal;
    m_dirSize = fields->dirSize;
    m_dirOffset = fields->dirOffset;
    const std::uint16_t commentLen = fields->commentLength;

    if (commentLen > 0) {
        m_comment.Resize(commentLen);
        if (m_pStorage->m_pFile->Read(m_comment.GetBuffer(), commentLen) != commentLen)
            m_pStorage->RaiseError(CZipException::badZipFile);
    }
    ReadZip64Trailer();
    m_pStorage->DetectSpanning(m_thisDisk);
    // Bytes in front of the archive proper (a self-extractor stub): the end record sits
    // where the directory says it should plus this many bytes.
    m_uBytesBeforeZip = m_pStorage->GetSpanMode() != 0
                            ? 0
                            : m_uDirPosition - m_dirSize - m_dirOffset - m_zip64TrailerSize;
    const bool oneFile = m_pStorage->GetSpanMode() == 0;
    if (oneFile) {
        CheckEndRecord();
        CheckNotNested();
    }
    m_bDirOnDisk = true;
    m_pStorage->ChangeVolume(m_diskWithDir);
    if (m_dirSize != 0)
        ReadAllHeaders();
    if (oneFile) {
        CheckEntries();
        m_fit = FitEntries(true);
    }
}

void CZipCentralDir::ForgetDirectory()
{
    m_bHeaderDamaged = false;
    m_damageReason.clear();
    m_uBytesBeforeZip = 0;
    m_zip64TrailerSize = 0;
    m_comment.Free();
    m_fit = {};
    DeleteHeaders();
}

void CZipCentralDir::PreferFittingDirectory()
{
    // The end record nearest the end describes entries whose local headers say otherwise:
    // an earlier end record whose directory fits better (every record agreeing, then the
    // most entries found) is the archive's own. One that lies inside the data of an entry
    // that fits is that entry's (a stored archive), never the file's.
    const std::uint64_t chosen = m_uDirPosition;
    auto worse = [](const DirectoryFit& a, const DirectoryFit& b) {
        return a.Bad() != b.Bad() ? a.Bad() > b.Bad() : a.located < b.located;
    };
    DirectoryFit best = m_fit;
    const auto extents = m_fit.extents;
    std::optional<std::uint64_t> better;
    for (const std::uint64_t at : EarlierEndRecords(chosen)) {
        if (std::any_of(extents.begin(), extents.end(),
                        [at](const auto& e) { return at >= e.first && at < e.second; }))
            continue;
        ForgetDirectory();
        m_uDirPosition = at;
        try {
            ReadEndRecord();
        } catch (const keldor::FileError& e) {
            if (IsReadFailureOf(e, *m_pStorage->m_pFile))
                throw;
            continue;
        } catch (const std::exception&) {
            continue;
        }
        if (m_fit.located == 0 || !worse(best, m_fit))
            continue;
        best = m_fit;
        better = at;
        if (best.Bad() == 0)
            break;
    }
    ForgetDirectory();
    m_uDirPosition = better.value_or(chosen);
    ReadEndRecord();
    if (better) {
        const std::string fitReason = m_damageReason;
        m_bHeaderDamaged = true;
        m_damageReason = "the file ends with the directory of another archive (an older one written over); "
                         "the directory whose end record is at offset " +
                         std::to_string(*better) + " fits the local headers";
        if (!fitReason.empty())
            m_damageReason += "; " + fitReason;
    }
}

void CZipCentralDir::CheckEndRecord() const
{
    // Checked before a header is read, so that an impossible count or offset never brings
    // phantom entries into the list. ZIP64 values are 64-bit: compared without sums that
    // could wrap.
    const std::uint64_t room = m_uDirPosition - m_zip64TrailerSize;
    if (m_dirOffset > room || m_dirSize > room - m_dirOffset)
        throw DirectoryRejected("the directory's offset and size point past the end record");
    if (m_thisDisk == 0 && m_diskWithDir == 0 && m_entriesOnDisk != m_entriesTotal)
        throw DirectoryRejected("the end record's entry counts differ (" +
                                std::to_string(m_entriesOnDisk) + " on this disk, " +
                                std::to_string(m_entriesTotal) + " in total)");
    if (m_entriesTotal > m_dirSize / CZipFileHeader::kCentralSize)
        throw DirectoryRejected("the end record claims " + std::to_string(m_entriesTotal) +
                                " entries, more than its " + std::to_string(m_dirSize) +
                                "-byte directory can hold");
}

void CZipCentralDir::CheckNotNested()
{
    // Bytes in front of the directory's archive may be an outer archive whose own directory
    // is lost, holding this one as a stored entry: then the end record found is the inner
    // archive's. Follow the local headers from the start of the file by their sizes; an
    // entry whose data holds the end record shows the directory is not the file's own.
    if (m_uBytesBeforeZip == 0)
        return;
    CZipBigFile& file = *m_pStorage->m_pFile;
    const std::uint64_t len = file.GetLength();
    std::uint64_t scanBudget = 4 * len + (1u << 20);
    std::uint64_t pos = 0;
    for (std::size_t n = 0; n < kMaxEntries && pos + CZipFileHeader::kLocalSize <= len; ++n) {
        CZipFileHeader local;
        const std::optional<LocalRecord> record = ReadLocalRecord(file, pos, local);
        if (!record)
            return;
        const std::uint64_t dataStart = record->dataStart;
        std::uint64_t size = local.m_compressedSize;
        // Saturating: a lying ZIP64 size must not send the walk back to the start.
        std::uint64_t next = size > UINT64_MAX - dataStart ? UINT64_MAX : dataStart + size;
        if (local.HasDataDescriptor()) {
            const auto desc = FindDescriptor(file, dataStart, size, local.m_localZip64, scanBudget);
            if (!desc)
                return;
            size = desc->dataEnd - dataStart;
            next = desc->next;
        }
        // Only an entry that the file holds whole can hold the end record: bytes that merely
        // look like a header (the walk by sizes lands anywhere once bytes were inserted or
        // repeated) state sizes of anything.
        if (dataStart > len || size > len - dataStart)
            return;
        if (dataStart <= m_uDirPosition && m_uDirPosition - dataStart < size)
            throw DirectoryRejected("the end record lies inside the data of the entry at offset " +
                                    std::to_string(pos));
        pos = next;
        if (pos >= len)
            return;
        // A descriptor without the flag that asks for it is stepped over too.
        std::array<std::uint8_t, 4> sig{};
        file.Seek(static_cast<std::int64_t>(pos), CZipBigFile::begin);
        if (file.Read(sig.data(), 4) == 4 && LoadU32(sig, 0) == kDescSig)
            pos += 16;
    }
}

void CZipCentralDir::CheckEntries() const
{
    // Every entry's local header and data lie in front of the directory, and no two entries
    // share bytes (see EntryExtents.h).
    static_assert(keldor::kLocalFixedSize == CZipFileHeader::kLocalSize);
    std::vector<keldor::EntryExtent> extents;
    extents.reserve(m_headers.size());
    for (const auto& h : m_headers)
        extents.push_back({h->m_localHeaderOffset, h->m_compressedSize});
    if (std::string fault = keldor::EntryExtentFault(extents, m_dirOffset); !fault.empty())
        throw DirectoryRejected(fault);
}

void CZipCentralDir::Read()
{
    bool located = false;
    try {
        m_uDirPosition = LocateEndRecord();
        located = true;
    } catch (const keldor::FileError& e) {
        // A read error is no damage: what could not be read says nothing of the archive,
        // and a list made around it would look complete while it is not.
        if (IsReadFailureOf(e, *m_pStorage->m_pFile))
            throw;
    } catch (...) {
        // Any failure here means the list must come from the local headers.
    }
    if (!located) {
        m_bHeaderDamaged = true;
        try {
            m_uDirPosition = m_pStorage->m_pFile->GetLength();
        } catch (...) {
            m_uDirPosition = 0;
        }
    } else {
        try {
            ReadEndRecord();
            // Only records that meet another local header (not mere damage where a header
            // should be) send the search through the file for an earlier directory.
            if (m_pStorage->GetSpanMode() == 0 && m_fit.stale + m_fit.otherData > 0)
                PreferFittingDirectory();
            // Records that point at another entry's local header describe an archive that
            // is no longer there; the local headers themselves say what is.
            if (m_fit.stale != 0)
                throw DirectoryRejected(std::to_string(m_fit.stale) +
                                        " directory records point at the local header of another entry");
            return;
        } catch (const DirectoryRejected& e) {
            m_damageReason = e.what();
        } catch (const keldor::FileError& e) {
            if (IsReadFailureOf(e, *m_pStorage->m_pFile))
                throw;
            if (m_damageReason.empty())
                m_damageReason = "the central directory could not be read";
        } catch (...) {
            if (m_damageReason.empty())
                m_damageReason = "the central directory could not be read";
        }
        m_bHeaderDamaged = true;
    }
    if (!located)
        m_damageReason = "no end of central directory record";

    // The walk gives every local entry once; whatever the rejected directory yielded would
    // stand beside it as duplicates or phantoms.
    DeleteHeaders();
    RebuildFromLocalHeaders();
    m_thisDisk = 0;
    m_diskWithDir = 0;
    m_entriesOnDisk = m_entriesTotal = m_headers.size();
    m_dirSize = 0;
    m_zip64TrailerSize = 0;
    m_dirOffset = m_pStorage->m_pFile->GetLength();
    m_pStorage->DetectSpanning(0);
    m_uBytesBeforeZip = 0;
    m_bDirOnDisk = true;
    m_pStorage->ChangeVolume(0);
}

void CZipCentralDir::ShareFrom(const CZipCentralDir& from)
{
    DeleteHeaders();
    m_headers.Share(from.m_headers);
    m_bHeaderDamaged = from.m_bHeaderDamaged;
    m_damageReason = from.m_damageReason;
    m_endSignature = from.m_endSignature;
    m_thisDisk = from.m_thisDisk;
    m_diskWithDir = from.m_diskWithDir;
    m_entriesOnDisk = from.m_entriesOnDisk;
    m_entriesTotal = from.m_entriesTotal;
    m_dirSize = from.m_dirSize;
    m_dirOffset = from.m_dirOffset;
    m_zip64TrailerSize = from.m_zip64TrailerSize;
    m_comment = from.m_comment;
    m_uDirPosition = from.m_uDirPosition;
    m_uBytesBeforeZip = from.m_uBytesBeforeZip;
    // A reader never writes a directory.
    m_bDirOnDisk = true;
    m_bConvertNames = from.m_bConvertNames;
    // A name index would be one more copy per reader; one is made if a name is looked up.
    m_bNameIndexEnabled = false;
    // The storage is on the file the directory's end record is in, as after Read.
    m_pStorage->DetectSpanning(m_thisDisk);
}

void CZipCentralDir::ReadAllHeaders()
{
    m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(m_uBytesBeforeZip + m_dirOffset),
                              CZipBigFile::begin);
    DeleteHeaders();
    for (std::uint64_t i = 0; i < m_entriesTotal; ++i) {
        // Appended before it is read: a header that fails half-way stays in the list.
        m_headers.push_back(std::make_unique<CZipFileHeader>());
        CZipFileHeader& header = *m_headers.back();
        if (!header.ReadCentralHeader(*m_pStorage)) {
            m_damageReason = "central header " + std::to_string(i) + " of " +
                             std::to_string(m_entriesTotal) + " has no central-header signature";
            m_pStorage->RaiseError(CZipException::badZipFile);
        }
        header.RememberStoredName();
        if (m_bConvertNames)
            ConvertName(header);
    }
    if (m_bNameIndexEnabled)
        BuildNameIndex();
}

// ---------------------------------------------------------------------------------------
// Name index

int CZipCentralDir::CompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(FoldAscii(a[i]));
        const auto cb = static_cast<unsigned char>(FoldAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CZipCentralDir::CollateNames(std::string_view a, std::string_view b)
{
    const int c = CompareNoCase(a, b);
    if (c != 0)
        return c;
    const int d = a.compare(b);
    return d == 0 ? 0 : (d < 0 ? -1 : 1);
}

void CZipCentralDir::BuildNameIndex()
{
    m_nameIndex.clear();
    m_nameIndex.reserve(m_headers.size());
    for (std::size_t i = 0; i < m_headers.size(); ++i)
        m_nameIndex.push_back({m_headers[i].get(), static_cast<std::uint32_t>(i)});
    // Same order as inserting one by one, where an equal name goes in front of the one
    // already there, without the quadratic cost of inserting into a sorted array.
    std::sort(m_nameIndex.begin(), m_nameIndex.end(),
              [](const CZipFindFast& a, const CZipFindFast& b) {
                  const int c = CollateNames(IndexName(*a.m_pHeader),
                                             IndexName(*b.m_pHeader));
                  return c < 0 || (c == 0 && a.m_uIndex > b.m_uIndex);
              });
}

void CZipCentralDir::InsertNameIndex(CZipFileHeader* header, std::uint32_t position)
{
    const std::string_view name = IndexName(*header);
    std::size_t lo = 0;
    std::size_t hi = m_nameIndex.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int c = CollateNames(IndexName(*m_nameIndex[mid].m_pHeader), name);
        if (c > 0) {
            hi = mid;
        } else if (c < 0) {
            lo = mid + 1;
        } else {
            lo = mid;
            break;
        }
    }
    m_nameIndex.insert(m_nameIndex.begin() + static_cast<std::ptrdiff_t>(lo),
                       CZipFindFast{header, position});
}

int CZipCentralDir::SearchNameIndex(std::string_view name, bool caseSensitive) const
{
    int lo = 0;
    int hi = static_cast<int>(m_nameIndex.size()) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const std::string_view at =
            IndexName(*m_nameIndex[static_cast<std::size_t>(mid)].m_pHeader);
        const int c = caseSensitive ? CollateNames(at, name) : CompareNoCase(at, name);
        if (c == 0)
            return mid;
        if (c > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    for (std::size_t i = 0; i < m_nameIndex.size(); ++i)
        if (IndexName(*m_nameIndex[i].m_pHeader) == name)
            return static_cast<int>(i);
    return -1;
}

void CZipCentralDir::RemoveEntry(std::uint32_t position)
{
    if (position >= m_headers.size())
        return;
    // The index element is found by its entry number, not by name: with two entries of the
    // same name a search could pick the other one and leave a pointer to a deleted header.
    const auto it = std::find_if(m_nameIndex.begin(), m_nameIndex.end(),
                                 [&](const CZipFindFast& f) { return f.m_uIndex == position; });
    if (it != m_nameIndex.end()) {
        m_nameIndex.erase(it);
        for (auto& f : m_nameIndex)
            if (f.m_uIndex > position)
                --f.m_uIndex;
    }
    if (m_pOpenedEntry == m_headers[position].get())
        m_pOpenedEntry = nullptr;
    m_headers.erase(m_headers.begin() + position);
}

// ---------------------------------------------------------------------------------------
// Writing the directory at close

void CZipCentralDir::Write()
{
    if (m_bDirOnDisk)
        return;
    m_pStorage->Flush();
    if (m_liveTail && m_headers.size() == m_entriesAtStart && !m_listChanged) {
        // Nothing was added after all (a stop, a failure): the old directory goes back where
        // it was, in front of the copy readers find now, and the file is cut behind it.
        CZipBigFile& file = *m_pStorage->m_pFile;
        if (!m_originalTail.empty()) {
            file.Seek(static_cast<std::int64_t>(m_originalEnd - m_originalTail.size()), CZipBigFile::begin);
            file.Write(m_originalTail.data(), static_cast<std::uint32_t>(m_originalTail.size()));
            file.SyncData();
        }
        file.SetLength(m_originalEnd);
        EndLiveTail();
        m_bDirOnDisk = true;
        return;
    }
    if (m_liveTail)
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(m_dataEnd), CZipBigFile::begin);
    else
        m_pStorage->m_pFile->SeekToEnd();
    const std::uint64_t at = m_pStorage->GetWritePosition();
    const std::vector<std::uint8_t> bytes = BuildDirectory(Listed(m_headers.size()), at, true);
    m_pStorage->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true);
    m_pStorage->Flush();
    if (m_liveTail) {
        // The directory the other readers find is still the one at the end of the file;
        // cutting the file behind the new one hands the archive over at once.
        m_pStorage->m_pFile->SyncData();
        m_pStorage->m_pFile->SetLength(at + bytes.size());
        EndLiveTail();
    }
}

std::vector<CZipFileHeader*> CZipCentralDir::Listed(std::size_t count) const
{
    std::vector<CZipFileHeader*> listed;
    listed.reserve(count);
    for (std::size_t i = 0; i < count && i < m_headers.size(); ++i)
        listed.push_back(m_headers[i].get());
    return listed;
}

std::vector<std::uint8_t> CZipCentralDir::BuildDirectory(const std::vector<CZipFileHeader*>& headers,
                                                         std::uint64_t at, bool keep)
{
    keldor::LeWriter w;
    std::uint64_t dirSize = 0;
    const std::size_t count = headers.size();
    for (CZipFileHeader* entry : headers) {
        CZipFileHeader& h = *entry;
        // A new entry's name is made ready for storing; an old one's goes as it is stored.
        if (m_bConvertNames && !h.m_nameAsRead) {
            h.ConvertCharset(true);
            h.ConvertSlashes(false);
        }
        const std::size_t before = w.Size();
        h.AppendCentralHeader(w, *m_pStorage);
        dirSize += w.Size() - before;
    }
    const auto disk = static_cast<std::uint16_t>(m_pStorage->m_iCurrentDisk);
    const std::uint64_t dirOffset = at - m_uBytesBeforeZip;
    // As Info-ZIP does: the ZIP64 records appear only when a classic field would overflow,
    // and then only the fields that overflow read as saturated.
    const bool manyEntries = count >= keldor::kSaturated16;
    const bool zip64 = manyEntries || keldor::NeedsZip64(dirSize) || keldor::NeedsZip64(dirOffset);
    if (zip64) {
        keldor::Zip64EndRecord record;
        record.thisDisk = disk;
        record.diskWithDir = disk;
        record.entriesOnDisk = count;
        record.entriesTotal = count;
        record.dirSize = dirSize;
        record.dirOffset = dirOffset;
        keldor::Zip64Locator locator;
        locator.diskWithEnd = disk;
        locator.endOffset = dirOffset + dirSize;
        locator.totalDisks = static_cast<std::uint32_t>(disk) + 1;
        keldor::AppendZip64End(w, record);
        keldor::AppendZip64Locator(w, locator);
    }
    auto count16 = [](std::uint64_t n) {
        return static_cast<std::uint16_t>(std::min<std::uint64_t>(n, keldor::kSaturated16));
    };
    auto field32 = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, keldor::kSaturated32));
    };
    w.U32(kEndSig);
    w.U16(disk);
    w.U16(disk);
    w.U16(count16(count));
    w.U16(count16(count));
    w.U32(field32(dirSize));
    w.U32(field32(dirOffset));
    w.U16(static_cast<std::uint16_t>(m_comment.GetSize()));
    w.Bytes(m_comment.GetBuffer(), m_comment.GetSize());
    if (keep) {
        m_thisDisk = disk;
        m_diskWithDir = disk;
        m_entriesOnDisk = m_entriesTotal = count;
        m_dirSize = dirSize;
        m_dirOffset = dirOffset;
        m_zip64TrailerSize = zip64 ? keldor::kZip64EndSize + keldor::kZip64LocatorSize : 0;
    }
    return std::vector<std::uint8_t>(w.Data().begin(), w.Data().end());
}
