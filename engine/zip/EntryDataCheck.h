#pragma once
// Whether the bytes at a position are an entry's data as its header states it: stored data
// whose CRC matches, or a deflate stream that ends exactly where the stated compressed size
// does and gives the stated size and CRC. What lies behind them does not matter. Read
// failures of the file raise.

#include "engine/zip/ZipFileHeader.h"

#include <cstdint>

class CZipBigFile;

namespace keldor {

// dataStart is absolute; h's method, sizes and CRC are what is checked.
bool DataChecksOut(CZipBigFile& file, std::uint64_t dataStart, const CZipFileHeader& h);

} // namespace keldor
