// Copying an entry of another archive as it is stored. Its compressed bytes (still encrypted
// when the entry is) go over in bounded pieces under a header this archive writes anew with
// its own header code, so the copy is a new entry like any other apart from its data: nothing
// is inflated, deflated or decrypted, and nothing passes through a file of its own.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/EntryMethods.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipException.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t kCopyChunk = 1u << 16;
// Entries up to this many stored bytes go through the write buffer with their headers, read
// through the source's read-ahead: most of them then cost no system call of their own, where
// a copy inside the kernel costs one, and the write beside it another.
constexpr std::uint64_t kBufferedCopy = std::uint64_t{256} << 10;
// Bytes copied inside the kernel between two looks at the progress callback (a cancel).
constexpr std::uint64_t kKernelStep = std::uint64_t{8} << 20;
constexpr std::uint16_t kVersion = 20;
constexpr std::size_t kMaxField = 0xFFFF;
constexpr std::uint32_t kEncryptionHeader = 12;

// Where the entry's stored bytes begin in the source file (absolute), read from its local
// header: the name and extra field there need not be as long as the directory's. Nothing
// when the header is not there or the stated bytes would run past the end of the file.
std::optional<std::uint64_t> StoredDataStart(CZipBigFile& file, const CZipFileHeader& entry,
                                             std::uint64_t bytesBeforeZip)
{
    // Learned once for all the entries copied: a file cut short meanwhile makes the copy
    // come out short, which fails it.
    const std::uint64_t length = file.KnownLength();
    // Unsigned arithmetic, as the reader does: an entry in front of the archive proper has
    // an offset that wraps around, which adding the bytes in front undoes.
    const std::uint64_t headerAt = entry.m_localHeaderOffset + bytesBeforeZip;
    if (headerAt > length || length - headerAt < CZipFileHeader::kLocalSize)
        return std::nullopt;
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
    file.Seek(static_cast<std::int64_t>(headerAt), CZipBigFile::begin);
    if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize)
        return std::nullopt;
    keldor::LeReader reader(raw);
    if (reader.U32() != CZipFileHeader::kLocalSignature)
        return std::nullopt;
    reader.Seek(26);
    const std::uint16_t nameLength = reader.U16();
    const std::uint16_t extraLength = reader.U16();
    const std::uint64_t dataAt = headerAt + CZipFileHeader::kLocalSize + nameLength + extraLength;
    if (dataAt > length || length - dataAt < entry.m_compressedSize)
        return std::nullopt;
    return dataAt;
}

// The AES block (0x9901) an AES entry depends on: without it no reader
// can decrypt the copy. Taken from the directory's extra field, else from the local
// header's (an entry rebuilt from its local header keeps no extra field).
std::vector<std::uint8_t> CarriedExtra(CZipBigFile& file, const CZipFileHeader& entry, std::uint64_t bytesBeforeZip)
{
    constexpr std::uint16_t kAesTag = 0x9901;
    auto block = [](std::span<const std::uint8_t> field) -> std::vector<std::uint8_t> {
        const auto data = keldor::FindExtraBlock(field, kAesTag);
        if (!data)
            return {};
        keldor::LeWriter w;
        w.U16(kAesTag);
        w.U16(static_cast<std::uint16_t>(data->size()));
        w.Bytes(data->data(), data->size());
        return w.Data();
    };
    if (auto carried = block(entry.m_extraField.Span()); !carried.empty())
        return carried;
    const std::uint64_t headerAt = entry.m_localHeaderOffset + bytesBeforeZip;
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
    file.Seek(static_cast<std::int64_t>(headerAt), CZipBigFile::begin);
    if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize)
        return {};
    keldor::LeReader reader(raw);
    reader.Seek(26);
    const std::uint16_t nameLength = reader.U16();
    const std::uint16_t extraLength = reader.U16();
    std::vector<std::uint8_t> extra(extraLength);
    file.Seek(static_cast<std::int64_t>(headerAt + CZipFileHeader::kLocalSize + nameLength), CZipBigFile::begin);
    extra.resize(file.Read(extra.data(), extraLength));
    return block(extra);
}

} // namespace

std::optional<CZipFileHeader> CZipArchive::CopiedEntryHeader(const CZipFileHeader& from,
                                                             const std::string& storedName,
                                                             const std::string& comment)
{
    CZipFileHeader entry;
    entry.SetName(storedName);
    if (entry.GetName().empty() || entry.m_fileName.GetSize() > kMaxField)
        return std::nullopt;
    keldor::StoreU32(entry.m_signature, 0, CZipFileHeader::kCentralSignature);
    entry.m_versionMadeBy = static_cast<std::uint16_t>((from.m_versionMadeBy & 0xFF00) | kVersion);
    entry.m_versionNeeded = kVersion;
    entry.m_flags = static_cast<std::uint16_t>(from.m_flags & ~CZipFileHeader::kFlagUtf8);
    entry.m_method = from.m_method;
    entry.m_dosTime = from.m_dosTime;
    entry.m_dosDate = from.m_dosDate;
    entry.m_crc32 = from.m_crc32;
    entry.m_compressedSize = from.m_compressedSize;
    entry.m_uncompressedSize = from.m_uncompressedSize;
    entry.m_internalAttributes = 0;
    entry.m_externalAttributes = from.m_externalAttributes & ~CZipFileHeader::kAttrDirectory;
    const std::size_t commentLength = std::min(comment.size(), kMaxField);
    if (commentLength > 0)
        entry.m_comment.Assign(comment.data(), static_cast<std::uint32_t>(commentLength));
    entry.ConvertCharset(true);
    if (from.m_extraField.GetSize() > 0 && from.m_extraField.GetSize() + entry.m_extraField.GetSize() <= kMaxField) {
        std::vector<std::uint8_t> extra(entry.m_extraField.Span().begin(), entry.m_extraField.Span().end());
        extra.insert(extra.end(), from.m_extraField.Span().begin(), from.m_extraField.Span().end());
        entry.m_extraField.Assign(extra.data(), static_cast<std::uint32_t>(extra.size()));
    }
    // A method other than deflate asks for a later version than ours (bzip2 4.6, LZMA 6.3).
    if (from.m_method != 0 && from.m_method != 8)
        entry.m_versionNeeded = std::max(entry.m_versionNeeded, from.m_versionNeeded);
    // The sizes are known before the data: the local header gets a ZIP64 block exactly when
    // one of them does not fit, and the descriptor, if any, then has 64-bit sizes.
    entry.m_localZip64 = keldor::NeedsZip64(entry.m_compressedSize) || keldor::NeedsZip64(entry.m_uncompressedSize);
    return entry;
}

bool CZipArchive::CopyStoredBytes(CZipArchive& source, std::uint64_t at, std::uint64_t size, std::uint64_t start,
                                  std::uint64_t total, std::uint64_t done, const ZipProgressCallback& callback)
{
    CZipBigFile& in = *source.m_storage.m_pFile;
    std::vector<std::uint8_t> chunk;
    std::uint64_t copied = 0;
    bool inKernel = m_storage.GetSpanMode() == 0 && size > kBufferedCopy;
    while (copied < size) {
        std::uint64_t step = 0;
        if (inKernel) {
            step = std::min<std::uint64_t>(kKernelStep, size - copied);
            const std::uint64_t got = m_storage.CopyIn(in, at + copied, step);
            if (got == 0) {
                inKernel = false;
                continue;
            }
            // The length was checked against the file; a short copy means it changed meanwhile.
            if (got != step)
                source.RaiseError(CZipException::badZipFile);
        } else {
            if (chunk.empty()) {
                chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - copied)));
                in.Seek(static_cast<std::int64_t>(at + copied), CZipBigFile::begin);
            }
            step = std::min<std::uint64_t>(chunk.size(), size - copied);
            const auto want = static_cast<std::uint32_t>(step);
            if (in.Read(chunk.data(), want) != want)
                source.RaiseError(CZipException::badZipFile);
            m_storage.Write(chunk.data(), want, false);
        }
        copied += step;
        if (callback && !callback(total, done + copied, nullptr)) {
            // Part of a stored stream is no entry: nothing of it stays.
            DiscardNewEntry(start);
            return false;
        }
    }
    return true;
}

bool CZipArchive::CopyEntryRaw(CZipArchive& source, std::uint32_t index, const std::string& storedName,
                               const std::string& comment, ZipProgressCallback callback)
{
    if (IsClosed() || m_iFileOpened != 0 || m_storage.GetSpanMode() != 0 ||
        m_centralDir.GetCount() >= CZipCentralDir::kMaxEntries || storedName.empty())
        return false;
    if (&source == this || source.IsClosed() || source.m_iFileOpened != 0 ||
        source.m_storage.GetSpanMode() != 0 || index >= source.m_centralDir.m_headers.size())
        return false;
    const CZipFileHeader& from = *source.m_centralDir.m_headers[index];
    // Entries of every method go over as they are; those the engine cannot decode kept
    // unchecked, not lost.
    const bool undecodable = !keldor::UndecodableReason(from).empty();
    if (from.IsDirectory())
        return false;
    // A stored entry whose sizes disagree would be read differently by each reader.
    const std::uint64_t overhead = from.IsEncrypted() ? kEncryptionHeader : 0;
    if (from.m_method == 0 && from.m_compressedSize != from.m_uncompressedSize + overhead)
        return false;
    if (from.IsEncrypted() && from.m_compressedSize < kEncryptionHeader)
        return false;

    std::optional<std::uint64_t> dataAt;
    try {
        dataAt = StoredDataStart(*source.m_storage.m_pFile, from, source.m_centralDir.m_uBytesBeforeZip);
    } catch (const keldor::RecordBoundsError&) {
        dataAt = std::nullopt;
    }
    if (!dataAt)
        return false;

    CZipFileHeader facts = from;
    // Any method but stored and deflated (AES among them) keeps what its readers look for.
    if (undecodable || (from.m_method != 0 && from.m_method != 8)) {
        // What a reader of that method needs: the version it asks for and the AES block.
        const std::vector<std::uint8_t> carried =
            CarriedExtra(*source.m_storage.m_pFile, from, source.m_centralDir.m_uBytesBeforeZip);
        facts.m_extraField.Assign(carried.data(), static_cast<std::uint32_t>(carried.size()));
    } else {
        facts.m_extraField.Free();
    }

    // The header as OpenNewEntry makes it, with the source's facts and data description.
    return WriteCopiedEntry(facts, storedName, comment, [&](std::uint64_t start) {
        return CopyStoredBytes(source, *dataAt, from.m_compressedSize, start, from.m_compressedSize, 0, callback);
    });
}

bool CZipArchive::WriteCopiedEntry(const CZipFileHeader& facts, const std::string& storedName,
                                   const std::string& comment, const std::function<bool(std::uint64_t)>& data)
{
    std::optional<CZipFileHeader> entry = CopiedEntryHeader(facts, storedName, comment);
    if (!entry)
        return false;
    // Header, data and a descriptor: the room the entry takes.
    const std::uint64_t reserve = CZipFileHeader::kLocalSize + 2 * std::uint64_t{entry->m_fileName.GetSize()} +
                                  64 + entry->m_compressedSize + 24;
    m_centralDir.AddEntry(*entry, reserve);
    const std::uint64_t start = m_storage.GetWritePosition();
    // The local header's writing leaves the directory record only the fields it makes
    // itself; carried ones (the AES block) belong in the directory too.
    const std::vector<std::uint8_t> carried(entry->m_extraField.Span().begin(), entry->m_extraField.Span().end());
    try {
        WriteNewLocalHeader(*m_centralDir.m_pOpenedEntry);
        if (!carried.empty()) {
            CZipAutoBuffer& extra = m_centralDir.m_pOpenedEntry->m_extraField;
            std::vector<std::uint8_t> joined(extra.Span().begin(), extra.Span().end());
            joined.insert(joined.end(), carried.begin(), carried.end());
            if (joined.size() <= kMaxField)
                extra.Assign(joined.data(), static_cast<std::uint32_t>(joined.size()));
        }
        if (!data(start))
            return false;
        // Writes the descriptor when the flags call for one, and settles the local header.
        m_centralDir.CloseNewEntry();
    } catch (...) {
        DiscardNewEntry(start);
        throw;
    }
    return true;
}
