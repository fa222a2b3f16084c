#pragma once
// Entry names made safe to join below the destination folder.

#include <string>

namespace spindrel {

// Removes a drive prefix ("x:"), then every leading "\\" or "/", then everything up to and
// including the last ".." component, so that no name can leave the destination. Separators
// come back as "/". The result may be empty (the name was all prefix); such an entry has no
// file to write.
std::string MakeRelativeName(const std::string& stored);

} // namespace spindrel
