#pragma once
// Inflates a raw deflate stream that is damaged somewhere in the middle and keeps going past
// the damage. Plain inflate stops at the first bad symbol and everything after it is lost,
// although most of the compressed data after a bad sector is still intact. Here, after an
// error, the stream is searched bit by bit for the next place where a deflate block starts
// (checked by its header and by decoding well past it), and decoding resumes there.
//
// Bytes that the resumed stream copies from the lost part of the window are unknown: they come
// out as a placeholder byte. Data that repeats itself (text, tables, logs) soon refers only to
// output decoded after the damage again and comes back exactly.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace keldor::recovery {

// Whether a stream that ends at bit endBit of data ends there for good.
using EndRule = std::function<bool(std::span<const std::uint8_t> data, std::uint64_t endBit)>;

struct TolerantInflateOptions {
    std::uint8_t placeholder = 0;
    // How many compressed bytes past a damaged spot are searched before giving up; keeps the
    // cost of hopeless data bounded.
    std::uint64_t searchLimit = 4u << 20;
    // Never writes more than this many bytes (0: no limit); a damaged entry still has a
    // stated size, and nothing past it can be right.
    std::uint64_t outputLimit = 0;
    // The CRC-32 the whole output should have, when known. Damage that inflate decodes
    // through without an error (a few flipped bits) is then found too: the output fails the
    // check although the stream ends well.
    std::optional<std::uint32_t> expectedCrc = std::nullopt;
    // Whether bytes lost to damage that inflate decodes through (flipped bits) may be guessed:
    // from the text around the places they are copied to, and from what the decoder that went
    // astray gave up to the damage. The guesses are taken only where every sign agrees, and
    // they are what lines the text after such damage up again; the entry stays reported as
    // damaged. Off, every byte written is one decoded from the data or the placeholder.
    // Bytes lost to a hole (a decoding error) are never guessed.
    bool guessLostBytes = true;
    // Asked of a place where decoding may pick up again after damage, when the stream decoded
    // from there ends at bit endBit of data more than a few bytes before the data's end:
    // whether it truly ends there. A decoder that lost its place reads a "last block" flag in
    // half the false headers it meets and often an end code soon after; only the caller knows
    // what may follow the stream in its data (a container's next record). An end at the
    // data's end is always believed; without a rule, one inside the data never is: the stream
    // is taken to fill its data.
    EndRule believeEnd = nullptr;
    // Asked between steps of the work (every chunk decoded, every few thousand candidate
    // bits searched); true ends the run at once, with nothing more given to the sink. The
    // search past a damaged spot can run for many seconds without output, so a sink alone
    // cannot stop it.
    std::function<bool()> shouldStop = nullptr;
    // How much work the search for places to pick up again may do in all (0: no limit), in
    // steps of its inner loops (bytes decoded on trial, candidate bits probed, positions
    // weighed; engine/deflate/WorkMeter.h), never in seconds: the same data get the same
    // output whatever the machine's load. Past it, damage met from then on is not searched
    // through: what follows it is written as gaps, and the result says the budget cut the
    // search. Decoding itself goes on.
    std::uint64_t searchWork = 0;
};

struct TolerantInflateResult {
    std::uint64_t written = 0;        // bytes given to the sink: cleanPrefix + afterDamage + gaps
    std::uint64_t cleanPrefix = 0;    // bytes decoded before the first error
    std::uint64_t afterDamage = 0;    // bytes decoded from the data after the first damage
    std::uint64_t gaps = 0;           // placeholder bytes written after it for lost data
    int damagedSpots = 0;             // decoding errors met (a cut-off end counts too)
    int resumed = 0;                  // times decoding picked up again
    bool reachedEnd = false;          // the stream's last block was decoded to its end
    bool stopped = false;             // the sink asked to stop
    bool cancelled = false;           // shouldStop ended the run: the output is not all there is
    bool budgetCut = false;           // searchWork ran out: some damage was not searched through
};

// Receives decoded bytes in order; false stops the run.
using InflateSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

TolerantInflateResult TolerantInflate(std::span<const std::uint8_t> compressed, const InflateSink& sink,
                                      const TolerantInflateOptions& options = {});

} // namespace keldor::recovery
