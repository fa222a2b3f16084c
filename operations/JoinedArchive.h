#pragma once
// Turns the file that volumes have been appended to into a single-volume archive once its
// end record has arrived: the disk fields become 0 and every directory entry points at the
// local header it belongs to in the joined file. Reads and writes go through the file;
// failures of the file raise keldor::FileError.

#include <cstdint>
#include <optional>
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
