#pragma once
// One entry's header: what the central directory (or a local header found by the rebuild
// walk) says about it. In memory the name is UTF-8 with '/' separators once converted.

#include "engine/zip/ZipAutoBuffer.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class CZipStorage;
namespace keldor {
class LeWriter;
}

class CZipFileHeader {
public:
    static constexpr std::uint32_t kLocalSignature = 0x04034b50;
    static constexpr std::uint32_t kCentralSignature = 0x02014b50;
    static constexpr std::uint32_t kEndSignature = 0x06054b50;
    static constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
    static constexpr std::uint32_t kLocalSize = 30;
    static constexpr std::uint32_t kCentralSize = 46;
    static constexpr std::uint16_t kFlagEncrypted = 0x0001;
    static constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
    static constexpr std::uint16_t kFlagUtf8 = 0x0800;
    static constexpr std::uint32_t kAttrDirectory = 0x10;
    static constexpr std::uint32_t kAttrArchive = 0x20;
    // The deflate option bits (1 and 2) of the general purpose flags, as Info-ZIP's zip sets
    // them: maximum for 8 and 9, fast for 2, super fast for 1, normal otherwise.
    static constexpr std::uint16_t DeflateOptionFlags(int level)
    {
        return level >= 8 ? 2 : level == 2 ? 4 : level == 1 ? 6 : 0;
    }

    // Reads the 46-byte central record through the storage, then (only for the right
    // signature) the name, extra field and comment. False for a wrong signature. A record
    // whose variable parts run past the end of the file raises the bad-archive error.
    // Saturated sizes, offset and disk take their values from the ZIP64 extra block, which
    // then leaves the extra field (writing makes it anew from the values).
    bool ReadCentralHeader(CZipStorage& storage);
    // Writes the central record as one piece; returns the bytes written. Exactly the fields
    // that do not fit go to a ZIP64 extra block in front of the other extra data.
    std::uint32_t WriteCentralHeader(CZipStorage& storage);
    // The same record appended to out; raises through storage when it cannot be written.
    void AppendCentralHeader(keldor::LeWriter& out, const CZipStorage& storage) const;
    // Reads the 30-byte local record; false for a wrong signature. Skips the name by the
    // length of this header's name (normally the central one), leaving the file at the
    // local extra field, whose length goes to extraLength.
    bool ReadLocalHeader(CZipStorage& storage, std::uint16_t& extraLength);
    // Writes the local record, drops the extra field (it goes only into the local header)
    // and records where the record landed. With m_localZip64 the sizes read 0xFFFFFFFF and a
    // ZIP64 block with both sizes opens the extra field.
    void WriteLocalHeader(CZipStorage& storage);
    // Takes the sizes a local header states: from its ZIP64 block when a size is saturated.
    // Sets m_localZip64 when the local extra field holds such a block.
    void ApplyLocalZip64(std::span<const std::uint8_t> localExtra);
    // Resets the header for a new entry; false when a variable field is too long.
    bool PrepareForWrite(bool spanned, bool encrypted);

    std::uint32_t GetCentralSize() const;
    std::time_t GetModTime() const; // std::invalid_argument for a date mktime cannot take
    void SetModTime(std::time_t t); // also keeps t whole in m_modTimeUtc
    std::string GetName() const;        // up to an embedded zero byte
    void SetName(std::string_view name); // stops at an embedded zero byte
    bool IsEncrypted() const { return (m_flags & kFlagEncrypted) != 0; }
    bool HasDataDescriptor() const { return (m_flags & kFlagDataDescriptor) != 0; }
    bool IsDirectoryByAttributes() const { return (m_externalAttributes & kAttrDirectory) != 0; }
    // A folder: the name ends in a separator ('/' or '\\' as stored) or the attributes say
    // so. Everything else is a file, empty or not.
    bool IsDirectory() const;

    // Name code page: toOem=false turns the stored bytes into UTF-8 (bit 11 -> as is; valid
    // UTF-8 -> as is; otherwise CP437). toOem=true prepares for storing: an ASCII name is
    // kept, anything else stays UTF-8 and gets flag bit 11.
    void ConvertCharset(bool toOem);
    // toNative=true: both '/' and '\' become '/'. toNative=false: names already use '/',
    // which is what archives store, so nothing changes.
    void ConvertSlashes(bool toNative);

    std::array<std::uint8_t, 4> m_signature{};
    std::uint16_t m_versionMadeBy = 0;
    std::uint16_t m_versionNeeded = 0;
    std::uint16_t m_flags = 0;
    std::uint16_t m_method = 8;
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    std::uint32_t m_crc32 = 0;
    std::uint64_t m_compressedSize = 0;
    std::uint64_t m_uncompressedSize = 0;
    std::uint16_t m_diskStart = 0;
    std::uint16_t m_internalAttributes = 0;
    std::uint32_t m_externalAttributes = kAttrArchive;
    std::uint64_t m_localHeaderOffset = 0;
    CZipAutoBuffer m_extraField;
    CZipAutoBuffer m_fileName;
    CZipAutoBuffer m_comment;
    // The local header carries a ZIP64 extra block: its data descriptor, if any, holds
    // 64-bit sizes, and the sizes to fill in after the data go into that block.
    bool m_localZip64 = false;
    // The modification time to the second, in UTC, when it is known exactly (a new entry
    // from a disk file): new entries carry it in an extended timestamp.
    std::optional<std::time_t> m_modTimeUtc;
    // An entry read from the archive keeps its name's bytes and its flags as they are
    // stored: its central record is written again with them, so that it still agrees with
    // the local header that stays as it is (the name in memory may be converted, and
    // readers compare name and UTF-8 flag). Cleared when the entry gets a name of its own.
    bool m_nameAsRead = false;
    CZipAutoBuffer m_storedName;
    // Keeps the stored name and flags of an entry just read, before its name is converted.
    void RememberStoredName()
    {
        m_storedName = m_fileName;
        m_nameAsRead = true;
    }
};

// The facts that say which data an entry is: two headers with the same facts describe the
// same bytes, so what was decoded for one serves the other.
struct EntryDataFacts {
    std::uint64_t offset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;

    static EntryDataFacts Of(const CZipFileHeader& h)
    {
        return {h.m_localHeaderOffset, h.m_compressedSize, h.m_uncompressedSize, h.m_crc32, h.m_method, h.m_flags};
    }
    bool operator==(const EntryDataFacts&) const = default;
};
