#pragma once
// Finds where damage that inflate decodes through without an error shows in the output. A
// few flipped bits in a Huffman block make the decoder read a few wrong symbols, after which it
// falls back into step by itself, but one output length off: every later back-reference then
// copies from a shifted place, and the copies join into strings the text never had before.
// The point where the share of never-seen strings jumps and stays up is where the damage is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The output offset where decoded output stops looking like the text before it, when there
// is one clear such point.
std::optional<std::size_t> FindSilentDamage(std::span<const std::uint8_t> output);
