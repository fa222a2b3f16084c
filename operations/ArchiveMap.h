#pragma once
// A map of the archive file as a run left it: its bytes from the first to the last, cut into
// segments (each entry, the bytes no entry claims, the directory), each with the state the
// run found. The report dialog paints it, keldor-cli writes it as an image.

#include "app/String.h"

#include <cstdint>
#include <vector>

class CZipArchive;
struct ReportData;

enum class MapKind {
    Intact,           // tested (or repaired) whole
    Corrupt,          // failed its test; a test does not say how much of it comes back
    Salvaged,         // damaged, written as far as it could be read (recovered of size)
    Lost,             // damaged, nothing of it written
    NotChecked,       // could not be checked: a method, encryption or password
    NotTested,        // outside the entries the run was asked for
    Unlisted,         // bytes no listed entry claims: junk, a stub, an older copy
    Directory,        // the central directory and end records
    DamagedDirectory, // where a directory that could not be used is (empty: none was found)
};

struct MapSegment {
    std::uint64_t start = 0; // first byte in the archive file
    std::uint64_t end = 0;   // one past the last
    MapKind kind = MapKind::Intact;
    String name;                 // entries only
    std::uint64_t size = 0;      // entries: what the entry holds, as its header says
    std::uint64_t recovered = 0; // entries: of size, the bytes that came back
    bool cutShort = false;       // the archive ends inside the entry's data
};

struct ArchiveMap {
    std::uint64_t fileLength = 0;
    std::vector<MapSegment> segments; // in file order, not overlapping, covering the file

    bool IsEmpty() const { return segments.empty(); }
    // The segment holding byte offset; nullptr past the end.
    const MapSegment* At(std::uint64_t offset) const;
};

// Where one listed entry lies in the file, header to the end of its data (or descriptor).
struct EntryPlace {
    String name;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t size = 0;
    bool folder = false; // nothing to test: never left out of a run
};

// The parts of the file the map is drawn from, read from the archive.
struct ArchiveLayout {
    std::uint64_t fileLength = 0;
    std::vector<EntryPlace> entries; // in list order
    // The directory (with the end records) as read; with directoryDamaged, where a directory
    // would be: the bytes after the last entry.
    std::uint64_t directoryStart = 0;
    std::uint64_t directoryEnd = 0;
    bool directoryDamaged = false;
};

// Reads the places of zip's entries from its file (each local header once; the archive is
// opened for reading only and not changed). Empty when the file cannot be read, and for a
// split archive, whose offsets count within its volumes.
ArchiveLayout ReadArchiveLayout(const CZipArchive& zip);

// The map of the layout with the states report gives its entries. covered: the entries the
// run was asked for; nullptr for every one.
ArchiveMap BuildArchiveMap(const ArchiveLayout& layout, const ReportData& report,
                           const std::vector<String>* covered = nullptr);

// A segment's state in a few words ("intact", "salvaged in part"...), and its legend label.
const char* MapKindLabel(MapKind kind);

// The tooltip of a segment: the name, the byte offsets, and the bytes recovered. Lines end
// in "\n".
String DescribeSegment(const MapSegment& segment);
