#pragma once
// Turns the file that volumes have been appended to into a single-volume archive once its
// end record has arrived: the disk fields become 0 and every directory entry points at the
// local header it belongs to in the joined file. Sets with ZIP64 records are joined too: the
// ZIP64 end record (its extensible data kept) and its locator are rewritten, and an entry
// whose new offset passes what a 32-bit field holds gets it in a ZIP64 extra block, so the
// directory and the records behind it are written anew from where the directory starts.
// Reads and writes go through the file; failures of the file raise keldor::FileError.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CZipBigFile;

// Positions of every local header signature in the file, in file order.
std::vector<std::uint64_t> CollectLocalHeaders(CZipBigFile& file);

struct JoinOutcome {
    bool finished = false;          // the end record was found and the directory fixed
    bool incomplete = false;        // the fix-up had to stop early: the file is damaged
    std::uint64_t directoryOffset = 0; // where the joined directory starts
    int entriesFixed = 0;
};

// One whole directory entry (fixed part, name, extra field, comment) as it must read in the
// joined file: on disk 0, its local header at localAt. Classic fields are rewritten in place
// where they can hold the values; an offset that needs 64 bits, or one the ZIP64 extra block
// holds already, goes into that block (a disk number it holds becomes 0). The block is
// rewritten in place when it keeps its length, else replaced by one at the end of the extra
// field, so the entry grows. Nothing when the block lacks a field the saturated classic ones
// say it holds, or the extra field would outgrow its 16-bit length.
std::optional<std::vector<std::uint8_t>> RelocateDirectoryEntry(std::span<const std::uint8_t> entry,
                                                                std::uint64_t localAt);

// Finished only by the set's own end record: one whose comment reaches exactly to the end
// of the file, whose disk numbers fit the volumes appended (it is on the last one, or says
// disk 0 for a plain byte split) and whose directory lies where it says, right up to the
// records behind it. Any other end record signature (an archive stored in a volume, a
// comment holding one) leaves the file as it is: more volumes are needed.
// lastVolumeLength: the length of the volume file appended last, marker included.
// volumeStarts: for each volume appended, in order, the position in the file its own offsets
// count from (where it starts, less a marker that was left out); an entry's local header is
// looked for there first. Without them, or where a header is not found there (volumes given
// out of order), the headers are matched up in file order.
JoinOutcome FinishJoinedArchive(CZipBigFile& file, std::uint64_t lastVolumeLength,
                                std::span<const std::uint64_t> volumeStarts = {});

// The disk fields of an end record: which volume holds it and which the directory starts on.
struct EndRecordDisks {
    std::uint32_t thisDisk = 0;
    std::uint32_t directoryDisk = 0;
};

// The disk fields of the file's end record, taken from its ZIP64 end record where the classic
// ones are saturated; nothing when it has none.
std::optional<EndRecordDisks> ReadEndRecordDisks(CZipBigFile& file);

// Whether the volume files, in the order given, are one complete split archive: as many as
// the end record of the last one counts, numbered .z01, .z02, ... in that order, and every
// entry of a directory held in the last volume starting with a local header where it says.
// Empty when they are; otherwise a sentence saying what is wrong. Only reads the files.
std::string CheckVolumeSet(const std::vector<std::string>& paths);
