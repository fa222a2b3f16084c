#pragma once
// Turns the file that volumes have been appended to into a single-volume archive once its
// end record has arrived: the disk fields become 0 and every directory entry points at the
// local header it belongs to in the joined file. Reads and writes go through the file;
// failures of the file raise keldor::FileError.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CZipBigFile;

// Position of the end of central directory record: the last signature in the final 65557
// bytes that has room for the whole 22-byte record.
std::optional<std::uint64_t> FindEndRecord(CZipBigFile& file);

// Positions of every local header signature in the file, in file order.
std::vector<std::uint64_t> CollectLocalHeaders(CZipBigFile& file);

struct JoinOutcome {
    bool finished = false;          // the end record was found and the directory fixed
    bool incomplete = false;        // the fix-up had to stop early: the file is damaged
    std::uint32_t directoryOffset = 0; // the offset written into the end record
    int entriesFixed = 0;
};

// lastVolumeLength: the length of the volume file appended last, marker included.
JoinOutcome FinishJoinedArchive(CZipBigFile& file, std::uint64_t lastVolumeLength);

// The disk fields of an end record: which volume holds it and which the directory starts on.
struct EndRecordDisks {
    std::uint16_t thisDisk = 0;
    std::uint16_t directoryDisk = 0;
};

// The disk fields of the file's end record; nothing when it has none.
std::optional<EndRecordDisks> ReadEndRecordDisks(CZipBigFile& file);

// Whether the volume files, in the order given, are one complete split archive: as many as
// the end record of the last one counts, numbered .z01, .z02, ... in that order, and every
// entry of a directory held in the last volume starting with a local header where it says.
// Empty when they are; otherwise a sentence saying what is wrong. Only reads the files.
std::string CheckVolumeSet(const std::vector<std::string>& paths);
