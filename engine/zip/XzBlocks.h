#pragma once
// Deep recovery of a damaged xz stream (ZIP method 95), block by block: the index at the
// stream's end says where every block starts and how much it holds, and each block carries
// its own check, so every block that checks out comes back at its place and a lost one is a
// gap of exactly its size.

#include "engine/deflate/TolerantInflate.h"

#include <cstdint>
#include <functional>
#include <span>

namespace keldor {

// Without a readable index (the end of the stream damaged) the blocks cannot be placed: the
// decodable front is given, as extraction gives it. Never more than outputLimit when it is not 0.
recovery::TolerantInflateResult RecoverXzBlocks(std::span<const std::uint8_t> compressed,
                                                const recovery::InflateSink& sink, std::uint8_t placeholder,
                                                std::uint64_t outputLimit, const std::function<bool()>& shouldStop);

} // namespace keldor
