#pragma once
// Replacing a file so that a crash at any moment leaves either the old file or the new one
// under its name, never half of one: the new content goes to a temporary file in the same
// folder (same file system), is flushed to disk, and is renamed over the old name.

#include <string>

namespace keldor {

// Creates a new, empty file in path's folder, named after it with a random ending (mode 0666
// before the umask, never through a link). Returns its path; empty (errno set) on failure.
std::string CreateFileBeside(const std::string& path);

// Flushes temp to disk and renames it to path, then flushes the folder so that the rename
// itself survives a crash. False (errno set) when any step fails; temp is then left as it is.
bool MoveIntoPlace(const std::string& temp, const std::string& path);

} // namespace keldor
