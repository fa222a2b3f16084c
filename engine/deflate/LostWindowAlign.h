#pragma once
// Lines the window of a stream resumed inside a damaged block up with the output decoded
// before the damage. Between the two, the damage took some number n of output bytes; the
// window at the resume point is the clean output's tail followed by those n unknown bytes.
// Only n is unknown, and back-references tell it: with the right n, the bytes a copy brings
// from the clean output fit the bytes around it (the strings they form were seen in the clean
// output), with a wrong n they form strings never seen. A guess is taken only when it stands
// out clearly; else the whole window stays unknown.

#include "engine/deflate/DeflateResync.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldor::recovery {

// `before` is the output decoded before the damage (its end is the last byte before the
// lost stretch); `after` the resumed output. Returns n, the number of bytes lost in between,
// when one value in [lowest, highest] is clearly the right one.
std::optional<std::size_t> AlignLostWindow(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after,
                                           std::size_t lowest, std::size_t highest);

// Whether `lost` bytes between the two, a number told from elsewhere, give resumed text that
// fits the clean output.
bool LostWindowFits(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after, std::size_t lost);

// When a decoder that went astray gave bytes for the lost stretch (right up to the damage,
// wrong after it): how many of the first of them to keep, and how far the damage may start.
struct LostPrefix {
    std::size_t right = 0;        // the first bytes that fit as well as can be told
    std::size_t damageBefore = 0; // the damage starts no later than this, as far as can be told
};
LostPrefix TrustLostPrefix(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after, std::size_t lost,
                           std::span<const std::uint8_t> candidates);

// Guesses for the n lost bytes (in output order; -1 where no value stands out), from the
// places the resumed output copies them to; the first of them may be known already.
std::vector<int> GuessLostBytes(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after,
                                std::size_t lost, std::span<const std::uint8_t> knownFirst = {});

// The resumed output as bytes, for a window made of `before` and n lost bytes (n absent: the
// whole window unknown), with the guesses for the lost bytes where there are any. Unknown
// bytes become the placeholder.
void ResolveResumedOutput(std::span<const std::uint8_t> before, std::optional<std::size_t> lost,
                          std::span<const int> lostBytes, std::span<const SymbolicByte> after,
                          std::uint8_t placeholder, std::uint8_t* out);

} // namespace keldor::recovery
