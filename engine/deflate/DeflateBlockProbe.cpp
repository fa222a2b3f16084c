#include "engine/deflate/DeflateBlockProbe.h"

#include "engine/deflate/DeflateCodes.h"

DeflateBlockKind ProbeDeflateBlock(std::span<const std::uint8_t> data, std::uint64_t bitPos)
{
    keldor::deflate::BitReader in(data, bitPos);
    in.Take(1); // last-block flag: either value is possible
    const unsigned type = in.Take(2);
    if (!in.Ok())
        return DeflateBlockKind::None;
    if (type == 2) {
        keldor::deflate::BlockCodes codes;
        return keldor::deflate::ReadDynamicCodes(in, codes) ? DeflateBlockKind::Dynamic : DeflateBlockKind::None;
    }
    if (type == 0) {
        in.AlignToByte();
        const unsigned length = in.Take(16);
        const unsigned complement = in.Take(16);
        // Empty stored blocks are what a flush writes; they say nothing about the data.
        if (in.Ok() && length != 0 && (length ^ 0xFFFFu) == complement)
            return DeflateBlockKind::Stored;
    }
    return DeflateBlockKind::None;
}
