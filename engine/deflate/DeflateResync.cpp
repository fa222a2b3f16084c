/*
 * Decodes deflate blocks symbol by symbol from a given bit position, so that output can be picked
 * up in the middle of a block. A block's header is first turned into its literal and distance
 * codes, then ReadSymbol is called in a loop until the block ends, a limit is reached or the data
 * turn out invalid. The public functions differ in what they keep from that loop: symbolic bytes,
 * a bit position or a list of copies. ResyncInsideBlock finds its own starting boundary by
 * comparing trial paths; DecodeBlockFrom and BoundaryAtOutput are given one, and
 * ContinueSymbolically carries symbolic output on through later blocks.
 */
#include "engine/deflate/DeflateResync.h"

#include "engine/deflate/DeflateCodes.h"
#include "engine/deflate/WorkMeter.h"

#include <algorithm>
#include <array>

namespace keldor::recovery {

namespace {

// The longest symbol deflate has: a 15-bit length code with 5 extra bits and a 15-bit
// distance code with 13 extra bits. Among this many consecutive start bits one is a true
// symbol boundary.
constexpr std::uint64_t kLongestSymbol = 48;
// How far each trial path is followed; paths that have not met by then are hopeless.
constexpr int kPathSymbols = 400;

// Indexed by symbol - 257, together with kLengthExtra: symbol 266 has index 9, base 13 and one
// extra bit, so it gives a length of 13 or 14.
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance code, together with kDistanceExtra: code 10 has base 33 and 4 extra
// bits, so it covers 33 to 48. The last code reaches 24577 + 8191 = 32768, the whole window.
constexpr std::array<int, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void FixedCodes(BlockCodes& codes)
{
    std::array<int, 288> lengths{};
    // All 288 symbols need a length for the code to be complete, though 286 and 287 stand for
    // nothing; ReadSymbol turns those two away.
    for (std::size_t s = 0; s < 288; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    codes.literal = BuildCode(lengths.data(), 288);
    std::array<int, 30> distances{};
    distances.fill(5);
    codes.distance = BuildCode(distances.data(), 30);
}

// One decoded symbol: a literal (0..255), the block's end (256), or a copy.
struct Symbol {
    int kind = 0; // 0 literal, 1 copy, 2 end of block
    // The byte of a literal; 0 for the other kinds.
    int value = 0;
    int length = 0;
    int distance = 0;
};

// Takes the parts of a copy in stream order: length code, its extra bits, distance code, its extra
// bits. On false, out is untouched but the reader may have moved, so callers stop there instead of
// trying again.
bool ReadSymbol(BitReader& in, const BlockCodes& codes, Symbol& out)
{
    const int symbol = DecodeSymbol(in, codes.literal);
    if (symbol < 0)
        return false;
    if (symbol < 256) {
        out = {0, symbol, 0, 0};
        return true;
    }
    if (symbol == 256) {
        out = {2, 0, 0, 0};
        return true;
    }
    const auto index = static_cast<std::size_t>(symbol - 257);
    // Symbols 286 and 287 give index 29 and 30, past the end of the tables.
    if (index >= kLengthBase.size())
        return false;
    const int length = kLengthBase[index] + static_cast<int>(in.Take(kLengthExtra[index]));
    const int code = DecodeSymbol(in, codes.distance);
    if (code < 0 || static_cast<std::size_t>(code) >= kDistanceBase.size())
        return false;
    const auto d = static_cast<std::size_t>(code);
    const int distance = kDistanceBase[d] + static_cast<int>(in.Take(kDistanceExtra[d]));
    // The extra bits were taken unchecked, so a copy cut short by the data's end is refused here
    // as a whole.
    if (!in.Ok())
        return false;
    out = {1, 0, length, distance};
    return true;
}

// The symbol boundaries one trial path passes, in order; empty when it meets an invalid code.
std::vector<std::uint64_t> TracePath(std::span<const std::uint8_t> data, const BlockCodes& codes, std::uint64_t from)
{
    std::vector<std::uint64_t> boundaries;
    BitReader in(data, from);
    // Charged for the full path up front, however early it ends.
    CountWork(kPathSymbols);
    for (int i = 0; i < kPathSymbols; ++i) {
        // Noted before the symbol is read, so the first entry is the start itself and a path that
        // reaches the block's end still holds the boundary in front of the end code. Each symbol
        // takes at least one bit, so the entries rise strictly, which the binary search in
        // ResyncInsideBlock relies on.
        boundaries.push_back(in.Position());
        Symbol symbol;
        if (!ReadSymbol(in, codes, symbol))
            return {};
        if (symbol.kind == 2)
            break;
    }
    return boundaries;
}

// Decodes symbols up to the end of the block, appending to output (copies that reach before
// its start become distances before it). False on an invalid code, the data's end, or more
// than maxOutput bytes.
bool DecodeToBlockEnd(BitReader& in, const BlockCodes& codes, std::vector<SymbolicByte>& output, std::size_t maxOutput)
{
    // The bytes it gives are its work, however it ends.
    struct Counted {
        const std::vector<SymbolicByte>& output;
        std::size_t from;
        ~Counted() { CountWork(output.size() - from); }
    } counted{output, output.size()};
    for (;;) {
        Symbol symbol;
        if (!ReadSymbol(in, codes, symbol))
            return false;
        if (symbol.kind == 2)
            return true;
        if (symbol.kind == 0) {
            output.push_back(symbol.value);
        } else {
            const auto distance = static_cast<std::size_t>(symbol.distance);
            // Goes byte by byte because a copy may overlap its own output and may start before it.
            // With 10 bytes of output and distance 15, the first five bytes become -5 to -1 and
            // the sixth is output[0].
            for (int i = 0; i < symbol.length; ++i) {
                const auto at = output.size();
                if (distance > at && distance - at > kWindowSize)
                    return false;
                // A negative entry counts from the start of output, not from where it stands, so
                // copying it unchanged keeps its meaning.
                output.push_back(distance <= at ? output[at - distance] : -static_cast<SymbolicByte>(distance - at));
            }
        }
        // Looked at once per symbol, so a refused output may be up to 258 bytes over the limit;
        // exactly maxOutput bytes still pass.
        if (output.size() > maxOutput)
            return false;
    }
}

} // namespace

namespace {

// The codes of the Huffman block whose header starts at headerBit, and whether it is the
// stream's last; the reader is left past the header.
bool ReadBlockHeader(BitReader& header, BlockCodes& codes, bool& last)
{
    last = header.Take(1) != 0;
    const unsigned type = header.Take(2);
    if (!header.Ok())
        return false;
    if (type == 2)
        return ReadDynamicCodes(header, codes);
    if (type == 1) {
        FixedCodes(codes);
        return true;
    }
    // A stored block has no codes to resume with, and type 3 is reserved.
    return false;
}

} // namespace

std::optional<ResyncedBlock> ResyncInsideBlock(std::span<const std::uint8_t> data, std::uint64_t headerBit,
                                               std::uint64_t damageEndBit, std::size_t maxOutput)
{
    BitReader header(data, headerBit);
    ResyncedBlock block;
    BlockCodes codes;
    if (!ReadBlockHeader(header, codes, block.lastBlock))
        return std::nullopt;
    // Damage that ends inside the header must not put a trial start among the header's own bits.
    const std::uint64_t from = std::max(damageEndBit, header.Position());

    // Where every surviving path has passed: the first boundary of the first path that all
    // the others share. The true path is among them, so that boundary is a true one.
    std::vector<std::vector<std::uint64_t>> paths;
    for (std::uint64_t q = from; q <= from + kLongestSymbol; ++q) {
        // A start that meets an invalid code comes back empty and drops out, so it cannot keep the
        // others from meeting.
        auto path = TracePath(data, codes, q);
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    if (paths.empty())
        return std::nullopt;
    std::optional<std::uint64_t> meet;
    // Candidates rise, so the earliest shared boundary wins and the least output is lost. With
    // paths 100, 109, 117 and 101, 109, 117 and 103, 112, 117, the third lacks 109 and 117 is
    // taken. A single surviving path has nothing to be compared with and meets at its own start.
    for (const std::uint64_t candidate : paths.front()) {
        const bool shared = std::all_of(paths.begin() + 1, paths.end(), [candidate](const auto& path) {
            return std::binary_search(path.begin(), path.end(), candidate);
        });
        if (shared) {
            meet = candidate;
            break;
        }
    }
    if (!meet)
        return std::nullopt;

    block.resumeBit = *meet;
    // Each path holds the meeting point, so none starts after it; one that starts exactly there is
    // left out, since resumeBit already says the same. The order is that of the trial starts.
    for (const auto& path : paths)
        if (path.front() < *meet)
            block.starts.push_back(path.front());
    BitReader in(data, *meet);
    if (!DecodeToBlockEnd(in, codes, block.output, maxOutput))
        return std::nullopt;
    block.endBit = in.Position();
    return block;
}

std::optional<ResyncedBlock> DecodeBlockFrom(std::span<const std::uint8_t> data, std::uint64_t headerBit,
                                             std::uint64_t startBit, std::size_t maxOutput,
                                             std::vector<std::int64_t>* origins)
{
    BitReader header(data, headerBit);
    ResyncedBlock block;
    BlockCodes codes;
    // A start inside the header cannot be a symbol boundary.
    if (!ReadBlockHeader(header, codes, block.lastBlock) || startBit < header.Position())
        return std::nullopt;
    block.resumeBit = startBit;
    BitReader in(data, startBit);
    // Where each byte comes from: a literal at that output offset (>= 0), or d places before
    // the start (-d).
    std::vector<std::int64_t> origin;
    // Runs parallel to origin. Copied bytes get a 0 here that is not read back, because an origin
    // >= 0 points at the slot of a literal.
    std::vector<std::uint8_t> literal;
    for (;;) {
        Symbol symbol;
        if (!ReadSymbol(in, codes, symbol))
            return std::nullopt;
        if (symbol.kind == 2)
            break;
        if (symbol.kind == 0) {
            origin.push_back(static_cast<std::int64_t>(origin.size()));
            literal.push_back(static_cast<std::uint8_t>(symbol.value));
        } else {
            const auto distance = static_cast<std::size_t>(symbol.distance);
            for (int i = 0; i < symbol.length; ++i) {
                const std::size_t at = origin.size();
                if (distance > at && distance - at > kWindowSize)
                    return std::nullopt;
                // Copies inherit the origin of their source, so chains of copies are already
                // resolved: two literals followed by a copy of length 3 at distance 2 give origins
                // 0, 1, 0, 1, 0.
                origin.push_back(distance <= at ? origin[at - distance] : -static_cast<std::int64_t>(distance - at));
                literal.push_back(0);
            }
        }
        if (origin.size() > maxOutput)
            return std::nullopt;
    }
    CountWork(origin.size());
    block.endBit = in.Position();
    block.output.reserve(origin.size());
    for (const std::int64_t o : origin)
        block.output.push_back(static_cast<SymbolicByte>(o >= 0 ? literal[static_cast<std::size_t>(o)] : o));
    // Handed over only on success; on the earlier returns the caller's vector is left as it was.
    if (origins != nullptr)
        *origins = std::move(origin);
    return block;
}

std::optional<std::pair<std::uint64_t, std::size_t>> BoundaryAtOutput(std::span<const std::uint8_t> data,
                                                                      std::uint64_t headerBit, std::uint64_t startBit,
                                                                      std::size_t output)
{
    BitReader header(data, headerBit);
    BlockCodes codes;
    bool last = false;
    if (!ReadBlockHeader(header, codes, last) || startBit < header.Position())
        return std::nullopt;
    BitReader in(data, startBit);
    std::size_t produced = 0;
    // A copy is not split, so the count may pass output: at 98 of 100 bytes, a copy of 10 gives
    // 108 and the boundary behind it. An output of 0 gives startBit and 0 at once.
    while (produced < output) {
        Symbol symbol;
        if (!ReadSymbol(in, codes, symbol) || symbol.kind == 2)
            return std::nullopt;
        produced += symbol.kind == 0 ? 1u : static_cast<std::size_t>(symbol.length);
    }
    CountWork(produced);
    return std::pair{in.Position(), produced};
}

void ContinueSymbolically(std::span<const std::uint8_t> data, std::uint64_t blockBit, std::vector<SymbolicByte>& output,
                          std::size_t upTo)
{
    BitReader in(data, blockBit);
    // Tested only between blocks, so output may end up longer than upTo. On an early return, what
    // was appended so far stays in it.
    while (output.size() < upTo) {
        const bool last = in.Take(1) != 0;
        const unsigned type = in.Take(2);
        if (!in.Ok())
            return;
        BlockCodes codes;
        if (type == 0) {
            while ((in.Position() & 7) != 0)
                in.Bit();
            const unsigned length = in.Take(16);
            const unsigned complement = in.Take(16);
            if (!in.Ok() || (length ^ 0xFFFFu) != complement)
                return;
            for (unsigned i = 0; i < length; ++i) {
                const unsigned byte = in.Take(8);
                if (!in.Ok())
                    return;
                output.push_back(static_cast<SymbolicByte>(byte));
            }
        } else if (type == 1 || type == 2) {
            if (type == 1)
                FixedCodes(codes);
            else if (!ReadDynamicCodes(in, codes))
                return;
            // Copies reach across block boundaries into what came before, as in any stream.
            if (!DecodeToBlockEnd(in, codes, output, upTo + kWindowSize))
                return;
        } else {
            return;
        }
        if (last)
            return;
    }
}

std::optional<std::uint64_t> BitAtBlockOutput(std::span<const std::uint8_t> data, std::uint64_t headerBit,
                                              std::uint64_t output)
{
    BitReader in(data, headerBit);
    in.Take(1);
    const unsigned type = in.Take(2);
    BlockCodes codes;
    if (!in.Ok() || (type == 2 && !ReadDynamicCodes(in, codes)))
        return std::nullopt;
    if (type == 1)
        FixedCodes(codes);
    else if (type != 2)
        return std::nullopt;
    // Counts from the block's first symbol, so an output of 0 gives the bit just past the header.
    std::uint64_t produced = 0;
    while (produced < output) {
        Symbol symbol;
        if (!ReadSymbol(in, codes, symbol) || symbol.kind == 2)
            return std::nullopt;
        produced += symbol.kind == 0 ? 1u : static_cast<std::uint64_t>(symbol.length);
    }
    CountWork(produced);
    return in.Position();
}

std::vector<StreamCopy> CopiesInStream(std::span<const std::uint8_t> data, std::uint64_t maxOutput)
{
    std::vector<StreamCopy> copies;
    BitReader in(data, 0);
    std::uint64_t produced = 0;
    for (;;) {
        const bool last = in.Take(1) != 0;
        const unsigned type = in.Take(2);
        if (!in.Ok())
            return copies;
        if (type == 0) {
            in.AlignToByte();
            const unsigned length = in.Take(16);
            const unsigned complement = in.Take(16);
            if (!in.Ok() || (length ^ 0xFFFFu) != complement)
                return copies;
            // Skipped whole: the data need not be read.
            BitReader end(data, in.Position() + std::uint64_t{length} * 8);
            // A stored block that ends exactly with the data passes; one that claims more ends the
            // walk before its length is counted.
            if (length != 0 && (end.Position() > data.size() * 8))
                return copies;
            in = end;
            produced += length;
        } else if (type == 1 || type == 2) {
            BlockCodes codes;
            if (type == 1)
                FixedCodes(codes);
            else if (!ReadDynamicCodes(in, codes))
                return copies;
            for (;;) {
                Symbol symbol;
                if (!ReadSymbol(in, codes, symbol))
                    return copies;
                if (symbol.kind == 2)
                    break;
                if (symbol.kind == 1) {
                    // The stream starts at bit 0 with nothing before it, so a copy from further
                    // back than the output so far is an error here, not a symbolic byte.
                    if (static_cast<std::uint64_t>(symbol.distance) > produced)
                        return copies;
                    copies.push_back({produced, static_cast<std::uint32_t>(symbol.length)});
                    produced += static_cast<std::uint64_t>(symbol.length);
                } else {
                    ++produced;
                }
                // Tested after the copy is listed, so the one that crosses maxOutput is still in
                // the result.
                if (produced > maxOutput)
                    return copies;
            }
        } else {
            return copies;
        }
        if (last || produced > maxOutput)
            return copies;
    }
}

} // namespace keldor::recovery
