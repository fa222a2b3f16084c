#pragma once
// A damaged raw deflate stream as the tolerant inflater sees it: where runs of one byte
// value mark destroyed data, what a block header at a given bit looks like, and whether
// decoding from a bit runs cleanly far enough to pick up again there.

#include "engine/deflate/BitInflater.h"
#include "engine/deflate/StopCheck.h"
#include "engine/deflate/TolerantInflate.h"

#include <cstdint>
#include <span>
#include <vector>

namespace keldor::recovery {

// Stretches of one repeated byte (zeros from an unreadable sector, 0xFF from erased flash) are
// never compressed data: deflate output is close to random. Unless they sit inside a stored
// block, they mark where the data was destroyed, exactly.
struct Hole {
    std::uint64_t begin;
    std::uint64_t end;
};

enum class HeaderVerdict { Good, Fixed, Bad };

class DamagedStream {
public:
    DamagedStream(std::span<const std::uint8_t> data, std::uint8_t placeholder, const EndRule& believeEnd,
                  StopCheck& stop);

    std::span<const std::uint8_t> Data() const { return m_data; }
    bool HasHoles() const { return !m_holes.empty(); }
    bool Ready() const { return m_trial.Ready(); }
    // The window of a stream picked up where nothing before is known.
    const std::vector<std::uint8_t>& UnknownWindow() const { return m_unknownWindow; }

    // The first hole that starts at or after byte `from`.
    const Hole* HoleFrom(std::uint64_t from) const;
    // The data a stream starting at bit `fromBit` may read: up to the next hole.
    std::span<const std::uint8_t> UpToHole(std::uint64_t fromBit) const;
    // A stored block may hold a run of one byte value as plain data: when the block starting
    // at bit `next` is stored and the current limit falls inside its data, read on past it.
    void ExtendOverStoredData(std::uint64_t next, std::span<const std::uint8_t>& readable, BitInflater& inflater) const;

    // What the block header at `bit` says. Compressors write fixed-code blocks only where they
    // are tiny, mostly at the very end, while a decoder that lost its place after damage reads
    // them all the time; such a block is trusted only when it leads cleanly to the stream's end.
    HeaderVerdict ClassifyHeader(std::uint64_t bit) const;

    // Decodes from `bit` and says whether it runs cleanly far enough to trust it: to the
    // stream's believable end, through two whole blocks that each start with a believable
    // header, or for a good stretch of output. A fixed-code block on the way is accepted only
    // when the stream then ends.
    bool Confirm(std::uint64_t bit);

private:
    bool EndBelievable(std::uint64_t endBit) const;

    std::span<const std::uint8_t> m_data;
    std::vector<Hole> m_holes;
    const EndRule& m_believeEnd;
    StopCheck& m_stop;
    BitInflater m_trial;
    std::vector<std::uint8_t> m_unknownWindow;
    std::vector<std::uint8_t> m_scratch;
};

} // namespace keldor::recovery
