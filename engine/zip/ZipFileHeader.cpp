/*
 * Translates one archive entry's header between its little-endian records and the fields in
 * memory. Reading takes the fixed part first, then the variable fields, and last replaces
 * saturated sizes and offsets by the values of the ZIP64 extra block. Writing goes the other way:
 * it builds the whole record in memory, adding a ZIP64 block where needed, and hands it to the
 * storage in one call. For a new entry PrepareForWrite comes first, then WriteLocalHeader, which
 * records the position that the central record later states.
 */
#include "engine/zip/ZipFileHeader.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipException.h"
#include "engine/zip/ZipStorage.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using keldor::LeReader;
using keldor::LeWriter;

namespace {

std::uint32_t SignatureValue(const std::array<std::uint8_t, 4>& s)
{
    return keldor::LoadU32(s, 0);
}

// Reads exactly n bytes of a variable field straight from the current volume file. A short
// read keeps what arrived and raises: a partly read name must never be filled with bytes
// that were not in the file.
void ReadField(CZipStorage& storage, CZipAutoBuffer& field, std::uint16_t n)
{
    field.Resize(n);
    if (n == 0)
        return;
    const std::uint32_t got = storage.m_pFile->Read(field.GetBuffer(), n);
    if (got != n) {
        // The field is already n bytes long, so the bytes that arrived go through a second buffer
        // to get their true length.
        CZipAutoBuffer part;
        part.Assign(field.GetBuffer(), got);
        field = std::move(part);
        storage.RaiseError(CZipException::badZipFile);
    }
}

// The directory's extra field is held for every entry while the archive is open (and copied
// with the list by every thread that tests ahead), yet Keldor reads only a few blocks of it.
// A field may be 65,535 bytes, so a directory of large unknown blocks would cost memory in
// proportion to the file. The blocks read are kept while they are of a size such a block
// has; other blocks only while small, as a copied entry carries them over.
constexpr std::size_t kKeptKnownBlock = 1024;
// This limit is for all unknown blocks of a field together, each counted with its 4-byte tag and
// length.
constexpr std::size_t kKeptUnknownBytes = 256;

bool IsReadBlock(std::uint16_t tag)
{
    switch (tag) {
    case 0x0001: // ZIP64 sizes and offset
    case 0x000a: // NTFS times
    case 0x5455: // extended timestamp
    case 0x5855: // Info-ZIP's first Unix field
    case 0x6375: // Unicode comment
    case 0x7075: // Unicode path
    case 0x9901: // WinZip AES
        return true;
    default:
        return false;
    }
}

void KeepReadBlocks(CZipAutoBuffer& field)
{
    // A short field stays byte for byte as it was read, without a look at its blocks.
    if (field.GetSize() <= kKeptUnknownBytes)
        return;
    std::size_t unknown = 0;
    const std::vector<std::uint8_t> kept =
        keldor::KeptExtraBlocks(field.Span(), [&unknown](std::uint16_t tag, std::size_t size) {
            if (IsReadBlock(tag))
                return size <= kKeptKnownBlock;
            // unknown never exceeds the limit, so the subtraction cannot wrap. After a block of
            // 120 bytes (124 counted) 132 are left: one of 130 needs 134 and is dropped, while a
            // later one of 100 still fits.
            if (size + 4 > kKeptUnknownBytes - unknown)
                return false;
            unknown += size + 4;
            return true;
        });
    field.Assign(kept.data(), static_cast<std::uint32_t>(kept.size()));
}

} // namespace

bool CZipFileHeader::ReadCentralHeader(CZipStorage& storage)
{
    std::array<std::uint8_t, kCentralSize> raw{};
    storage.Read(raw.data(), kCentralSize, true);
    LeReader r(raw);
    r.Bytes(m_signature.data(), 4);
    m_versionMadeBy = r.U16();
    m_versionNeeded = r.U16();
    m_flags = r.U16();
    m_method = r.U16();
    m_dosTime = r.U16();
    m_dosDate = r.U16();
    m_crc32 = r.U32();
    m_compressedSize = r.U32();
    m_uncompressedSize = r.U32();
    const std::uint16_t nameLen = r.U16();
    const std::uint16_t extraLen = r.U16();
    const std::uint16_t commentLen = r.U16();
    m_diskStart = r.U16();
    m_internalAttributes = r.U16();
    m_externalAttributes = r.U32();
    m_localHeaderOffset = r.U32();
    // Without the signature the three lengths mean nothing, so no variable field is read; the
    // fixed fields have been overwritten by then.
    if (SignatureValue(m_signature) != kCentralSignature)
        return false;
    ReadField(storage, m_fileName, nameLen);
    ReadField(storage, m_extraField, extraLen);
    ReadField(storage, m_comment, commentLen);
    m_localZip64 = false;
    // The ZIP64 block holds its values without labels, so the saturated fields tell which ones to
    // expect. This must be noted before any of them is replaced.
    const keldor::Zip64Wanted wanted{m_uncompressedSize == keldor::kSaturated32,
                                     m_compressedSize == keldor::kSaturated32,
                                     m_localHeaderOffset == keldor::kSaturated32,
                                     m_diskStart == keldor::kSaturated16};
    KeepReadBlocks(m_extraField);
    if (!wanted.uncompressed && !wanted.compressed && !wanted.offset && !wanted.disk)
        return true;
    const auto block = keldor::FindExtraBlock(m_extraField.Span(), keldor::kZip64ExtraTag);
    if (!block)
        return true; // the saturated values stand, and the entry fails where they do not fit
    const keldor::Zip64Values v = keldor::ReadZip64Block(*block, wanted);
    // A value the block does not yield leaves the saturated one in place.
    m_uncompressedSize = v.uncompressed.value_or(m_uncompressedSize);
    m_compressedSize = v.compressed.value_or(m_compressedSize);
    m_localHeaderOffset = v.offset.value_or(m_localHeaderOffset);
    // ZIP64 has 32 bits for the disk number and this field 16, so a disk 70,000 becomes 65,535.
    if (v.disk)
        m_diskStart = static_cast<std::uint16_t>(std::min<std::uint32_t>(*v.disk, keldor::kSaturated16));
    // AppendCentralHeader copies the extra field unchanged when all values fit, so a block left in
    // it would be written beside fields that are not saturated.
    const std::vector<std::uint8_t> rest =
        keldor::WithoutExtraBlock(m_extraField.Span(), keldor::kZip64ExtraTag);
    m_extraField.Assign(rest.data(), static_cast<std::uint32_t>(rest.size()));
    return true;
}

void CZipFileHeader::ApplyLocalZip64(std::span<const std::uint8_t> localExtra)
{
    const auto block = keldor::FindExtraBlock(localExtra, keldor::kZip64ExtraTag);
    m_localZip64 = block.has_value();
    if (!block)
        return;
    // A local ZIP64 block holds both sizes, whichever of them is saturated; some writers
    // put in only the saturated one, which the block's length tells apart.
    const bool bothSaturated = m_uncompressedSize == keldor::kSaturated32 &&
                               m_compressedSize == keldor::kSaturated32;
    keldor::Zip64Wanted wanted{true, true, false, false};
    // Fewer than 16 bytes cannot hold both sizes. With only the compressed size saturated and a
    // block of 8 bytes, asking for both would take those bytes for the uncompressed size, which
    // comes first.
    if (block->size() < 16 && !bothSaturated) {
        wanted.uncompressed = m_uncompressedSize == keldor::kSaturated32;
        wanted.compressed = m_compressedSize == keldor::kSaturated32;
    }
    const keldor::Zip64Values v = keldor::ReadZip64Block(*block, wanted);
    // A size that fitted its 32-bit field stays as it is, even if the block states another.
    if (m_uncompressedSize == keldor::kSaturated32 && v.uncompressed)
        m_uncompressedSize = *v.uncompressed;
    if (m_compressedSize == keldor::kSaturated32 && v.compressed)
        m_compressedSize = *v.compressed;
}

namespace {

// Uses the same test that fills the ZIP64 block in AppendCentralHeader, so a field is saturated
// exactly when the block holds its value.
std::uint32_t Field32(std::uint64_t v)
{
    return keldor::NeedsZip64(v) ? keldor::kSaturated32 : static_cast<std::uint32_t>(v);
}

} // namespace

std::uint32_t CZipFileHeader::WriteCentralHeader(CZipStorage& storage)
{
    LeWriter w;
    AppendCentralHeader(w, storage);
    const auto size = static_cast<std::uint32_t>(w.Size());
    storage.Write(w.Data().data(), size, true);
    return size;
}

void CZipFileHeader::AppendCentralHeader(LeWriter& w, const CZipStorage& storage) const
{
    keldor::Zip64Values big;
    if (keldor::NeedsZip64(m_uncompressedSize))
        big.uncompressed = m_uncompressedSize;
    if (keldor::NeedsZip64(m_compressedSize))
        big.compressed = m_compressedSize;
    if (keldor::NeedsZip64(m_localHeaderOffset))
        big.offset = m_localHeaderOffset;
    const bool zip64 = big.uncompressed || big.compressed || big.offset;
    LeWriter extra;
    if (zip64) {
        keldor::AppendZip64Block(extra, big);
        // An older ZIP64 block is left out, or the record would hold two.
        const auto rest = keldor::WithoutExtraBlock(m_extraField.Span(), keldor::kZip64ExtraTag);
        extra.Bytes(rest.data(), rest.size());
        // The record states the length in 16 bits, and the new block may push a field that fitted
        // before over that limit.
        if (extra.Size() > 0xFFFF)
            storage.RaiseError(CZipException::tooLongFileName);
    } else {
        extra.Bytes(m_extraField.GetBuffer(), m_extraField.GetSize());
    }
    const CZipAutoBuffer& name = m_nameAsRead ? m_storedName : m_fileName;

    w.U32(kCentralSignature);
    w.U16(m_versionMadeBy);
    // An entry that already needs a higher version keeps it.
    w.U16(zip64 ? std::max(m_versionNeeded, keldor::kZip64Version) : m_versionNeeded);
    w.U16(m_flags);
    w.U16(m_method);
    w.U16(m_dosTime);
    w.U16(m_dosDate);
    w.U32(m_crc32);
    w.U32(Field32(m_compressedSize));
    w.U32(Field32(m_uncompressedSize));
    w.U16(static_cast<std::uint16_t>(name.GetSize()));
    w.U16(static_cast<std::uint16_t>(extra.Size()));
    w.U16(static_cast<std::uint16_t>(m_comment.GetSize()));
    w.U16(m_diskStart);
    w.U16(m_internalAttributes);
    w.U32(m_externalAttributes);
    w.U32(Field32(m_localHeaderOffset));
    w.Bytes(name.GetBuffer(), name.GetSize());
    w.Bytes(extra.Data().data(), extra.Size());
    w.Bytes(m_comment.GetBuffer(), m_comment.GetSize());
}

bool CZipFileHeader::ReadLocalHeader(CZipStorage& storage, std::uint16_t& extraLength)
{
    std::array<std::uint8_t, kLocalSize> raw{};
    storage.Read(raw.data(), kLocalSize, true);
    if (keldor::LoadU32(raw, 0) != kLocalSignature)
        return false;
    extraLength = keldor::LoadU16(raw, 28);
    // The name length in the local record is not consulted, so m_fileName must be as long as the
    // name stored there. A conversion that lengthens it would move the file position past the
    // start of the extra field.
    storage.m_pFile->Seek(m_fileName.GetSize(), CZipBigFile::current);
    return true;
}

void CZipFileHeader::WriteLocalHeader(CZipStorage& storage)
{
    LeWriter extra;
    // PrepareForWrite clears this flag, so it has to be set between that call and this one. The
    // raised version stays in the header and so reaches the central record too.
    if (m_localZip64) {
        m_versionNeeded = std::max(m_versionNeeded, keldor::kZip64Version);
        keldor::AppendZip64Block(extra, {m_uncompressedSize, m_compressedSize, {}, {}});
    }
    extra.Bytes(m_extraField.GetBuffer(), m_extraField.GetSize());
    if (extra.Size() > 0xFFFF)
        storage.RaiseError(CZipException::tooLongFileName);
    LeWriter w;
    w.U32(kLocalSignature);
    w.U16(m_versionNeeded);
    w.U16(m_flags);
    w.U16(m_method);
    w.U16(m_dosTime);
    w.U16(m_dosDate);
    w.U32(m_crc32);
    // Both fields are saturated even for small or still unknown sizes, since the block in front
    // always holds both.
    w.U32(m_localZip64 ? keldor::kSaturated32 : Field32(m_compressedSize));
    w.U32(m_localZip64 ? keldor::kSaturated32 : Field32(m_uncompressedSize));
    w.U16(static_cast<std::uint16_t>(m_fileName.GetSize()));
    w.U16(static_cast<std::uint16_t>(extra.Size()));
    w.Bytes(m_fileName.GetBuffer(), m_fileName.GetSize());
    w.Bytes(extra.Data().data(), extra.Size());
    const auto size = static_cast<std::uint32_t>(w.Size());
    storage.Write(w.Data().data(), size, true);
    m_extraField.Free();
    // Disk and offset are taken after the write, so they reflect a volume change made by it. A
    // record of 35 bytes that ends at 1,035 started at 1,000.
    m_diskStart = static_cast<std::uint16_t>(storage.m_iCurrentDisk);
    m_localHeaderOffset = storage.GetWritePosition() - size;
}

bool CZipFileHeader::PrepareForWrite(bool spanned, bool encrypted)
{
    keldor::StoreU32(m_signature, 0, kCentralSignature);
    m_internalAttributes = 0;
    m_crc32 = 0;
    m_compressedSize = 0;
    m_uncompressedSize = 0;
    m_versionMadeBy = 20;
    m_versionNeeded = 20;
    m_localZip64 = false;
    m_nameAsRead = false;
    m_storedName.Free();
    // New entries are either stored (0) or deflated (8); another method left from an earlier use
    // becomes deflate.
    if (m_method != 0 && m_method != 8)
        m_method = 8;
    // The UTF-8 flag is decided by the name, not by the method; keep it across the reset.
    const std::uint16_t utf8 = m_flags & kFlagUtf8;
    // Deflate starts with the maximum-compression bits whatever the level. A spanned, encrypted,
    // deflated entry without the UTF-8 flag ends with 2 + 8 + 1 = 11.
    m_flags = static_cast<std::uint16_t>((m_method == 8 ? 2 : 0) | utf8);
    if (spanned)
        m_flags |= kFlagDataDescriptor;
    if (encrypted) {
        // The 12-byte encryption header counts as part of the compressed data.
        m_compressedSize = 12;
        m_flags |= kFlagEncrypted | kFlagDataDescriptor;
    }
    return m_fileName.GetSize() <= 0xFFFF && m_extraField.GetSize() <= 0xFFFF &&
           m_comment.GetSize() <= 0xFFFF;
}

std::uint32_t CZipFileHeader::GetCentralSize() const
{
    return kCentralSize + m_fileName.GetSize() + m_extraField.GetSize() + m_comment.GetSize();
}

std::time_t CZipFileHeader::GetModTime() const
{
    // The time has 5 bits of two-second steps, 6 of minutes and 5 of hours: 0x6DAF is 13:45:30.
    // The date has 5 bits of day, 4 of month and 7 of years since 1980: 0x586F is 15 March 2024.
    std::tm tm{};
    tm.tm_sec = (m_dosTime & 31) * 2;
    tm.tm_min = (m_dosTime >> 5) & 63;
    tm.tm_hour = m_dosTime >> 11;
    tm.tm_mday = m_dosDate & 31;
    // A zero month or day does not fail, as mktime normalises it: date 0 comes out as 30 November
    // 1979.
    tm.tm_mon = ((m_dosDate >> 5) & 15) - 1;
    tm.tm_year = (m_dosDate >> 9) + 1980 - 1900;
    // DOS times are local and say nothing of daylight saving, so mktime has to work it out.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        throw std::invalid_argument("DOS date and time out of range");
    return t;
}

void CZipFileHeader::SetModTime(std::time_t t)
{
    m_modTimeUtc = t;
    std::tm tm{};
    localtime_r(&t, &tm);
    const int year = tm.tm_year + 1900;
    // Years before 1980 cannot be stored and become 1980, with month and day kept.
    const int yearBits = year > 1980 ? year - 1980 : 0;
    m_dosDate = static_cast<std::uint16_t>((yearBits << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Odd seconds are rounded down, so 31 is stored as 15 and read back as 30.
    m_dosTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::string CZipFileHeader::GetName() const
{
    // A stored name with a zero byte ends there, as the rebuild walk's names do.
    const std::string_view v = m_fileName.View();
    return std::string(v.substr(0, v.find('\0')));
}

bool CZipFileHeader::IsDirectory() const
{
    if (IsDirectoryByAttributes())
        return true;
    std::string_view v = m_fileName.View();
    // Cut at a zero byte as in GetName, so both judge the same name. The test for empty must come
    // before back().
    v = v.substr(0, v.find('\0'));
    return !v.empty() && (v.back() == '/' || v.back() == '\\');
}

void CZipFileHeader::SetName(std::string_view name)
{
    const auto zero = name.find('\0');
    if (zero != std::string_view::npos)
        name = name.substr(0, zero);
    // From here on the central record takes m_fileName again. The name passed in must not point
    // into m_storedName, which is released before the copy.
    m_nameAsRead = false;
    m_storedName.Free();
    m_fileName.Assign(name.data(), static_cast<std::uint32_t>(name.size()));
}

void CZipFileHeader::ConvertCharset(bool toOem)
{
    if (toOem) {
        // The flag is only ever set here, so an ASCII name keeps whatever flag it had.
        if (!keldor::IsAscii(m_fileName.View()))
            m_flags |= kFlagUtf8;
        return;
    }
    // The bytes are replaced only when neither the flag nor their form says UTF-8. A lone 0x81 is
    // not valid UTF-8, so it is read as CP437 and becomes the two bytes of "ü". The flags stay
    // unchanged.
    if ((m_flags & kFlagUtf8) || keldor::IsValidUtf8(m_fileName.View()))
        return;
    const std::string utf8 = keldor::Cp437ToUtf8(m_fileName.View());
    m_fileName.Assign(utf8.data(), static_cast<std::uint32_t>(utf8.size()));
}

void CZipFileHeader::ConvertSlashes(bool toNative)
{
    if (!toNative)
        return;
    // In UTF-8 this byte never occurs inside a longer character, so replacing single bytes cannot
    // break one, and the length stays the same.
    for (auto& b : m_fileName.Span())
        if (b == '\\')
            b = '/';
}
