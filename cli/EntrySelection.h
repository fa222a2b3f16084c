#pragma once
// Which entries the ENTRY arguments of a command stand for. As unzip reads them: a stored
// name (every entry of that name), a folder (every entry below it, with or without the
// trailing '/') or a shell-style pattern ('*' also crosses '/': '*.txt' finds them at any
// depth).

#include "app/String.h"

#include <string>
#include <vector>

class CZipArchive;

struct EntrySelection {
    std::vector<String> names;          // each name once, in directory order
    std::vector<std::string> unmatched; // the arguments that matched no entry at all
};

// File entries only, unless withFolders (removing a folder takes its own entry too).
EntrySelection SelectEntries(CZipArchive& zip, const std::vector<std::string>& arguments, bool withFolders = false);

// True when one of the -x patterns matches name, read as an ENTRY argument is: the name
// itself, a folder and everything below it, or a shell-style pattern.
bool IsExcluded(const std::vector<std::string>& patterns, const std::string& name);
