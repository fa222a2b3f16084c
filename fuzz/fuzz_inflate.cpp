// libFuzzer target: the tolerant inflater over arbitrary bytes, as raw deflate. The search
// past damage and the output are kept small so that one input stays fast; an input that
// still takes long is a finding (the search is not bounded where it should be), as are a
// crash, a sink given more than the output limit and figures that do not add up.

#include "engine/deflate/TolerantInflate.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace keldor::recovery;
    if (size == 0)
        return 0;
    // The first byte picks the options, so the fuzzer reaches every mode of the search.
    const std::uint8_t mode = data[0];
    const std::span<const std::uint8_t> compressed(data + 1, size - 1);

    TolerantInflateOptions options;
    options.placeholder = '?';
    options.searchLimit = 16u << 10;
    options.outputLimit = 1u << 20;
    options.guessLostBytes = (mode & 1) != 0;
    if (mode & 2)
        options.believeEnd = [](std::span<const std::uint8_t> d, std::uint64_t endBit) {
            return endBit / 8 + 4 <= d.size() && d[endBit / 8 + 1] == 'P';
        };

    std::uint64_t given = 0;
    const auto sink = [&](const std::uint8_t*, std::size_t n) {
        given += n;
        return true;
    };
    const TolerantInflateResult r = TolerantInflate(compressed, sink, options);
    if (given != r.written || given > options.outputLimit)
        std::abort();
    if (r.cleanPrefix + r.afterDamage + r.gaps != r.written)
        std::abort();
    return 0;
}
