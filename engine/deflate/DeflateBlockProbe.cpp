#include "engine/deflate/DeflateBlockProbe.h"

#include "engine/deflate/DeflateCodes.h"

namespace keldor::recovery {

BlockKind ProbeBlock(std::span<const std::uint8_t> data, std::uint64_t bit)
{
    BitReader in(data, bit);
    in.Take(1); // last-block flag: either value is possible
    const unsigned type = in.Take(2);
    if (!in.Ok())
        return BlockKind::None;
    if (type == 2) {
        BlockCodes codes;
        return ReadDynamicCodes(in, codes) ? BlockKind::Dynamic : BlockKind::None;
    }
    if (type == 0) {
        in.AlignToByte();
        const unsigned length = in.Take(16);
        const unsigned complement = in.Take(16);
        // Empty stored blocks are what a flush writes; they say nothing about the data.
        if (in.Ok() && length != 0 && (length ^ 0xFFFFu) == complement)
            return BlockKind::Stored;
    }
    return BlockKind::None;
}

} // namespace keldor::recovery
