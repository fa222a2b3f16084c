#pragma once
// Where a stream that decodes to its end with the wrong CRC may have gone wrong: damage that
// inflate decodes through without an error (a few flipped bits). The whole output as inflate
// gives it, and the places to try picking decoding up again, each with its output offset and
// the block holding it.

#include "engine/deflate/StopCheck.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldor::recovery {

// How far from the point where such damage shows the output is still trusted before it, and
// decoding picks up after it.
inline constexpr std::size_t kSilentMargin = 512;

struct SilentPoint {
    std::size_t shows = 0;         // the output offset where the damage shows
    std::uint64_t blockBit = 0;    // the header of the block that holds it
    std::uint64_t blockOutput = 0; // the output offset where that block starts
    std::uint64_t blockEndBit = 0; // the bit just past that block
};

struct SilentDamageFound {
    std::vector<std::uint8_t> output;
    std::vector<SilentPoint> points;
};

// Nothing when the stream does not decode to its end cleanly, its output is too large to
// look at, its CRC is right, no place stands out, or the stop request said yes.
std::optional<SilentDamageFound> FindSilentDamagePoints(std::span<const std::uint8_t> data, std::uint32_t expectedCrc,
                                                        StopCheck& stop);

} // namespace keldor::recovery
