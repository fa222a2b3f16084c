#pragma once
// The walk of a scan: every regular file below the folders it is given. Symbolic links met
// on the way are never followed (the folder they lead to is either below the walk already
// or outside what was asked for), no folder is entered twice, and the walk stays on the
// file system of the folder it started in. Nothing is opened but folders.

#include <cstdint>
#include <string>
#include <vector>

struct ScanTree {
    std::vector<std::string> files;   // sorted by path
    std::uint64_t folders = 0;        // folders read
    std::uint64_t unreadableFolders = 0;
    bool failed = false;              // an argument that does not exist or cannot be read
};

// Walks each of roots (a root that is a file is taken as it is). Every problem is said on
// stderr as it is met: a folder that cannot be read, a mount point not entered.
ScanTree WalkFolders(const std::vector<std::string>& roots);
