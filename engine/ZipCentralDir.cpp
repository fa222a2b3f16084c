#include "engine/ZipCentralDir.h"

#include "engine/LittleEndian.h"
#include "engine/RebuildError.h"
#include "engine/ZipException.h"
#include "engine/ZipStorage.h"

#include <algorithm>
#include <cstring>
#include <string>

using keldor::LeReader;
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
    m_uDirPosition = 0;
    m_uBytesBeforeZip = 0;
    m_pOpenedEntry = nullptr;
    m_comment.Free();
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
    CZipBigFile& file = *m_pStorage->m_pFile;
    const std::uint64_t len = file.GetLength();
    const std::uint64_t reach = std::min<std::uint64_t>(len, kMaxEndReach);
    if (reach == 0)
        m_pStorage->RaiseError(CZipException::cdirNotFound);
    // Blocks overlap by 3 bytes; a block must be larger than that to make progress.
    const auto block = static_cast<std::uint64_t>(std::max(m_iSearchBufferSize, 4));
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(block, reach)));
    std::uint64_t covered = 0;
    for (;;) {
        const std::uint64_t end = std::min(covered + block, reach);
        const auto size = static_cast<std::uint32_t>(end - covered);
        file.Seek(static_cast<std::int64_t>(len - end), CZipBigFile::begin);
        if (file.Read(buf.data(), size) != size)
            m_pStorage->RaiseError(CZipException::badZipFile);
        const std::span<const std::uint8_t> bytes(buf.data(), size);
        for (std::int64_t i = static_cast<std::int64_t>(size) - 4; i >= 0; --i) {
            const auto at = static_cast<std::size_t>(i);
            if (bytes[at] == 0x50 && LoadU32(bytes, at) == kEndSig)
                return len - end + at;
        }
        if (end == reach)
            m_pStorage->RaiseError(CZipException::cdirNotFound);
        covered = end - 3;
    }
}

std::uint32_t CZipCentralDir::Zip64TrailerSize() const
{
    // Writers that stream (zip reading a pipe, for one) put a ZIP64 end record and its
    // locator between the directory and the end record even when every value fits. Those
    // bytes are not stub bytes in front of the archive; counting them as such moves every
    // offset and the intact directory would be missed.
    constexpr std::uint32_t kLocatorSig = 0x07064b50;
    constexpr std::uint32_t kZip64EndSig = 0x06064b50;
    constexpr std::uint32_t kLocatorSize = 20;
    constexpr std::uint32_t kZip64EndSize = 56;
    if (m_uDirPosition < kLocatorSize + kZip64EndSize)
        return 0;
    try {
        CZipBigFile& file = *m_pStorage->m_pFile;
        std::array<std::uint8_t, kLocatorSize + kZip64EndSize> raw{};
        file.Seek(m_uDirPosition - kLocatorSize - kZip64EndSize, CZipBigFile::begin);
        if (file.Read(raw.data(), raw.size()) != raw.size())
            return 0;
        if (LoadU32(raw, kZip64EndSize) != kLocatorSig || LoadU32(raw, 0) != kZip64EndSig)
            return 0;
        // The record's own size field counts what follows its first 12 bytes.
        if (LoadU32(raw, 4) != kZip64EndSize - 12 || LoadU32(raw, 8) != 0)
            return 0;
        return kLocatorSize + kZip64EndSize;
    } catch (...) {
        return 0;
    }
}

void CZipCentralDir::ReadEndRecord()
{
    CZipBigFile& file = *m_pStorage->m_pFile;
    file.Seek(m_uDirPosition, CZipBigFile::begin);
    std::array<std::uint8_t, kEndRecordSize> raw{};
    if (file.Read(raw.data(), kEndRecordSize) != kEndRecordSize)
        m_pStorage->RaiseError(CZipException::badZipFile);
    LeReader r(raw);
    r.Bytes(m_endSignature.data(), 4);
    m_thisDisk = r.U16();
    m_diskWithDir = r.U16();
    m_entriesOnDisk = r.U16();
    m_entriesTotal = r.U16();
    m_dirSize = r.U32();
    m_dirOffset = r.U32();
    const std::uint16_t commentLen = r.U16();

    m_pStorage->DetectSpanning(m_thisDisk);
    if (commentLen > 0) {
        m_comment.Resize(commentLen);
        if (m_pStorage->m_pFile->Read(m_comment.GetBuffer(), commentLen) != commentLen)
            m_pStorage->RaiseError(CZipException::badZipFile);
    }
    // Bytes in front of the archive proper (a self-extractor stub): the end record sits
    // where the directory says it should plus this many bytes.
    m_uBytesBeforeZip =
        m_pStorage->GetSpanMode() != 0 ? 0 : m_uDirPosition - m_dirSize - m_dirOffset - Zip64TrailerSize();
    m_bDirOnDisk = true;
    m_pStorage->ChangeVolume(m_diskWithDir);
    if (m_dirSize != 0)
        ReadAllHeaders();
}

void CZipCentralDir::Read()
{
    bool located = false;
    try {
        m_uDirPosition = static_cast<std::uint32_t>(LocateEndRecord());
        located = true;
    } catch (...) {
        // Any failure here means the list must come from the local headers.
    }
    if (!located) {
        m_bHeaderDamaged = true;
        try {
            m_uDirPosition = static_cast<std::uint32_t>(m_pStorage->m_pFile->GetLength());
        } catch (...) {
            m_uDirPosition = 0;
        }
    } else {
        try {
            ReadEndRecord();
            return;
        } catch (...) {
            m_bHeaderDamaged = true;
        }
    }

    RebuildFromLocalHeaders();
    m_thisDisk = 0;
    m_diskWithDir = 0;
    m_entriesOnDisk = m_entriesTotal = static_cast<std::uint16_t>(m_headers.size());
    m_dirSize = 0;
    m_dirOffset = static_cast<std::uint32_t>(m_pStorage->m_pFile->GetLength());
    m_pStorage->DetectSpanning(0);
    m_uBytesBeforeZip = 0;
    m_bDirOnDisk = true;
    m_pStorage->ChangeVolume(0);
}

void CZipCentralDir::ReadAllHeaders()
{
    m_pStorage->m_pFile->Seek(static_cast<std::uint32_t>(m_uBytesBeforeZip + m_dirOffset),
                              CZipBigFile::begin);
    DeleteHeaders();
    for (std::uint32_t i = 0; i < m_entriesTotal; ++i) {
        // Appended before it is read: a header that fails half-way stays in the list.
        m_headers.push_back(std::make_unique<CZipFileHeader>());
        CZipFileHeader& header = *m_headers.back();
        if (!header.ReadCentralHeader(*m_pStorage))
            m_pStorage->RaiseError(CZipException::badZipFile);
        if (m_bConvertNames)
            ConvertName(header);
    }
    if (m_bNameIndexEnabled)
        BuildNameIndex();
}

// ---------------------------------------------------------------------------------------
// The rebuild walk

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
    bool lastSettled = false; // the last entry's sizes came from its data descriptor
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
                    c = search(std::uint64_t{last.m_localHeaderOffset} + 30, false);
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
            } else {
                file.Seek(static_cast<std::int64_t>(dataStart + header->m_compressedSize),
                          CZipBigFile::begin);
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
        m_nameIndex.push_back({m_headers[i].get(), static_cast<std::uint16_t>(i)});
    // Same order as inserting one by one, where an equal name goes in front of the one
    // already there, without the quadratic cost of inserting into a sorted array.
    std::sort(m_nameIndex.begin(), m_nameIndex.end(),
              [](const CZipFindFast& a, const CZipFindFast& b) {
                  const int c = CollateNames(IndexName(*a.m_pHeader),
                                             IndexName(*b.m_pHeader));
                  return c < 0 || (c == 0 && a.m_uIndex > b.m_uIndex);
              });
}

void CZipCentralDir::InsertNameIndex(CZipFileHeader* header, std::uint16_t position)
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

void CZipCentralDir::RemoveEntry(std::uint16_t position)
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
    m_pStorage->m_pFile->SeekToEnd();
    m_entriesTotal = static_cast<std::uint16_t>(m_headers.size());
    m_dirSize = 0;
    WriteAllHeaders();
    m_thisDisk = static_cast<std::uint16_t>(m_pStorage->m_iCurrentDisk);
    WriteEndRecord();
}

void CZipCentralDir::WriteAllHeaders()
{
    m_entriesOnDisk = 0;
    m_diskWithDir = static_cast<std::uint16_t>(m_pStorage->m_iCurrentDisk);
    m_dirOffset = static_cast<std::uint32_t>(m_pStorage->GetWritePosition() - m_uBytesBeforeZip);
    for (auto& h : m_headers) {
        if (m_bConvertNames) {
            h->ConvertCharset(true);
            h->ConvertSlashes(false);
        }
        m_dirSize += h->WriteCentralHeader(*m_pStorage);
        ++m_entriesOnDisk;
    }
}

void CZipCentralDir::WriteEndRecord()
{
    LeWriter w;
    w.U32(kEndSig);
    w.U16(m_thisDisk);
    w.U16(m_diskWithDir);
    w.U16(m_entriesOnDisk);
    w.U16(m_entriesTotal);
    w.U32(m_dirSize);
    w.U32(m_dirOffset);
    w.U16(static_cast<std::uint16_t>(m_comment.GetSize()));
    w.Bytes(m_comment.GetBuffer(), m_comment.GetSize());
    m_pStorage->Write(w.Data().data(), static_cast<std::uint32_t>(w.Size()), true);
}
