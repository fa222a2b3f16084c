#pragma once
// What a file is before it is opened as an archive: whether it holds any ZIP record at all,
// whether it is one volume of a split set (which opened alone looks like a damaged
// archive) with the other volumes of the set that lie beside it, and whether a text-mode
// transfer changed its line ends. Only reads the file.

#include "engine/zip/TextModeTransfer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CZipBigFile;

// True when the file holds a ZIP record signature anywhere: a local header, a directory
// entry or an end record. A file with none is no archive at all, not a damaged one. The whole
// of a large file may be read: stop, when given, is asked between blocks, and true from it
// ends the search (with true: nothing is known against the file).
bool HoldsZipRecord(const std::string& path, const std::function<bool()>& stop = {});
// The same for a file open for reading, read from its start.
bool HoldsZipRecord(CZipBigFile& file, const std::function<bool()>& stop = {});

struct SplitVolumeFacts {
    bool last = false;      // the volume holding the end record (set.zip); else the first (set.z01)
    unsigned volumes = 0;   // how many the set has (known from the last volume only)
    // The set's volume files in order (set.z01, set.z02, ..., set.zip), as far as they lie
    // beside the one opened; missing names the ones that do not.
    std::vector<std::string> present;
    std::vector<std::string> missing;
};

// The facts when the file is a volume of a split set; nothing for anything else.
std::optional<SplitVolumeFacts> ProbeSplitVolume(const std::string& path);

// The archive at path with what a text-mode transfer did put back (see
// keldor::RestoreTextModeTransfer): an unnamed owner-only file in tempFolder, which goes when
// the descriptor is closed. Nothing for any other file, and when the file cannot be read (the
// open says why).
// stop, when given, is asked before each read (a stopped read ends the look with nothing).
keldor::TextModeRestoration UndoTextModeTransfer(const std::string& path, const std::string& tempFolder,
                                                 const std::function<bool()>& stop = {});

// The name this process opens such an unnamed file by.
std::string DescriptorPath(const keldor::UniqueFd& fd);
