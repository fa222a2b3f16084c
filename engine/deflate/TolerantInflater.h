#pragma once
// The tolerant inflater's run over one stream (TolerantInflate() is its entry point): its
// state is the output so far, with what back-references see of it, and the decoders; its
// steps are decoding up to damage, picking up again inside the damaged block or at the next
// block, and giving what was resumed to the sink. Damage that inflate decodes through without
// an error is looked for first when the stream's CRC is known (TolerantInflaterSilent.cpp).

#include "engine/deflate/BitInflater.h"
#include "engine/deflate/DamagedStream.h"
#include "engine/deflate/DeflateResync.h"
#include "engine/deflate/LostWindowAlign.h"
#include "engine/deflate/SilentDamageSearch.h"
#include "engine/deflate/StopCheck.h"
#include "engine/deflate/TolerantInflate.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldor::recovery {

class TolerantInflater {
public:
    TolerantInflater(std::span<const std::uint8_t> compressed, const InflateSink& sink,
                     const TolerantInflateOptions& options, StopCheck& stop);
    TolerantInflater(const TolerantInflater&) = delete;
    TolerantInflater& operator=(const TolerantInflater&) = delete;

    TolerantInflateResult Run();

private:
    // Output kept from before a damaged spot: the window, and text to line a resumed window up
    // against.
    static constexpr std::size_t kHistory = 256 * 1024;
    // A damaged block is decoded to its end in memory; no real block is this long.
    static constexpr std::size_t kMaxResumedBlock = 16u << 20;
    // How much resumed output is compared with what other decoding gives.
    static constexpr std::size_t kJudgedOutput = 65536;

    // What a step leaves the run with.
    enum class Flow { Over, NotTaken, Resumed };

    // A decoding error met: the block it lies in, the bit where it showed, where the search
    // for the next block starts and where the damage ends as far as can be told.
    struct Damage {
        std::uint64_t blockStart = 0;
        std::uint64_t errorBit = 0;
        std::uint64_t searchFrom = 0;
        std::uint64_t damageEnd = 0;
    };

    // A place where silent damage may show, with the output before it that is trusted.
    struct SilentSpot {
        std::span<const std::uint8_t> all; // inflate's whole output
        const SilentPoint& point;
        std::size_t cut = 0;                 // output trusted up to here
        std::span<const std::uint8_t> before; // the trusted output's tail, to line up against
    };

    // One decoding run from m_start: what it may read, and whether the twin follows it.
    struct Decoding {
        std::span<const std::uint8_t> readable;
        bool twinNeeded = false;
        bool twinRuns = false;
    };

    // Decoding picked up again inside the damaged block at some output offset.
    struct Attempt {
        std::optional<ResyncedBlock> rest;
        std::vector<SymbolicByte> sample;
        std::optional<std::size_t> lost;
        LostPrefix trusted;
    };

    // ---- Decoding, and what follows an error (TolerantInflate.cpp)
    void DecodeAndResume();
    bool OverBudget();
    void PadToStatedSize();
    std::optional<Damage> DecodeToDamage();
    bool StartDecoding(Decoding& run);
    bool NextHeaderBelievable(Decoding& run);
    const std::uint8_t* StepTwin(const Decoding& run, std::size_t space, std::size_t produced);
    Damage LocateDamage(std::uint64_t blockStart, std::span<const std::uint8_t> readable) const;
    Flow ResumeInsideBlock(const Damage& damage);
    std::optional<ResyncedBlock> ResumeEarlier(const Damage& damage, const ResyncedBlock& rest,
                                               std::optional<std::size_t>& lost);
    bool ResumeAtNextBlock(const Damage& damage);
    bool ResumeAt(std::uint64_t found);
    std::optional<std::uint64_t> SearchNextBlock(const Damage& damage);

    // ---- Judging resumed output
    std::optional<std::size_t> LostFromStatedSize(const ResyncedBlock& rest);
    std::optional<std::size_t> AlignResumed(const ResyncedBlock& rest, std::span<const std::uint8_t> before,
                                            std::vector<SymbolicByte>& sample) const;
    std::optional<std::uint64_t> OutputToEnd(std::uint64_t bit);
    bool ReadsLikeWhatFollows(const ResyncedBlock& rest);
    std::vector<std::uint8_t> DecodeFollowing(std::uint64_t bit, const std::vector<std::uint8_t>& seen);
    bool GuessesReadAlike(std::span<const std::uint8_t> kept, std::span<const SymbolicByte> after, std::size_t lost,
                          const std::vector<int>& guesses) const;
    std::vector<int> GuessFromCopies(const ResyncedBlock& rest, std::span<const std::uint8_t> kept,
                                     const std::vector<SymbolicByte>& sample, std::size_t lost,
                                     std::span<const std::uint8_t> knownFirst) const;

    // ---- Giving output
    std::size_t Room() const;
    void Remember(const std::uint8_t* data, const std::uint8_t* twin, std::size_t size);
    void ForgetWindow();
    bool Emit(const std::uint8_t* data, const std::uint8_t* twin, std::size_t size);
    bool EmitGap(std::uint64_t size);
    std::uint64_t GapBeforeRest(std::uint64_t restOutput) const;
    bool EmitResumed(const ResyncedBlock& rest, std::span<const std::uint8_t> before,
                     std::span<const std::uint8_t> twinBefore, const std::vector<SymbolicByte>& sample,
                     std::optional<std::size_t> lost, std::span<const std::uint8_t> knownFirst, bool guess);
    bool EmitLostBytes(std::size_t lost, const std::vector<int>& guesses);
    bool EmitGapOfUnknownLength(const ResyncedBlock& rest);
    const std::vector<std::uint8_t>* WindowFromHistory();

    // ---- Damage inflate decodes through (TolerantInflaterSilent.cpp)
    bool ResumeAfterSilentDamage();
    Flow TrySilentPoint(std::span<const std::uint8_t> all, const SilentPoint& point);
    Attempt AttemptAt(const SilentSpot& spot, std::uint64_t blockOutput);
    void MoveCloser(const SilentSpot& spot, Attempt& chosen);
    bool Agrees(const SilentSpot& spot, const Attempt& chosen, const std::vector<int>& guessed,
                const Attempt& closer) const;
    bool ChangesNothing(const SilentSpot& spot, const ResyncedBlock& rest, std::size_t lost) const;
    bool ReadsBetter(const SilentSpot& spot, const ResyncedBlock& rest, std::size_t lost) const;
    Flow EmitSilentResume(const SilentSpot& spot, const Attempt& chosen);

    const TolerantInflateOptions& m_options;
    const InflateSink& m_sink;
    StopCheck& m_stop;
    DamagedStream m_damaged;
    TolerantInflateResult m_result;

    BitInflater m_inflater;
    // Decodes what m_inflater decodes, with every unknown byte of the window holding another
    // value: where the two outputs differ, a byte came from lost data and is a gap.
    BitInflater m_twinInflater;
    const std::uint8_t m_otherFill;
    const std::vector<std::uint8_t> m_otherWindow;
    std::vector<std::uint8_t> m_out;
    std::vector<std::uint8_t> m_twinOut;
    std::vector<std::uint8_t> m_scratch;
    // What back-references see: the output, with unknown bytes where the window was lost;
    // and the same with those bytes holding m_otherFill instead of the placeholder.
    std::vector<std::uint8_t> m_history;
    std::vector<std::uint8_t> m_twinHistory;
    std::vector<std::uint8_t> m_dictionary;
    std::vector<std::uint8_t> m_twinDictionary;
    // Output given since the first damaged spot counts as recovered (or as gaps).
    bool m_afterDamage = false;
    // Where the next decoding starts.
    std::uint64_t m_start = 0;
    // The work counted on this thread when the run started (the budget is searchWork past it).
    const std::uint64_t m_workAtStart;
};

} // namespace keldor::recovery
