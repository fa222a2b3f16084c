#pragma once
// The compression methods of the ZIP format by number and name. Free of every other part of
// the engine, so that the self-extractor says the same as Keldor of an entry it cannot read.

#include <cstdint>
#include <string>

namespace keldor {

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kMethodAes = 99;

// The method's usual name ("Deflate64", "LZMA"); "unknown" for a number no writer uses.
std::string MethodName(std::uint16_t method);

// True for a method number some writer uses (whether or not it can be decoded here).
bool IsKnownMethod(std::uint16_t method);

// Empty for stored and deflated data; otherwise "compression method 14 (LZMA) is not
// supported".
std::string UnsupportedMethodReason(std::uint16_t method);

} // namespace keldor
