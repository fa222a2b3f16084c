#pragma once
// Tells whether a deflate block header could start at a given bit of a damaged stream. Used to
// find where decoding can pick up again after a damaged spot: a real block boundary always
// passes, and random bits almost never do, because a dynamic block's three Huffman codes must
// each be complete and a stored block's length must match its complement.

#include <cstdint>
#include <span>

namespace keldor::recovery {

enum class BlockKind { None, Stored, Dynamic };

// Probes the block header at bit `bit` of `data` (bits counted from the first byte's lowest
// bit, as deflate packs them). Fixed-code blocks are never reported: almost any bits decode as
// fixed codes, and compressors use them only for tiny blocks.
BlockKind ProbeBlock(std::span<const std::uint8_t> data, std::uint64_t bit);

} // namespace keldor::recovery
