// Inflates one raw deflate stream from a file, as plain inflate would and with deep recovery,
// and writes both outputs; prints what each run saw. Used by deep_recovery_bench.sh.
// Usage: keldor-deep RAW-DEFLATE PLAIN-OUT DEEP-OUT [EXPECTED-SIZE [EXPECTED-CRC32-HEX]]

#include "engine/deflate/TolerantInflate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using keldor::recovery::TolerantInflate;
using keldor::recovery::TolerantInflateOptions;
using keldor::recovery::TolerantInflateResult;

struct Timed {
    TolerantInflateResult result;
    double seconds = 0;
};

// The sink hands each decoded piece straight to the output file and returns the stream's state, so
// a failed write reaches the decoder as false. The time therefore covers decoding and writing
// together, but the clock stops before the file is closed, which happens when this function
// returns.
Timed Run(const std::vector<std::uint8_t>& in, const std::string& out, TolerantInflateOptions options)
{
    std::ofstream file(out, std::ios::binary);
    const auto start = std::chrono::steady_clock::now();
    Timed t;
    t.result = TolerantInflate(
        in,
        [&file](const std::uint8_t* d, std::size_t n) {
            file.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
            return static_cast<bool>(file);
        },
        options);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: keldor-deep RAW-DEFLATE PLAIN-OUT DEEP-OUT [EXPECTED-SIZE [EXPECTED-CRC32-HEX]]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TolerantInflateOptions plain;
    // A search limit of zero is what makes this the plain run; the deep run keeps the default
    // limit.
    plain.searchLimit = 0;
    TolerantInflateOptions deep;
    // Both runs get the same limit, so their written counts can be compared. The size is read as
    // decimal.
    if (argc > 4)
        plain.outputLimit = deep.outputLimit = std::strtoull(argv[4], nullptr, 10);
    // Only the deep run is told the checksum. It is read as hexadecimal, with or without a leading
    // 0x.
    if (argc > 5)
        deep.expectedCrc = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));
    const Timed p = Run(in, argv[2], plain);
    const Timed d = Run(in, argv[3], deep);
    std::printf("plain %.3f s written %llu | deep %.3f s written %llu resumed %d spots %d\n", p.seconds,
                static_cast<unsigned long long>(p.result.written), d.seconds,
                static_cast<unsigned long long>(d.result.written), d.result.resumed, d.result.damagedSpots);
    return 0;
}
