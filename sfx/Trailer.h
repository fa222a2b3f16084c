#pragma once
// The extraction options appended after a self-extractor's archive:
//
//   kind (1 byte)  0 = a destination path follows; anything else = the default destination
//   L1 (u32 LE), L1 bytes of destination path        only when kind is 0
//   L2 (u32 LE), L2 bytes of the name to open afterwards ("<none>" or empty = nothing)
//   offset (u32 LE) of the kind byte from the file's start: the file's last 4 bytes
//
// Reading never fails outright: a trailer that cannot be read gives the default destination
// and nothing to open, so even a damaged container shows a usable dialog.

#include <cstdint>
#include <string>

namespace spindrel {

// L1 and L2 above this are not a trailer Keldor writes; the trailer is taken as absent.
inline constexpr std::uint32_t kMaxTrailerText = 255;
// The reader positions the file with a signed 32-bit offset.
inline constexpr std::uint32_t kMaxTrailerOffset = 0x7FFFFFFFu;
inline constexpr const char* kNoFileName = "<none>";

struct TrailerOptions {
    std::string destination; // empty only when the file could not be opened
    std::string openAfter;   // empty: nothing to open
};

// Reads the trailer of the file at path; selfPath names the running file for the default
// destination (the two differ only in tests).
TrailerOptions ReadTrailer(const std::string& path, const std::string& selfPath);

} // namespace spindrel
