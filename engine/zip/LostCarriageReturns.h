#pragma once
// Putting back the CRs that a text-mode transfer took out of an entry's data (every CR LF
// became LF). Which LFs had one is written nowhere, but the entry's CRC and sizes tell a right
// guess from a wrong one, and a raw deflate stream that lost a byte soon stops decoding: the
// search tries the LFs just in front of where decoding fails first. Only data that inflates
// (or, stored, reads) to exactly the stated size and CRC is ever given back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldor {

struct LostCrTarget {
    std::uint16_t method = 0;        // 0 stored or 8 deflated; nothing else is searched
    std::uint32_t crc = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t missing = 0;       // how many bytes the data lack: one CR each
};

// The entry's data with target.missing CRs put back, each right before an LF of data, when
// exactly that gives the stated size and CRC; nothing when no such placing is found within
// about budget bytes of decoding. A stored entry is only tried with a CR before every LF (a
// text written with CR LF line ends), since no decoder narrows its guesses.
std::optional<std::vector<std::uint8_t>> PutBackLostCrs(std::span<const std::uint8_t> data, const LostCrTarget& target,
                                                        std::uint64_t budget);

// Whether data, as they are, decode (or, stored, read) to exactly the target's size and CRC.
bool DecodesAsStated(std::span<const std::uint8_t> data, const LostCrTarget& target);

} // namespace keldor
