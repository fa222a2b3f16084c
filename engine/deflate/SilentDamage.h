#pragma once
// Finds where damage that inflate decodes through without an error shows in the output. A
// few flipped bits in a Huffman block make the decoder read a few wrong symbols, after which it
// falls back into step by itself, but one output length off: every later back-reference then
// copies from a shifted place, and the copies join into strings the text never had before.
// The point where the share of never-seen strings jumps and stays up is where the damage is.

#include "engine/deflate/DeflateResync.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldor::recovery {

// The output offset where decoded output stops looking like the text before it, when there
// is one clear such point.
std::optional<std::size_t> FindSilentDamage(std::span<const std::uint8_t> output);

// The same point found from where the stream's back-references start and end. Each copy is
// joined to the bytes in front of it and after it; in text those joins form strings the text
// has elsewhere too. Copies that reach back across such damage bring bytes from the wrong
// place, and their joins turn into strings found nowhere else, from the damage to the end of
// the output. The point is where the share of such joins steps up for good; it lies at or
// just after the damage.
std::optional<std::size_t> FindSilentDamageAtJoins(std::span<const std::uint8_t> output,
                                                   std::span<const StreamCopy> copies);

// The same sign in real text, whose own stretches of new matter keep the share of such joins
// from staying up: places where it steps up well above the stretches just before, the
// sharpest first, at most `most` of them.
std::vector<std::size_t> FindLocalStepsAtJoins(std::span<const std::uint8_t> output, std::span<const StreamCopy> copies,
                                               std::size_t most);

// Whether the bytes `with` holds where `without` differs (the same text with more of it
// known) form strings as familiar as the rest: the share of their 4-byte strings that
// `known` never has is at most `margin` above that share in `without`. True when they stand
// in fewer than `fewest` bytes.
bool AddedBytesReadAlike(std::span<const std::uint8_t> known, std::span<const std::uint8_t> with,
                         std::span<const std::uint8_t> without, std::uint8_t skip, double margin, std::size_t fewest);

// The share of the 4-byte strings of `text` that `known` never has, leaving out those that
// hold `skip` (the placeholder of unknown bytes) and, when `judged` is given (a flag per byte
// of text), those that hold no flagged byte; 1 when there are none to judge.
double NewStringShare(std::span<const std::uint8_t> known, std::span<const std::uint8_t> text, std::uint8_t skip,
                      std::span<const std::uint8_t> judged = {});

} // namespace keldor::recovery
