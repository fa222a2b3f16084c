#pragma once
// Entries of a repaired archive keep what the damaged archive said about them: modification
// time, attributes (with the system that made them, so Unix permissions stay readable), the
// entry comment, and folder entries, empty folders included. A salvaged entry's comment says
// that it was salvaged and how much of it came back, so it can be told from an intact one.

#include "engine/zip/ZipArchive.h"
#include "operations/OperationReport.h"

#include <string>
#include <string_view>

// The entry's comment as stored.
std::string EntryComment(const CZipFileHeader& header);

// "salvaged, 1234 of 5678 bytes" (bytes that came back; gaps are not among them), with what
// deep recovery brought back when it ran ("(deep recovery: 600 of them after the damage; 4444
// bytes lost, 4444 of them written as placeholder bytes)"), followed by the entry's own
// comment when it had one.
std::string SalvageComment(const DamagedEntry& figures, std::string_view original);

// Adds the file at cachePath to target under storedName, dated and marked as source says,
// with comment. Empty when it was added; else why not (the file cannot be read, the target
// takes no new entry, the callback stopped the add). When the add stops or the target
// raises, the half-written entry is left to the caller to drop.
std::string AddWithSourceFacts(CZipArchive& target, const CZipFileHeader& source, const std::string& storedName,
                               const std::string& cachePath, const std::string& comment,
                               const ZipProgressCallback& callback);

// The same for the file open as fd (read from where it stands), which may have no name.
std::string AddWithSourceFacts(CZipArchive& target, const CZipFileHeader& source, const std::string& storedName,
                               int fd, const std::string& comment, const ZipProgressCallback& callback);

// Adds the folder entry storedName (a trailing '/' is added when missing) as source says.
bool AddFolderWithSourceFacts(CZipArchive& target, const CZipFileHeader& source, const std::string& storedName);
