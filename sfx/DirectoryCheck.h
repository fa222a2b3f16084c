#pragma once
// Keldor's rule that no two entries of an archive share bytes, applied to the directory
// minizip reads. minizip does not say where an entry's local header is, so the directory
// records it walks are read here once more, at the positions it reports, corrected by the
// bytes in front of the archive (the stub) exactly as minizip corrects them.

#include <cstdint>
#include <span>
#include <string>

namespace spindrel {

// Why the archive in the file at path must not be extracted as its directory stands
// ("entries 0 and 3 overlap", ...); empty when its entries are sound. directoryPositions are
// minizip's positions of the directory records, in directory order (the first is where the
// directory starts, as the end record states it).
std::string DirectoryFault(const std::string& path, std::span<const std::uint64_t> directoryPositions);

} // namespace spindrel
