/*
 * Decodes an xz stream block by block, so that damage costs the block it hits and not what
 * follows. The index at the stream's end gives each block's place and size; a block that fails is
 * replaced by as many placeholder bytes, which keeps later data at their offsets. When no index
 * can be read, the stream is decoded from the front as far as it goes. Output goes to the sink,
 * which ends the work by returning false.
 */
#include "engine/zip/XzBlocks.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace keldor {

namespace {

constexpr std::size_t kHeaderSize = LZMA_STREAM_HEADER_SIZE; // the stream header and footer

struct IndexDeleter {
    void operator()(lzma_index* index) const { lzma_index_end(index, nullptr); }
};
using Index = std::unique_ptr<lzma_index, IndexDeleter>;

// The stream's index, read through its footer; nothing when either is damaged.
Index ReadIndex(std::span<const std::uint8_t> in, lzma_check& check)
{
    // Room for both header and footer, so the subtractions below cannot wrap round.
    if (in.size() < 2 * kHeaderSize)
        return nullptr;
    lzma_stream_flags header{};
    lzma_stream_flags footer{};
    if (lzma_stream_header_decode(&header, in.data()) != LZMA_OK ||
        lzma_stream_footer_decode(&footer, in.data() + in.size() - kHeaderSize) != LZMA_OK ||
        footer.backward_size > in.size() - 2 * kHeaderSize)
        return nullptr;
    check = header.check;
    // The index ends where the footer starts. With 12-byte header and footer, a 1000-byte stream
    // and a backward_size of 40, it starts at 1000 - 12 - 40 = 948.
    const std::size_t indexAt = in.size() - kHeaderSize - static_cast<std::size_t>(footer.backward_size);
    lzma_index* raw = nullptr;
    // Caps the memory of the decoded index at 64 MiB; one that needs more counts as unreadable,
    // and the caller falls back to DecodeFront.
    std::uint64_t memoryLimit = std::uint64_t{64} << 20;
    std::size_t at = indexAt;
    if (lzma_index_buffer_decode(&raw, &memoryLimit, nullptr, in.data(), &at, in.size() - kHeaderSize) != LZMA_OK)
        return nullptr;
    return Index(raw);
}

// Decodes the block at [from, to) of in; nothing when it does not check out.
std::optional<std::vector<std::uint8_t>> DecodeBlock(std::span<const std::uint8_t> in, std::uint64_t from,
                                                     std::uint64_t to, std::uint64_t size, lzma_check check)
{
    // Place and size come from the index, so they are checked before anything is read or allocated
    // by them.
    if (from >= to || to > in.size() || size > (std::uint64_t{1} << 32))
        return std::nullopt;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = check;
    block.filters = filters;
    // The header decoder needs version, check, filters and header_size set beforehand. The size
    // comes from the block's first byte and must fit in the block before the header is read.
    block.header_size = lzma_block_header_size_decode(in[static_cast<std::size_t>(from)]);
    if (block.header_size > to - from || lzma_block_header_decode(&block, nullptr, in.data() + from) != LZMA_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    std::size_t inAt = static_cast<std::size_t>(from) + block.header_size;
    std::size_t outAt = 0;
    const lzma_ret decoded = lzma_block_buffer_decode(&block, nullptr, in.data(), &inAt, static_cast<std::size_t>(to),
                                                      out.data(), &outAt, out.size());
    // The header decoder allocated these options with malloc, having been given no allocator. They
    // are freed before the result is looked at, so a failed block does not leak them.
    for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
        std::free(filters[i].options);
    // A block that decodes to fewer bytes than the index states is refused as well.
    if (decoded != LZMA_OK || outAt != out.size())
        return std::nullopt;
    return out;
}

// Without an index: the front that decodes, as a stream.
recovery::TolerantInflateResult DecodeFront(std::span<const std::uint8_t> in, const recovery::InflateSink& sink,
                                            std::uint64_t outputLimit)
{
    recovery::TolerantInflateResult result;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK)
        return result;
    std::vector<std::uint8_t> piece(1 << 16);
    stream.next_in = in.data();
    stream.avail_in = in.size();
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK) {
        stream.next_out = piece.data();
        stream.avail_out = piece.size();
        // All input is there from the start, hence LZMA_FINISH. Bytes decoded before an error
        // still reach the sink, since status is tested only at the next turn.
        status = lzma_code(&stream, LZMA_FINISH);
        std::size_t got = piece.size() - stream.avail_out;
        // Cuts the last piece to the limit: with a limit of 100000 and a full first piece of
        // 65536, at most 34464 bytes of the second go out.
        if (outputLimit > 0)
            got = static_cast<std::size_t>(std::min<std::uint64_t>(got, outputLimit - result.written));
        if (got > 0 && !sink(piece.data(), got)) {
            result.stopped = true;
            break;
        }
        result.written += got;
        if (outputLimit > 0 && result.written >= outputLimit)
            break;
        if (got == 0 && status == LZMA_OK)
            break;
    }
    lzma_end(&stream);
    result.cleanPrefix = result.written;
    result.reachedEnd = status == LZMA_STREAM_END;
    result.damagedSpots = result.reachedEnd ? 0 : 1;
    return result;
}

} // namespace

recovery::TolerantInflateResult RecoverXzBlocks(std::span<const std::uint8_t> compressed,
                                                const recovery::InflateSink& sink, std::uint8_t placeholder,
                                                std::uint64_t outputLimit, const std::function<bool()>& shouldStop)
{
    lzma_check check = LZMA_CHECK_NONE;
    const Index index = ReadIndex(compressed, check);
    if (!index)
        return DecodeFront(compressed, sink, outputLimit);

    recovery::TolerantInflateResult result;
    bool damageSeen = false;
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index.get());
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        if (shouldStop && shouldStop()) {
            result.cancelled = true;
            return result;
        }
        // Offsets count from the start of the stream, and total_size takes in the block's header,
        // padding and check.
        const std::uint64_t from = iter.block.compressed_file_offset;
        const std::uint64_t to = from + iter.block.total_size;
        std::uint64_t size = iter.block.uncompressed_size;
        // Cannot wrap round, since the loop ends once written reaches the limit.
        if (outputLimit > 0)
            size = std::min(size, outputLimit - result.written);
        // Decoded at its full size even when the limit cuts it, since DecodeBlock accepts only a
        // whole block; size governs just what is passed on.
        const std::optional<std::vector<std::uint8_t>> block = DecodeBlock(compressed, from, to, iter.block.uncompressed_size, check);
        if (block) {
            if (size > 0 && !sink(block->data(), static_cast<std::size_t>(size))) {
                result.stopped = true;
                return result;
            }
            (damageSeen ? result.afterDamage : result.cleanPrefix) += size;
            // Counts each good block after the first damaged one, not each return from damage to
            // good data.
            if (damageSeen)
                ++result.resumed;
        } else {
            if (!damageSeen)
                damageSeen = true;
            ++result.damagedSpots;
            // The filler holds at most 1 MiB and is sent repeatedly: a gap of 2.5 MiB goes out as
            // 1, 1 and 0.5 MiB.
            const std::vector<std::uint8_t> gap(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), placeholder);
            for (std::uint64_t left = size; left > 0;) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, gap.size()));
                if (!sink(gap.data(), n)) {
                    result.stopped = true;
                    return result;
                }
                left -= n;
            }
            result.gaps += size;
        }
        // Placeholder bytes count as written too, so the limit covers them.
        result.written += size;
        if (outputLimit > 0 && result.written >= outputLimit)
            break;
    }
    result.reachedEnd = true;
    return result;
}

} // namespace keldor
