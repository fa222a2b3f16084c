#pragma once
// The archive's entry list, the end-record fields and the sorted name index. Reading
// locates the end record and reads the central directory; when anything about that fails
// the list is rebuilt by walking the local headers and the archive is marked damaged.
//
// Where the members live: this file's .cpp holds reading, the directory checks, the name
// index, RemoveEntry, ReleaseAll and the directory writer used by close (Write,
// BuildDirectory). The rebuild walk has ZipRebuildWalk.cpp. OpenEntry/CloseEntry belong with entry reading (ZipCentralDirRead.cpp);
// AddEntry/CloseNewEntry/TruncateOldDirectory and the live tail with entry writing (ZipCentralDirWrite.cpp).

#include "engine/zip/ZipAutoBuffer.h"
#include "engine/zip/ZipFileHeader.h"
#include "engine/zip/ZipFindFast.h"
#include "engine/zip/ZipHeaderList.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CZipBigFile;
class CZipStorage;

class CZipCentralDir {
public:
    // Entry numbers are 32-bit, and callers count entries in an int.
    static constexpr std::size_t kMaxEntries = 0x7FFFFFFF;
    static constexpr std::uint32_t kSearchBlock = 65535;

    CZipCentralDir() = default;
    CZipCentralDir(const CZipCentralDir&) = delete;
    CZipCentralDir& operator=(const CZipCentralDir&) = delete;

    void Reset();
    // Locate and read; on any failure rebuild from local headers. Raises only
    // keldor::RebuildError (the file holds no local header at all, or the forward search
    // itself failed).
    void Read();
    std::uint64_t LocateEndRecord();
    void ReadAllHeaders();
    void RebuildFromLocalHeaders();
    // Takes from's entry list, shared read only (CZipHeaderList), and what its end records
    // said, in place of reading them: for another object of the same archive, whose storage
    // is open on the same file. Reads nothing of from that reading entries changes.
    void ShareFrom(const CZipCentralDir& from);
    // Absolute position of the next local-header signature at or after start, or -1 (also
    // -1 when the list is empty).
    std::int64_t FindNextLocalHeader(std::uint64_t start);

    // Local entries whose header is whole and whose data (by the stated sizes, or by a data
    // descriptor) ends at or before limit, an absolute file position, in file order. Their
    // m_localHeaderOffset is the absolute position; names are converted like the walk's.
    // Candidates are not checked beyond their headers (ZipUnlistedEntries.cpp does that).
    std::vector<CZipFileHeader> LocalEntriesBefore(std::uint64_t limit);

    void BuildNameIndex();
    void InsertNameIndex(CZipFileHeader* header, std::uint32_t position);
    // Position in m_nameIndex, or -1.
    int SearchNameIndex(std::string_view name, bool caseSensitive) const;
    void RemoveEntry(std::uint32_t position);
    void ConvertAllNames();
    void ReleaseAll(bool all);

    // Entry reading (ZipCentralDirRead.cpp).
    void OpenEntry(std::uint32_t index);
    void CloseEntry();
    // Entry writing (ZipCentralDirWrite.cpp).
    // reserve: the bytes the entry may take in the file, header and data (room is made in
    // front of the directory readers find while it is written; more is made if it outgrows it).
    void AddEntry(const CZipFileHeader& header, std::uint64_t reserve = 0);
    void CloseNewEntry();
    void TruncateOldDirectory();
    // Directory writing at close (here). With a live tail the directory goes behind the
    // last entry and the file is cut behind it, in that order.
    void Write();
    // The central records of headers, then the end records (ZIP64 ones when a classic field
    // would overflow), for a directory starting at the absolute position at. keep: the end
    // record fields become those of this directory.
    std::vector<std::uint8_t> BuildDirectory(const std::vector<CZipFileHeader*>& headers, std::uint64_t at,
                                             bool keep);
    std::vector<CZipFileHeader*> Listed(std::size_t count) const;

    // Changing an archive that was read without ever leaving it unreadable to other tools:
    // before any new byte could touch its directory or push the end record out of the
    // readers' reach (they look for it in the last 64 KiB), a directory of the entries
    // complete so far is written further on, with room in front of it, and the new bytes go
    // into that room, from where the old directory began. Write then puts the final
    // directory behind the last entry and cuts the file there. Until then the file ends
    // with a whole directory (the "live tail") that lists at least every old entry.
    bool m_liveTail = false;
    std::uint64_t m_liveTailStart = 0; // where the live tail's directory starts (absolute)
    std::uint64_t m_dataEnd = 0;       // where the next new entry goes (absolute)
    std::uint64_t m_originalEnd = 0;   // the file's length when it was read
    std::vector<std::uint8_t> m_originalTail; // its bytes from the old directory on, when kept
    std::size_t m_entriesAtStart = 0;
    bool m_listChanged = false;        // an entry was completed or removed since
    // Begins changing the archive: a live tail when it has a readable directory of its own
    // in one file, else the old directory is cut off (TruncateOldDirectory).
    void StartChanging();
    // Makes sure new bytes up to end (absolute) lie in front of the live tail, moving it
    // behind end + slack when they would not.
    void MakeRoom(std::uint64_t end, std::uint64_t slack);
    void EndLiveTail();

    std::size_t GetCount() const { return m_headers.size(); }
    // Bytes of the ZIP64 end record and locator in front of the end record, else 0.
    std::uint64_t Zip64TrailerSize() const { return m_zip64TrailerSize; }

    // Ordering of the name index: case-insensitive (ASCII letters) first, then by bytes, so
    // that names differing only in case sit next to each other and a case-insensitive
    // binary search over the index stays valid.
    static int CollateNames(std::string_view a, std::string_view b);
    static int CompareNoCase(std::string_view a, std::string_view b);

    bool m_bHeaderDamaged = false;
    std::array<std::uint8_t, 4> m_endSignature{};
    std::uint16_t m_thisDisk = 0;
    std::uint16_t m_diskWithDir = 0;
    std::uint64_t m_entriesOnDisk = 0;
    std::uint64_t m_entriesTotal = 0;
    std::uint64_t m_dirSize = 0;
    std::uint64_t m_dirOffset = 0;
    CZipAutoBuffer m_comment;
    bool m_bNameIndexEnabled = true;
    CZipFileHeader* m_pOpenedEntry = nullptr; // not owned
    // The opened entry's local header carries a ZIP64 block (so does its data descriptor).
    // Kept here, not in the header, which a shared list must not have written to.
    bool m_openedLocalZip64 = false;
    CZipStorage* m_pStorage = nullptr;        // not owned
    std::uint64_t m_uDirPosition = 0;
    std::uint64_t m_uBytesBeforeZip = 0;
    bool m_bDirOnDisk = false;
    CZipHeaderList m_headers;
    CZipAutoBuffer m_localExtraField;
    std::vector<CZipFindFast> m_nameIndex;
    bool m_bConvertNames = true;
    // Why the directory was not used (empty while it was): the first check that failed.
    std::string m_damageReason;

private:
    struct Descriptor {
        std::uint64_t dataEnd = 0; // where the entry's data ends (the descriptor starts)
        std::uint64_t next = 0;    // first byte after the descriptor
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
    };

    void DeleteHeaders();
    void ReadEndRecord();
    // Finds the ZIP64 end record through its locator in front of the end record and takes
    // from it every value the classic record leaves saturated; sets m_zip64TrailerSize.
    void ReadZip64Trailer();
    // Named consistency checks of the directory against the file (one-file archives);
    // each failure raises with a short reason.
    void CheckEndRecord() const;
    void CheckNotNested();
    void CheckEntries() const;
    std::optional<std::uint64_t> Probe(CZipBigFile& file);
    std::int64_t SearchSignature(CZipBigFile& file, std::uint64_t start);
    // zip64: the entry's local header has a ZIP64 block, so its descriptor holds 64-bit
    // sizes (a 32-bit one is still accepted, as some writers use it regardless).
    std::optional<Descriptor> FindDescriptor(CZipBigFile& file, std::uint64_t dataStart,
                                             std::uint64_t statedSize, bool zip64,
                                             std::uint64_t& scanBudget);
    // Reads the local header at pos (absolute) into header: fields, name, and the sizes its
    // ZIP64 block holds. Leaves the file at the entry's data. Nothing for a wrong signature
    // or a short read of the record or its name.
    struct LocalRecord {
        std::uint64_t dataStart = 0;
        std::uint16_t nameLength = 0; // as stored (the name in memory ends at a zero byte)
    };
    std::optional<LocalRecord> ReadLocalRecord(CZipBigFile& file, std::uint64_t pos,
                                               CZipFileHeader& header) const;

    // How the directory read fits the local headers (ZipDirectoryFit.cpp).
    enum class LocalFit { Agrees, NoHeader, OtherName, OtherData };
    // len: the file's length.
    LocalFit FitLocalHeader(CZipBigFile& file, std::uint64_t len, std::uint64_t pos,
                            const CZipFileHeader& central) const;
    struct DirectoryFit {
        std::size_t located = 0; // a local header agrees with the record
        std::size_t moved = 0;   // of those, not where the one count of bytes in front puts it
        std::size_t stale = 0;   // the record points at another entry's local header
        std::size_t unfit = 0;   // nothing agrees (damage, or a record of an older archive)
        std::size_t otherData = 0; // of those, a header of the name with other sizes or CRC
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents; // of the located entries
        std::size_t Bad() const { return stale + unfit; }
    };
    // Finds each entry's local header: where the directory's position puts it, else at its
    // recorded offset, else by the walk. apply: when entries moved (and no record is stale,
    // which leaves the directory to be rejected) offsets become file positions and the
    // archive is marked damaged.
    DirectoryFit FitEntries(bool apply);
    // End records in front of before (a file rewritten in place without being cut ends with
    // the old archive's directory), nearest first.
    std::vector<std::uint64_t> EarlierEndRecords(std::uint64_t before);
    // With records that fit no local header, an earlier directory that fits them better.
    void PreferFittingDirectory();
    void ForgetDirectory();
    DirectoryFit m_fit;

    std::uint64_t m_zip64TrailerSize = 0;
    void ConvertName(CZipFileHeader& header) const;
};
