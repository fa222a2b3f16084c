/*
 * Makes raw deflate data with zlib, decodes it back in 64 KiB pieces and counts the leading bytes
 * two buffers share; a stream made with finish false has no last block, so the decoder here
 * returns nothing for it.
 */
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace keldor::test {

Bytes RawDeflateBytes(const Bytes& data, int level, bool finish)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Room for a sync flush's empty stored block too.
    Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 64);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // One call has to do, since out is sized up front for the whole stream.
    EXPECT_EQ(deflate(&s, finish ? Z_FINISH : Z_SYNC_FLUSH), finish ? Z_STREAM_END : Z_OK);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::optional<Bytes> InflateThrough(const Bytes& compressed)
{
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    Bytes out;
    Bytes chunk(1 << 16);
    s.next_in = const_cast<Bytef*>(compressed.data());
    s.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    // Input cut short ends the loop too: once it is used up, inflate can make no progress and
    // returns Z_BUF_ERROR, so the result is nothing.
    while (status == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    }
    inflateEnd(&s);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::size_t CommonPrefix(const Bytes& a, const Bytes& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

} // namespace keldor::test
