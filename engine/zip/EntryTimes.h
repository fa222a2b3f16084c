#pragma once
// An entry's modification time. The DOS fields hold local time to two seconds, so an entry
// extracted in another time zone than it was made in would be hours off; the extended
// timestamp (0x5455, whole seconds) and NTFS (0x000a, 100 ns) extra fields hold UTC and are
// believed first. New entries carry an extended timestamp, as Info-ZIP's zip writes it.

#include "engine/zip/LittleEndian.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

class CZipFileHeader;

namespace keldor {

inline constexpr std::uint16_t kExtendedTimestampTag = 0x5455;
inline constexpr std::uint16_t kNtfsTimesTag = 0x000a;
inline constexpr std::uint16_t kOldUnixTag = 0x5855; // Info-ZIP's first Unix field: access, then modification

// The modification time an extra field states in UTC: the NTFS block's, which is the finer,
// else the extended timestamp's, else that of the old Unix field that older Info-ZIP and
// macOS write. Nothing when no block holds one.
std::optional<std::timespec> ExtraFieldModTime(std::span<const std::uint8_t> extra);

// The entry's modification time: from its extra field when that says, else its DOS time read
// in the local zone (std::invalid_argument for a date mktime cannot take).
std::timespec EntryModTime(const CZipFileHeader& header);

// Appends an extended timestamp block holding only the modification time, the same in the
// local and the central header. A time it cannot hold (before 1970, after 2106) adds nothing.
void AppendExtendedTimestamp(LeWriter& out, std::int64_t modified);

} // namespace keldor
