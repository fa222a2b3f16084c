#pragma once
// Whether the entries a directory lists share bytes. A directory whose entries point at the
// same data would have a few bytes inflated many times over, so an archive that lists such
// entries is not used as it stands. Pure over offsets and sizes, so that the self-extractor,
// which reads through another library, applies the same rule.

#include <cstdint>
#include <span>
#include <string>

namespace keldor {

// The fixed part of a local header; the extent counted starts with it.
inline constexpr std::uint64_t kLocalFixedSize = 30;

struct EntryExtent {
    std::uint64_t localHeaderOffset = 0; // as the directory records it
    std::uint64_t compressedSize = 0;
};

// Why these entries (in directory order) cannot all be sound: "entries 2 and 5 overlap", or
// "entry 7 runs into the central directory" at dirOffset. Empty when none overlaps. The
// extent counted is a lower bound (header and data, no name or descriptor), so a sound
// archive never fails this.
std::string EntryExtentFault(std::span<const EntryExtent> entries, std::uint64_t dirOffset);

} // namespace keldor
