#pragma once
// bzip2's blocks one by one. A block starts at a bit-aligned 48-bit marker and carries its own
// CRC, so that it can be decoded alone, as a stream of one block (header, the block, an end
// marker carrying that CRC): the reader hands out a block's bytes only once it checked out,
// and deep recovery decodes every block that is whole, also after damaged ones.

#include "engine/deflate/TolerantInflate.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace keldor {

constexpr std::uint64_t kBzip2BlockMarker = 0x314159265359;
constexpr std::uint64_t kBzip2EndMarker = 0x177245385090;

// Decodes the block at bits [from, to) of bytes (from at its marker) and appends its data to
// out; false, with out as it was and error saying why, when it does not check out.
bool DecodeBzip2Block(std::span<const std::uint8_t> bytes, std::uint64_t from, std::uint64_t to,
                      std::vector<std::uint8_t>& out, std::string& error);

// Decodes a damaged bzip2 stream into sink block by block: each block that checks out as it
// is, each one that does not as placeholder bytes, as many as it most likely held (exactly
// so when one block is lost and outputLimit, the entry's size, is known). Never gives more
// than outputLimit when it is not 0.
recovery::TolerantInflateResult RecoverBzip2Blocks(std::span<const std::uint8_t> compressed,
                                                   const recovery::InflateSink& sink, std::uint8_t placeholder,
                                                   std::uint64_t outputLimit, const std::function<bool()>& shouldStop);

} // namespace keldor
