#pragma once
// Finding the end of central directory record. It starts at most its 22 bytes and a
// 65,535-byte comment before the archive's end, so only that stretch is searched, back from
// the end, for its signature. Any four bytes may hold the signature by chance (inside the
// comment, in bytes appended after the record, in stored data), so every signature with room
// for the whole record is offered with what shows whether it is the record: whether its
// comment length reaches exactly to the end, and whether a ZIP64 locator stands in front.
// Nothing is read beyond the bytes given; no length field moves a read.

#include "engine/zip/Zip64Records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class CZipBigFile;

namespace keldor {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxEndComment = 0xFFFF;
// How far before the archive's end the record can start.
constexpr std::size_t kEndRecordReach = kEndRecordSize + kMaxEndComment;
// What a search reads: the reach and, in front of it, room for a ZIP64 locator.
constexpr std::size_t kEndSearchBytes = kEndRecordReach + kZip64LocatorSize;

struct EndRecordFields {
    std::uint16_t thisDisk = 0;
    std::uint16_t dirDisk = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t entriesTotal = 0;
    std::uint32_t dirSize = 0;
    std::uint32_t dirOffset = 0;
    std::uint16_t commentLength = 0;
};

// The fields of the 22 bytes of a record; nothing for a wrong signature. Raises
// RecordBoundsError when fewer than 22 bytes are given.
std::optional<EndRecordFields> ParseEndRecord(std::span<const std::uint8_t> record);

// One signature with room for the whole record before the end of the search.
struct EndRecordMatch {
    std::uint64_t position = 0; // of the signature, in the file
    EndRecordFields fields;
    // Bytes between the record's fixed part and the end of the search.
    std::uint64_t after = 0;
    // The comment ends exactly where the archive does: what the record of a sound archive shows.
    bool CommentReachesEnd() const { return after == fields.commentLength; }
    // The comment length runs past the end: the archive was cut inside its comment, or this
    // is no record.
    bool CommentCut() const { return after < fields.commentLength; }
    // Bytes behind the comment up to the end (appended after the archive); 0 when it is cut.
    std::uint64_t Trailing() const { return CommentCut() ? 0 : after - fields.commentLength; }
    // The 20 bytes right in front parse as a ZIP64 locator.
    std::optional<Zip64Locator> zip64Locator;
};

// Every signature in the last kEndRecordReach bytes of tail that has room for the whole
// record, nearest the end first. tail holds the bytes that end where the archive does
// (kEndSearchBytes of them, or the whole file when it is shorter); tailStart is the file
// position of its first byte. Bytes in front of the reach serve only as ZIP64 locators.
std::vector<EndRecordMatch> FindEndRecords(std::span<const std::uint8_t> tail, std::uint64_t tailStart);

// The archive's record among the matches: the one nearest the end whose comment reaches
// exactly to it; failing that (bytes appended after the archive, a comment cut off) the one
// nearest the end. A signature inside the comment of the true record loses to it.
std::optional<EndRecordMatch> PickEndRecord(std::span<const EndRecordMatch> matches);
std::optional<EndRecordMatch> LocateEndRecord(std::span<const std::uint8_t> tail, std::uint64_t tailStart);

// The same over a file whose archive ends at end (the file's length by default). A file
// that gives fewer bytes than it should has no record. Failures of the file itself raise.
std::vector<EndRecordMatch> FindEndRecords(CZipBigFile& file, std::optional<std::uint64_t> end = std::nullopt);
std::optional<EndRecordMatch> LocateEndRecord(CZipBigFile& file);

} // namespace keldor
