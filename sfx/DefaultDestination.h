#pragma once
// The folder a self-extractor offers when its trailer names none.

#include <string>

namespace spindrel {

// The running file's path without the extension of its own name ("/dl/photos.run" gives
// "/dl/photos"). Only the last component is looked at, so a "." in a folder name is never
// cut; a name without an extension (or one that is all extension, ".hidden") gets "-files"
// appended instead, because the path itself is taken by the running file.
std::string DefaultDestination(const std::string& selfPath);

} // namespace spindrel
