#pragma once
// Reads a whole small regular file: settings keys, link files. Anything that is not a
// regular file, or is larger than the limit, reads as nothing, so a FIFO or a device put
// in its place can neither hang nor flood the caller.

#include <optional>
#include <string>
#include <sys/types.h>

namespace keldor {

std::optional<std::string> ReadSmallFile(const std::string& path, off_t limit);

} // namespace keldor
