#pragma once
// Raw deflate streams for the tests of the tolerant inflater: made with zlib, decoded with
// zlib, and compared.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace keldor::test {

using Bytes = std::vector<std::uint8_t>;

// A raw deflate stream of data at the given level. With finish false the stream is only
// flushed to a byte boundary: more blocks may follow.
Bytes RawDeflateBytes(const Bytes& data, int level = 9, bool finish = true);

// The whole output when the stream decodes to its end without an error, else nothing.
std::optional<Bytes> InflateThrough(const Bytes& compressed);

// How many bytes a and b have the same from the start.
std::size_t CommonPrefix(const Bytes& a, const Bytes& b);

} // namespace keldor::test
