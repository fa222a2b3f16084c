#pragma once
// A streaming decoder of Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB
// window, a last length code of 3 plus sixteen extra bits, and two more distance codes that
// reach up to 65536 bytes back. Stored, fixed and dynamic blocks are as in deflate, so a
// deflate stream without length code 285 decodes the same.
//
// Every read of the input and of the window is checked: damaged data ends in Status::Damaged
// with a reason, never in a read or write outside the buffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/deflate/Deflate64Tables.h"

namespace keldor::recovery {

// The code tables live in the object (about 60 KB), the window on the heap (320 KiB).
class Deflate64Decoder {
public:
    enum class Status { NeedMore, End, Damaged };
    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        Status status = Status::NeedMore;
        std::string error;
    };

    Deflate64Decoder();

    // Decodes from in into out; NeedMore asks for more input or more room. Streaming: any
    // split of the input and any size of out give the same bytes. Input that is not consumed
    // must be offered again; at End, consumed stops at the stream's last byte.
    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

    // The farthest a copy reaches back (49153 + 16383), kept in front of new output.
    static constexpr std::size_t kHistory = 65536;
    // New output decoded per pass before the history slides down; large enough that the
    // slide costs little, small enough to stay in cache.
    static constexpr std::size_t kWork = 256 * 1024;
    // Copies move whole chunks and may write a little past their end.
    static constexpr std::size_t kSlack = 32;

private:
    enum class Mode {
        BlockHeader,
        StoredLength,
        StoredCopy,
        TableCounts,
        CodeLengthCodes,
        CodeLengths,
        Literal,
        Distance,
        Copy,
        Done,
        Bad
    };
    // Why a run of the decoding stopped; Next: go on in the mode it set.
    enum class Stop { Input, Room, Finished, Next };

    struct Cursor {
        const std::uint8_t* in;
        const std::uint8_t* inEnd;
        std::size_t limit; // how far into m_window this call may write
    };

    Stop Run(Cursor& c);
    Stop RunCodes(Cursor& c);
    Stop RunStored(Cursor& c);
    Stop RunTables(Cursor& c);
    Stop Fail(std::string error);

    // Tops the bits held up from the input (to at least 49 while it lasts); whether there
    // are now at least bits of them.
    bool Need(Cursor& c, int bits);
    void Drop(int bits)
    {
        m_bitBuffer >>= bits;
        m_bitCount -= bits;
    }
    unsigned Peek(int bits) const { return static_cast<unsigned>(m_bitBuffer & ((std::uint64_t{1} << bits) - 1)); }

    // The output of the last 64 KiB and of this call, contiguous so that copies need no wrap.
    std::vector<std::uint8_t> m_window;
    std::size_t m_pos = 0;

    std::uint64_t m_bitBuffer = 0;
    int m_bitCount = 0;

    Mode m_mode = Mode::BlockHeader;
    bool m_lastBlock = false;
    bool m_fixed = false;
    std::string m_error;

    std::size_t m_storedLeft = 0;
    std::size_t m_length = 0;
    std::size_t m_distance = 0;

    // The dynamic block's code lengths as they are read.
    int m_literalCount = 0;
    int m_distanceCount = 0;
    int m_codeLengthCount = 0;
    int m_lengthsRead = 0;
    std::array<std::uint8_t, deflate64::kCodeLengthSymbols> m_codeLengthLengths{};
    std::array<std::uint8_t, deflate64::kLiteralSymbols + deflate64::kDistanceSymbols> m_lengths{};
    deflate64::CodeLengthTable m_codeLengthTable{};

    deflate64::LiteralTable m_literals{};
    deflate64::DistanceTable m_distances{};
};

} // namespace keldor::recovery
