#pragma once
// The information limit of recovering a raw deflate stream past a hole: which output bytes
// any decoder could know. The intact stream is decoded here, by a decoder of its own that
// notes every block and symbol boundary and the source of every copied byte; with a hole of
// compressed bytes, the output of every unit (block header or symbol) the hole touches is
// lost, decoding can pick up again at the first block that starts past the hole (or, when the
// block the hole ends in has its codes before the hole, at its first symbol past the hole),
// and from there a literal is known and a copied byte is known when its source is.
// A repaired output is then scored byte by byte against that limit.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldor::test {

struct KnowableLimit {
    bool decoded = false;          // the intact stream decoded to its end
    std::vector<std::uint8_t> output;
    std::size_t lostFrom = 0;      // output bytes before this are the clean prefix
    std::size_t resumeOut = 0;     // where decoding may pick up again (output offset)
    bool resumeInsideBlock = false;
    std::vector<bool> knowable;    // per output byte
    std::size_t knowableAfter = 0; // knowable bytes at or after lostFrom
};

// holeBegin, holeEnd: byte offsets into the compressed stream ([begin, end)).
KnowableLimit MeasureKnowable(const std::vector<std::uint8_t>& compressed, std::size_t holeBegin,
                              std::size_t holeEnd);

struct KnowableScore {
    std::size_t knowable = 0;  // knowable bytes past the clean prefix
    std::size_t inPlace = 0;   // of those, the ones the output has right at their offset
    std::size_t wrong = 0;     // bytes past the prefix that are neither right nor the placeholder
    std::size_t missing = 0;   // bytes of the original the output does not reach
    std::size_t extra = 0;     // bytes past the original's end
    double Share() const { return knowable == 0 ? 1.0 : static_cast<double>(inPlace) / static_cast<double>(knowable); }
};

KnowableScore ScoreAgainstLimit(const KnowableLimit& limit, const std::vector<std::uint8_t>& got,
                                std::uint8_t placeholder = 0);

} // namespace keldor::test
