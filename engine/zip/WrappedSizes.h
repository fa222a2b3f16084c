#pragma once
// Sizes past 4 GiB written by a tool that knows no ZIP64 (macOS Archive Utility among them):
// each size field keeps only the low 32 bits of the true size, and no ZIP64 record says more.
// The data tell the truth: when they run on past the sizes stated to an end whose sizes differ
// from those by whole multiples of 4 GiB, and the CRC stated matches there, that is the entry
// whole. Anything else that runs on stays damage.

#include <cstdint>
#include <optional>
#include <string>

namespace keldor {

// What a 32-bit size field wraps at.
inline constexpr std::uint64_t kSizeWrap = std::uint64_t{1} << 32;

struct EntrySizes {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    bool operator==(const EntrySizes&) const = default;
};

// An entry whose header states its sizes cut to 32 bits, and the sizes its data have.
struct WrappedSizes {
    EntrySizes stated;
    EntrySizes actual;
    bool operator==(const WrappedSizes&) const = default;
};

// Whether a 32-bit field holding stated may have been written for actual: actual is larger by
// whole multiples of 4 GiB. Never for a stated size past 32 bits, which a ZIP64 record gave.
bool WrapsTo(std::uint64_t stated, std::uint64_t actual);

// Where data that ran on past their stated sizes ended: decoded bytes from the start of the
// data, the stored bytes they took, and the CRC of the decoded bytes.
struct RunOnEnd {
    std::uint64_t decoded = 0;
    std::uint64_t consumed = 0;
    std::uint32_t crc = 0;
};

// The entry's true sizes when that end explains the stated sizes and CRC: each size the stated
// one or one it wraps to, at least one of them larger, and the CRC the one stated. Nothing else.
std::optional<WrappedSizes> MatchRunOn(const EntrySizes& stated, std::uint32_t statedCrc, const RunOnEnd& end);

// The sentence reports give for such an entry.
std::string WrappedSizesNote(const WrappedSizes& sizes);

} // namespace keldor
