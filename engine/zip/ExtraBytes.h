#pragma once
// An entry whose stored bytes are longer than its directory record says: the next local
// header (or the directory) begins N bytes later than the entry's stated end, because N
// bytes were inserted into its data (a sector of junk) or repeated (a download resumed too
// early). Taking the right N bytes out gives the data back whole. The places tried are few
// and the cost bounded: where N bytes equal the N that follow them, and sector boundaries in
// front of the point where decoding fails; a removal counts only when the entry then decodes
// to its end, its size and its CRC. Stored and deflated entries that are not encrypted.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class CZipArchive;

namespace keldor {

struct ExtraBytesFix {
    std::uint64_t position = 0; // of the first byte taken out, in the file
    std::uint64_t length = 0;
};

// The bytes between the entry's stated end and whatever follows it, when there are any and
// the entry is one this can help. Read failures of the file raise.
std::optional<std::uint64_t> ExtraBytesOf(CZipArchive& zip, std::uint32_t index);

// Searches for the bytes to take out; when found, the entry's data decoded without them goes
// to sink (false from sink stops) and the fix is returned. Nothing when no removal makes the
// entry whole within the bounds.
std::optional<ExtraBytesFix> DecodeWithoutExtraBytes(CZipArchive& zip, std::uint32_t index,
                                                     const std::function<bool(std::span<const std::uint8_t>)>& sink);

} // namespace keldor
