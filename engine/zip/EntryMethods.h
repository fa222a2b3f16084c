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
// it: "compression method 98 (PPMd) is not supported", "encryption AES (WinZip) without its
// AES extra field is not supported".
std::string UndecodableReason(const CZipFileHeader& header);

// The method the entry's data was compressed with: under WinZip AES (method 99) the one its
// 0x9901 field names, 99 itself when the field is missing.
std::uint16_t DataMethod(const CZipFileHeader& header);

// "AES-256 (WinZip AE-2)", "ZipCrypto" (the traditional cipher), "PKWARE strong encryption";
// empty for an entry that is not encrypted.
std::string EncryptionName(const CZipFileHeader& header);

// A WinZip AES entry whose field says AE-2: its CRC is 0 and only the authentication code
// stands for the data.
bool IsAesWithoutCrc(const CZipFileHeader& header);

} // namespace keldor
