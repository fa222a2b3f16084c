#pragma once
// Picks decoding up again inside the block that holds a damaged spot, with that block's own
// Huffman codes. Deflate blocks are long (thousands of symbols), so resuming only at the next
// block start throws away the rest of the damaged block, often more output than the 32 KiB
// window, and then every back-reference points into unknown bytes. The block's header lies in
// front of the damage and is intact, and Huffman codes fall back into step by themselves a
// few symbols after a wrong start: decoding from several bit offsets past the damage, the
// paths meet, and where all of them meet is a true symbol boundary.
//
// The output after that point is kept symbolically: each byte is either a literal or a copy
// of the byte a given distance before the resume point, so the caller can line the lost
// window up with the output it already has before turning it into bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace keldor::recovery {

// One byte of resumed output: a known byte (0..255), or -d for "the byte d places before the
// point where decoding resumed" (1 <= d <= kWindowSize).
using SymbolicByte = std::int32_t;

struct ResyncedBlock {
    std::uint64_t resumeBit = 0;   // the symbol boundary where the paths met
    std::uint64_t endBit = 0;      // the bit just past the block's end-of-block code
    bool lastBlock = false;        // the block's header marked it the stream's last
    std::vector<SymbolicByte> output; // from resumeBit to the block's end
    // Where the trial paths started, in order: the true path, which runs on to resumeBit, is
    // one of them, and decoding from its start loses fewer symbols (DecodeBlockFrom).
    std::vector<std::uint64_t> starts;
};

// The block whose header starts at headerBit holds damage that ends before damageEndBit.
// Decodes the rest of the block from a point past damageEndBit, or nothing when the header
// is not a Huffman block header, the paths never meet, an invalid symbol shows, the data end
// first, or the block would give more than maxOutput bytes.
std::optional<ResyncedBlock> ResyncInsideBlock(std::span<const std::uint8_t> data, std::uint64_t headerBit,
                                               std::uint64_t damageEndBit, std::size_t maxOutput);

// The rest of the block whose header starts at headerBit, decoded from startBit (a symbol
// boundary inside it), as ResyncInsideBlock gives it; nothing when it does not decode to the
// block's end. With origins, says where each byte came from: a literal at that output offset
// (>= 0), or d places before startBit (-d).
std::optional<ResyncedBlock> DecodeBlockFrom(std::span<const std::uint8_t> data, std::uint64_t headerBit,
                                             std::uint64_t startBit, std::size_t maxOutput,
                                             std::vector<std::int64_t>* origins = nullptr);

// Follows the Huffman block whose header starts at headerBit from startBit (a symbol boundary
// inside it) and returns the first symbol boundary where the output from there has reached
// `output` bytes, with the bytes it has reached; nothing when the block ends first.
std::optional<std::pair<std::uint64_t, std::size_t>> BoundaryAtOutput(std::span<const std::uint8_t> data,
                                                                      std::uint64_t headerBit, std::uint64_t startBit,
                                                                      std::size_t output);

// Appends the symbolic output of the blocks that start at blockBit, following on from output
// (which holds what was decoded since the resume point), until it holds upTo bytes or more, the
// stream ends, or the data stop making sense. Only used to line up the window: it is output
// that zlib decodes again afterwards.
void ContinueSymbolically(std::span<const std::uint8_t> data, std::uint64_t blockBit, std::vector<SymbolicByte>& output,
                          std::size_t upTo);

// Follows the Huffman block whose header starts at headerBit the way any decoder would and
// returns the bit of the first symbol boundary where the block's output has reached `output`
// bytes; nothing when the block ends (or the data stop making sense) first.
std::optional<std::uint64_t> BitAtBlockOutput(std::span<const std::uint8_t> data, std::uint64_t headerBit,
                                              std::uint64_t output);

// A back-reference of a whole stream: where its copy starts in the output, and its length.
struct StreamCopy {
    std::uint64_t at = 0;
    std::uint32_t length = 0;
};

// The back-references of the stream that starts at bit 0, in output order, up to the first
// error, the stream's end or maxOutput bytes of output.
std::vector<StreamCopy> CopiesInStream(std::span<const std::uint8_t> data, std::uint64_t maxOutput);

} // namespace keldor::recovery
