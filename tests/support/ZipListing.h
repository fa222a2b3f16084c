#pragma once
// Opens an archive read-only with the engine and copies out what a caller would see.

#include "engine/zip/ZipFileHeader.h"

#include <string>
#include <vector>

namespace keldor::test {

struct Listing {
    bool damaged = false;
    std::uint64_t bytesBeforeZip = 0;
    std::vector<std::string> names;
    std::vector<CZipFileHeader> headers;
};

Listing ListArchive(const std::string& path);

} // namespace keldor::test
