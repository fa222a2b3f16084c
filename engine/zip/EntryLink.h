#pragma once
// Symbolic-link entries: made on Unix, with the link type in the mode that rides in the high
// half of the external attributes; the entry's data is the link's target. A link is restored
// only when its target, read from the link's own folder, stays below the destination, so that
// nothing reached through it lies outside.

#include <cstdint>
#include <string>
#include <string_view>

class CZipFileHeader;

namespace keldor {

// Targets longer than this are no path the system would take.
inline constexpr std::uint64_t kMaxLinkTarget = 4095;

bool IsLinkEntry(const CZipFileHeader& header);

// Why a link at relative (a '/'-separated path below the destination, as SafeEntryPath makes
// it) pointing at target is not restored, as a clause about the link ("its target ... is an
// absolute path"); empty when it may be. Besides an absolute target or
// one that climbs above the destination, a ".." after a name is refused: the name may be a
// link itself, whose parent is not the folder the name sits in.
std::string LinkRefusal(std::string_view relative, std::string_view target);

} // namespace keldor
