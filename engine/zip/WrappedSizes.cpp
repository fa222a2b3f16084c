/*
 * Tells whether sizes that differ from what the data gave are the true ones cut to 32 bits, and
 * puts the finding into words. MatchRunOn asks WrapsTo about each size, and WrappedSizesNote reads
 * its result.
 */
#include "engine/zip/WrappedSizes.h"

namespace keldor {

bool WrapsTo(std::uint64_t stated, std::uint64_t actual)
{
    // The comparison comes before the subtraction, which would wrap round for a smaller actual. A
    // stated 5 fits an actual 4294967301, but not 4294967300 or 5 itself.
    return stated < kSizeWrap && actual > stated && (actual - stated) % kSizeWrap == 0;
}

std::optional<WrappedSizes> MatchRunOn(const EntrySizes& stated, std::uint32_t statedCrc, const RunOnEnd& end)
{
    if (end.crc != statedCrc)
        return std::nullopt;
    const bool plainWraps = WrapsTo(stated.uncompressed, end.decoded);
    const bool packedWraps = WrapsTo(stated.compressed, end.consumed);
    if (!plainWraps && end.decoded != stated.uncompressed)
        return std::nullopt;
    if (!packedWraps && end.consumed != stated.compressed)
        return std::nullopt;
    // Both sizes are exactly as stated, so nothing was cut.
    if (!plainWraps && !packedWraps)
        return std::nullopt;
    return WrappedSizes{stated, {end.consumed, end.decoded}};
}

std::string WrappedSizesNote(const WrappedSizes& sizes)
{
    // The uncompressed size is the one users know; a stored entry's two are the same.
    const bool plain = sizes.actual.uncompressed != sizes.stated.uncompressed;
    const std::uint64_t stated = plain ? sizes.stated.uncompressed : sizes.stated.compressed;
    const std::uint64_t actual = plain ? sizes.actual.uncompressed : sizes.actual.compressed;
    return std::string("its ") + (plain ? "size" : "compressed size") + " is stated cut to 32 bits (" +
           std::to_string(stated) + " byte(s)), its data hold " + std::to_string(actual) +
           " byte(s) with the CRC it states, and that is the size taken";
}

} // namespace keldor
