/*
 * Sorts the entries by local header offset, so that comparing each with its successor is enough to
 * find an overlap, and the last one with the directory's start. An entry at 0 with 100 compressed
 * bytes ends at 130: a successor at 130 passes, one at 129 overlaps.
 */
#include "engine/zip/EntryExtents.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace keldor {

std::string EntryExtentFault(std::span<const EntryExtent> entries, std::uint64_t dirOffset)
{
    // Indices are sorted instead of the entries, so that the message can name positions in the
    // directory.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
    });
    auto extentEnd = [&](std::size_t i) {
        const EntryExtent& e = entries[i];
        const std::uint64_t start = e.localHeaderOffset + kLocalFixedSize;
        // Saturates instead of wrapping: a size near 2^64 must not look small.
        return start < e.localHeaderOffset || e.compressedSize > UINT64_MAX - start ? UINT64_MAX
                                                                                      : start + e.compressedSize;
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (k + 1 < order.size()) {
            const std::size_t next = order[k + 1];
            if (extentEnd(i) > entries[next].localHeaderOffset)
                return "entries " + std::to_string(std::min(i, next)) + " and " + std::to_string(std::max(i, next)) +
                       " overlap";
        } else if (extentEnd(i) > dirOffset) {
            // Only the last entry needs this test: the earlier ones end no later than their
            // successor starts.
            return "entry " + std::to_string(i) + " runs into the central directory";
        }
    }
    return {};
}

} // namespace keldor
