// Scores a deep repair's output against the information limit of its case: the bytes any
// decoder could know past a hole in a raw deflate stream (the tests' oracle). Prints
// "knowable N in_place N wrong N missing N extra N size N". Used by deep_recovery_bench.sh.
// Usage: keldor-knowable INTACT-RAW-DEFLATE HOLE-BEGIN HOLE-END OUTPUT

#include "support/KnowableBytes.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadAll(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: keldor-knowable INTACT-RAW-DEFLATE HOLE-BEGIN HOLE-END OUTPUT\n");
        return 2;
    }
    const auto limit = keldor::test::MeasureKnowable(ReadAll(argv[1]), std::strtoull(argv[2], nullptr, 10),
                                                     std::strtoull(argv[3], nullptr, 10));
    if (!limit.decoded) {
        std::fprintf(stderr, "the intact stream does not decode\n");
        return 1;
    }
    const auto got = ReadAll(argv[4]);
    const auto score = keldor::test::ScoreAgainstLimit(limit, got);
    std::printf("knowable %zu in_place %zu wrong %zu missing %zu extra %zu size %zu\n", score.knowable, score.inPlace,
                score.wrong, score.missing, score.extra, got.size());
    return 0;
}
