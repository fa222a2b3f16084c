#pragma once
// The check of one file a scan found: whether it holds a ZIP archive at all, and if so what
// `keldor-cli test` would say of it. The file is only ever opened for reading.

#include <optional>
#include <string>
#include <vector>

enum class ScanVerdict { Good, Damaged, Unreadable, NotChecked };

struct ScanUnchecked {
    std::string name;
    std::string reason; // "password missing", "wrong password", the method the engine lacks
};

struct ScanResult {
    std::string path;
    ScanVerdict verdict = ScanVerdict::Good;
    int entries = 0;                       // file entries (folders are not tested)
    bool directoryRebuilt = false;         // the entry list came from the local headers
    std::string reason;                    // why it could not be opened, or why the directory was not used
    std::vector<std::string> corrupt;      // entries whose data is damaged, in archive order
    std::vector<ScanUnchecked> unchecked;  // entries not read: not damage
};

// True when the file holds a ZIP archive by its content: a local header (or an empty
// archive's end record) at the start, or an end record near the end whose comment fits
// inside the file, as in a self-extractor. False for anything else and for a file that
// cannot be read; `error` then holds the reason for the latter.
bool LooksLikeZip(const std::string& path, std::string& error);

// Tests every file entry of the archive at path. stop is asked between entries and during a
// long one; a result broken off by it is nothing (it would say nothing about the archive).
std::optional<ScanResult> CheckArchive(const std::string& path, const std::optional<std::string>& password,
                                       bool (*stop)());
