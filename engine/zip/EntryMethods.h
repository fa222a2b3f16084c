#pragma once
// What the engine can decode: the compression methods and encryptions of the ZIP format by
// name, and why an entry's data cannot be decoded here. An entry the engine cannot decode is
// not damaged: it is reported as not checked and kept as it is stored.

#include "engine/zip/MethodNames.h"
#include "engine/zip/ZipFileHeader.h"

#include <cstdint>
#include <string>

namespace keldor {

// General-purpose flag bit 6: PKWARE's strong encryption.
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;

// Empty when the engine can test and extract the entry; otherwise why not, as a report says
// it: "compression method 98 (PPMd) is not supported", "encryption AES-256 (WinZip AE-2) is
// not supported".
std::string UndecodableReason(const CZipFileHeader& header);

} // namespace keldor
