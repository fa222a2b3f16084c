#include "engine/deflate/TolerantInflate.h"

#include "engine/deflate/DeflateBlockProbe.h"
#include "engine/deflate/DeflateCodes.h"
#include "engine/deflate/SilentDamage.h"
#include "engine/deflate/TolerantInflater.h"
#include "engine/deflate/WorkMeter.h"

#include <algorithm>

namespace keldor::recovery {

namespace {

// Resumed output looked at to line the lost window up.
constexpr std::size_t kAlignOutput = 96 * 1024;
// Resumed output looked at to guess the lost bytes themselves.
constexpr std::size_t kFillOutput = 1u << 20;
// Candidate bits probed between two looks at the caller's stop request; a probe is cheap, a
// look costs a call.
constexpr std::uint64_t kBitsBetweenLooks = 4096;
// A resumed block whose window is unknown is judged by what follows it when at least this
// much of that decodes.
constexpr std::size_t kJudgedNext = 4096;
// Guessed lost bytes are judged on this much resumed output, when they stand in this many
// bytes of it at least, and may form at most this much larger a share of new strings.
constexpr std::size_t kGuessJudged = 1u << 20;
constexpr std::size_t kGuessesJudgedLeast = 64;
constexpr double kGuessMargin = 0.05;
// By how much the bytes an earlier resume adds must read more familiar than the rest of the
// resumed output for one to be taken, and how much less familiar they read from a start that
// is surely wrong.
constexpr double kClearlyFamiliar = 0.01;
constexpr double kClearlyJumbled = 0.03;

} // namespace

TolerantInflater::TolerantInflater(std::span<const std::uint8_t> compressed, const InflateSink& sink,
                                   const TolerantInflateOptions& options, StopCheck& stop)
    : m_options(options), m_sink(sink), m_stop(stop),
      m_damaged(compressed, options.placeholder, options.believeEnd, stop),
      m_otherFill(static_cast<std::uint8_t>(options.placeholder ^ 0x80)), m_otherWindow(kWindowSize, m_otherFill),
      m_out(kInflateChunk), m_twinOut(kInflateChunk), m_scratch(kInflateChunk), m_workAtStart(WorkDone())
{
}

// Whether the search's work is used up; once it is, it stays so. Asked only between steps,
// and the work counted depends on the data alone: the same data are cut at the same step.
bool TolerantInflater::OverBudget()
{
    if (!m_result.budgetCut && m_options.searchWork != 0 && WorkDone() - m_workAtStart >= m_options.searchWork)
        m_result.budgetCut = true;
    return m_result.budgetCut;
}

TolerantInflateResult TolerantInflater::Run()
{
    if (m_stop())
        return m_result;
    if (!m_inflater.Ready() || !m_damaged.Ready() || !m_twinInflater.Ready() || m_damaged.Data().empty())
        return m_result;
    if (!ResumeAfterSilentDamage() || m_stop())
        return m_result;
    DecodeAndResume();
    PadToStatedSize();
    return m_result;
}

// Damage that no decoding picked up behind (the rest of the stream lost, or cut off) leaves
// the output short of the stated size: the rest is gaps, so that the entry keeps its size and
// what the damage took shows where it lies.
void TolerantInflater::PadToStatedSize()
{
    if (m_result.damagedSpots == 0 || m_result.stopped || m_stop.Stopped() || m_options.outputLimit == 0 ||
        m_result.written >= m_options.outputLimit)
        return;
    m_afterDamage = true;
    EmitGap(m_options.outputLimit - m_result.written);
}

// ---- Decoding, and what follows an error

void TolerantInflater::DecodeAndResume()
{
    for (;;) {
        const std::optional<Damage> damage = DecodeToDamage();
        if (!damage)
            return;
        ++m_result.damagedSpots;
        // Out of time, the rest is left as gaps (PadToStatedSize).
        if (OverBudget())
            return;
        // First choice: the rest of the damaged block, decoded with its own codes, which
        // leads exactly to the next block.
        const Flow inside = ResumeInsideBlock(*damage);
        if (inside == Flow::Over)
            return;
        if (inside == Flow::NotTaken && !ResumeAtNextBlock(*damage))
            return;
    }
}

// Decodes from m_start, giving the output to the sink, up to a decoding error; nothing when
// the run is over instead (the stream's end, the output limit, the sink or the stop request).
std::optional<TolerantInflater::Damage> TolerantInflater::DecodeToDamage()
{
    Decoding run;
    if (!StartDecoding(run))
        return std::nullopt;
    std::uint64_t blockStart = m_start;
    for (;;) {
        if (m_stop())
            return std::nullopt;
        const std::size_t space = Room();
        if (space == 0)
            return std::nullopt;
        const auto step = m_inflater.Step(m_out.data(), space);
        const std::uint8_t* twin = StepTwin(run, space, step.produced);
        if (step.produced > 0 && !Emit(m_out.data(), twin, step.produced))
            return std::nullopt;
        if (step.status == Z_STREAM_END) {
            m_result.reachedEnd = true;
            return std::nullopt;
        }
        // A data error, or the data ends before the stream does.
        if (step.status != Z_OK)
            break;
        if (!step.atBlockEnd)
            continue;
        if (!NextHeaderBelievable(run))
            break;
        blockStart = m_inflater.BitPosition();
    }
    if (m_stop.Stopped())
        return std::nullopt;
    return LocateDamage(blockStart, run.readable);
}

// Starts the decoder at m_start, with the window the output so far gives once past damage,
// and the twin beside it where that window holds unknown bytes.
bool TolerantInflater::StartDecoding(Decoding& run)
{
    run.readable = m_damaged.UpToHole(m_start);
    if (!m_inflater.Start(run.readable, m_start, m_afterDamage ? WindowFromHistory() : nullptr))
        return false;
    // Only a window with unknown bytes in it needs the twin; a failed start of it (never
    // seen: it is the same start) counts the placeholder bytes as the gaps.
    run.twinNeeded = m_afterDamage && m_dictionary != m_twinDictionary;
    run.twinRuns = run.twinNeeded && m_twinInflater.Start(run.readable, m_start, &m_twinDictionary);
    m_damaged.ExtendOverStoredData(m_start, run.readable, m_inflater);
    if (run.twinRuns)
        m_twinInflater.ExtendInput(run.readable);
    return true;
}

// At a block end: whether the next block's header may be followed. A decoder that went
// astray in a damaged block usually meets a bad block header next, long before it meets an
// outright error.
bool TolerantInflater::NextHeaderBelievable(Decoding& run)
{
    const std::uint64_t next = m_inflater.BitPosition();
    m_damaged.ExtendOverStoredData(next, run.readable, m_inflater);
    if (run.twinRuns)
        m_twinInflater.ExtendInput(run.readable);
    const HeaderVerdict header = m_damaged.ClassifyHeader(next);
    return header != HeaderVerdict::Bad && (header != HeaderVerdict::Fixed || m_damaged.Confirm(next));
}

// The same step by the twin decoder: its output, or the main output with the placeholder
// bytes turned into the other fill when it cannot follow; the main output itself where all
// of the window is known.
const std::uint8_t* TolerantInflater::StepTwin(const Decoding& run, std::size_t space, std::size_t produced)
{
    if (!run.twinNeeded)
        return m_out.data();
    const bool runs = run.twinRuns;
    const std::size_t twinProduced = runs ? m_twinInflater.Step(m_twinOut.data(), space).produced : 0;
    if (!runs || twinProduced != produced)
        for (std::size_t i = 0; i < produced; ++i)
            m_twinOut[i] = m_out[i] == m_options.placeholder ? m_otherFill : m_out[i];
    return m_twinOut.data();
}

// The damage lies in the block that started at blockStart, so the next good block starts
// after it; the search goes on past the point where the error showed. Stopped by a hole, the
// block reached it without ending, so the next block starts behind the hole (or in it, and is
// lost).
TolerantInflater::Damage TolerantInflater::LocateDamage(std::uint64_t blockStart,
                                                        std::span<const std::uint8_t> readable) const
{
    Damage damage;
    damage.blockStart = blockStart;
    damage.searchFrom = blockStart + 1;
    damage.errorBit = m_inflater.BitPosition();
    damage.damageEnd = damage.errorBit;
    if (readable.size() < m_damaged.Data().size() && damage.errorBit + 8 >= readable.size() * 8) {
        const Hole* hole = m_damaged.HoleFrom(readable.size());
        if (hole != nullptr) {
            damage.searchFrom = std::max(damage.searchFrom, hole->end * 8);
            damage.damageEnd = hole->end * 8;
        }
    }
    return damage;
}

TolerantInflater::Flow TolerantInflater::ResumeInsideBlock(const Damage& damage)
{
    if (m_options.searchLimit == 0)
        return Flow::NotTaken;
    auto rest =
        ResyncInsideBlock(m_damaged.UpToHole(damage.damageEnd), damage.blockStart, damage.damageEnd, kMaxResumedBlock);
    std::vector<SymbolicByte> sample;
    std::optional<std::size_t> lost;
    bool taken = rest && rest->endBit <= m_damaged.Data().size() * 8 &&
                 (rest->lastBlock || (m_damaged.ClassifyHeader(rest->endBit) != HeaderVerdict::Bad &&
                                      m_damaged.Confirm(rest->endBit)));
    if (m_stop.Stopped())
        return Flow::Over;
    if (taken && OverBudget())
        return Flow::NotTaken;
    if (taken) {
        // With the stated size and the rest of the stream decoding to its end, how much the
        // damage took is known; only whether the rest fits there is asked (and the search
        // over every possible length is spared).
        const std::optional<std::size_t> told = LostFromStatedSize(*rest);
        if (m_stop.Stopped())
            return Flow::Over;
        if (told) {
            sample = rest->output;
            if (!rest->lastBlock)
                ContinueSymbolically(m_damaged.UpToHole(rest->endBit), rest->endBit, sample, kAlignOutput);
            if (LostWindowFits(m_history, sample, *told))
                lost = told;
        } else {
            lost = AlignResumed(*rest, m_history, sample);
        }
        // Lined up with the output before the damage, the rest is right; else only what it
        // reads like tells whether these were its own codes.
        taken = lost || ReadsLikeWhatFollows(*rest);
    }
    if (!taken)
        return Flow::NotTaken;
    std::optional<ResyncedBlock> earlier;
    if (lost)
        earlier = ResumeEarlier(damage, *rest, lost);
    if (earlier)
        rest = std::move(earlier);
    // Not lined up with the output before the damage, the rest may as well be the next
    // block's data decoded with this block's codes: a hole that took this block's end and
    // the next one's header leaves just that, and codes of like blocks are so alike that it
    // runs to the true block end and reads like the text, with wrong bytes all through it.
    // Only the block after it is sure to be decoded with its own codes.
    if (!lost && !rest->lastBlock)
        return ResumeAt(rest->endBit) ? Flow::Resumed : Flow::Over;
    ++m_result.resumed;
    m_afterDamage = true;
    // Behind a hole the guesses brought back no whole stretch on the benchmark, only wrong
    // bytes among the right ones: the lost bytes stay gaps there.
    if (!EmitResumed(*rest, m_history, m_twinHistory, sample, lost, {}, false))
        return Flow::Over;
    if (rest->lastBlock) {
        m_result.reachedEnd = true;
        return Flow::Over;
    }
    m_start = rest->endBit;
    return Flow::Resumed;
}

// Decoding picked up again where all trial paths met, lined up with the output before the
// damage; the true path ran there from one of their starts, some symbols earlier. Decoded
// from a true boundary, the bytes it adds in front (and those that copies take from them
// later) read like the text around them, more familiar than the rest of it; from a wrong one
// they form strings the text never had. Only the bytes that every start not surely wrong gives
// alike are taken, and only when one of them reads clearly better than the rest: a wrong
// byte costs more than the few symbols won.
std::optional<ResyncedBlock> TolerantInflater::ResumeEarlier(const Damage& damage, const ResyncedBlock& rest,
                                                             std::optional<std::size_t>& lost)
{
    struct Candidate {
        ResyncedBlock block;
        std::vector<std::int64_t> origins;
        std::size_t added = 0;
        std::vector<std::uint8_t> bytes; // resolved, from the candidate's own start
        double share = 1;
    };
    const std::span<const std::uint8_t> readable = m_damaged.UpToHole(damage.damageEnd);
    const std::size_t judged = std::min(rest.output.size(), kGuessJudged);
    std::vector<std::uint8_t> without(judged);
    ResolveResumedOutput(m_history, lost, {}, std::span<const SymbolicByte>(rest.output).first(judged),
                         m_options.placeholder, without.data());
    const double base = NewStringShare(m_history, without, m_options.placeholder);
    std::vector<Candidate> candidates;
    bool familiar = false;
    for (const std::uint64_t start : rest.starts) {
        if (m_stop() || OverBudget())
            return std::nullopt;
        Candidate c;
        std::optional<ResyncedBlock> from =
            DecodeBlockFrom(readable, damage.blockStart, start, kMaxResumedBlock, &c.origins);
        if (!from || from->endBit != rest.endBit || from->output.size() <= rest.output.size())
            continue;
        c.added = from->output.size() - rest.output.size();
        if (c.added > *lost)
            continue;
        c.bytes.resize(c.added + judged);
        ResolveResumedOutput(m_history, *lost - c.added, {},
                             std::span<const SymbolicByte>(from->output).first(c.added + judged), m_options.placeholder,
                             c.bytes.data());
        // The strings judged are those that hold a byte known only from this start.
        std::vector<std::uint8_t> known(c.bytes.size());
        std::size_t knownCount = 0;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            known[i] = i < c.added ? c.bytes[i] != m_options.placeholder : c.bytes[i] != without[i - c.added];
            knownCount += known[i];
        }
        // Too few strings to judge by, a start cannot be told wrong; clearly worse than the
        // rest, it is.
        const bool judgeable = knownCount >= kGuessesJudgedLeast;
        c.share = judgeable ? NewStringShare(m_history, c.bytes, m_options.placeholder, known) : base;
        if (c.share >= base + kClearlyJumbled)
            continue;
        familiar = familiar || (judgeable && c.share + kClearlyFamiliar <= base);
        c.block = std::move(*from);
        candidates.push_back(std::move(c));
    }
    // Every start that may be the true one must agree, and one must read clearly better than
    // the rest: in text of random matter (ids, hashes) a wrong start reads no worse.
    if (!familiar)
        return std::nullopt;
    // Starts on paths that merge before the resume point decode the same symbols from where
    // they merged: the last k bytes before it are taken when every such start gives them
    // alike, each as the same literal or as a copy of the same place (seen from a resume k
    // bytes before it).
    const Candidate& first = *std::max_element(candidates.begin(), candidates.end(),
                                               [](const Candidate& a, const Candidate& b) { return a.added < b.added; });
    // What byte j before the resume point is for a resume k bytes before it: a literal's
    // value, or (as a negative number) where the copied byte lies, from the resume point.
    const auto key = [](const Candidate& c, std::size_t j, std::size_t k) -> std::int64_t {
        const std::int64_t o = c.origins[c.added - j];
        const auto cut = static_cast<std::int64_t>(c.added - k);
        return o >= cut ? std::int64_t{c.block.output[static_cast<std::size_t>(o)]}
                        : o - static_cast<std::int64_t>(c.added) - 1;
    };
    std::size_t agreed = 0;
    for (std::size_t k = 1; k <= first.added; ++k) {
        bool same = true;
        for (const Candidate& c : candidates) {
            if (c.added < k) {
                same = false;
                break;
            }
            for (std::size_t j = 1; j <= k && same; ++j)
                same = key(c, j, k) == key(first, j, k);
            if (!same)
                break;
        }
        if (!same)
            break;
        agreed = k;
    }
    if (agreed == 0)
        return std::nullopt;
    // Decoding picks up at the first symbol boundary of the agreed bytes, on the path they
    // share: copies there come from the bytes decoded since or from before that point, never
    // through what the first start decoded before the paths merged.
    const auto boundary = BoundaryAtOutput(readable, damage.blockStart, first.block.resumeBit, first.added - agreed);
    if (!boundary || boundary->second >= first.added)
        return std::nullopt;
    agreed = first.added - boundary->second;
    std::optional<ResyncedBlock> taken = DecodeBlockFrom(readable, damage.blockStart, boundary->first, kMaxResumedBlock);
    if (!taken || taken->endBit != rest.endBit || taken->output.size() != rest.output.size() + agreed)
        return std::nullopt;
    lost = *lost - agreed;
    return taken;
}

// Picks decoding up at the next block that starts after the damage, with nothing of the
// window known; false when there is none within the search limit or the run is over.
bool TolerantInflater::ResumeAtNextBlock(const Damage& damage)
{
    const std::optional<std::uint64_t> found = SearchNextBlock(damage);
    return found && ResumeAt(*found);
}

// Picks decoding up at the block that starts at `found`, with nothing of the window known.
bool TolerantInflater::ResumeAt(std::uint64_t found)
{
    const std::optional<std::uint64_t> restOutput = OutputToEnd(found);
    // A stream that gives more than the stated size leaves room for is another one (the next
    // entry's, read past this one's end): nothing of it is this stream's.
    if (restOutput && m_options.outputLimit != 0 && m_result.written + *restOutput > m_options.outputLimit)
        return false;
    ++m_result.resumed;
    m_start = found;
    m_afterDamage = true;
    if (restOutput)
        if (!EmitGap(GapBeforeRest(*restOutput)))
            return false;
    if (m_stop.Stopped())
        return false;
    // Nothing of the window is known past a lost stretch of unknown length. With the length
    // told by the stated size, the output before the damage is at its place behind the gap,
    // and copies that reach past the gap into it are right.
    if (!restOutput || m_options.outputLimit == 0)
        ForgetWindow();
    return true;
}

// The first bit past the damage where a block header passes and decoding runs on cleanly.
std::optional<std::uint64_t> TolerantInflater::SearchNextBlock(const Damage& damage)
{
    const std::span<const std::uint8_t> in = m_damaged.Data();
    const std::uint64_t from = damage.searchFrom;
    const std::uint64_t endBit =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(in.size()) * 8, damage.errorBit + m_options.searchLimit * 8);
    for (std::uint64_t bit = from; bit < endBit; ++bit) {
        if ((bit - from) % kBitsBetweenLooks == 0) {
            if (m_stop() || OverBudget())
                return std::nullopt;
            CountWork(kBitsBetweenLooks);
        }
        if (ProbeBlock(in, bit) == BlockKind::None)
            continue;
        if (m_damaged.Confirm(bit))
            return bit;
        if (m_stop.Stopped())
            return std::nullopt;
    }
    return std::nullopt;
}

// ---- Judging resumed output

// How many bytes the damage took in front of a resumed block, as the stated size tells it:
// when the stream decodes from the block to its end, all but those bytes are accounted for.
// Nothing when that is more than the window (copies cannot tell the rest from the gap then).
std::optional<std::size_t> TolerantInflater::LostFromStatedSize(const ResyncedBlock& rest)
{
    if (m_options.outputLimit == 0)
        return std::nullopt;
    std::uint64_t have = m_result.written + rest.output.size();
    if (!rest.lastBlock) {
        const std::optional<std::uint64_t> more = OutputToEnd(rest.endBit);
        if (!more)
            return std::nullopt;
        have += *more;
    }
    if (have > m_options.outputLimit || m_options.outputLimit - have >= kWindowSize)
        return std::nullopt;
    return static_cast<std::size_t>(m_options.outputLimit - have);
}

// How many bytes were lost in front of a resumed block, judged on its output and (when that
// is short) the blocks after it.
std::optional<std::size_t> TolerantInflater::AlignResumed(const ResyncedBlock& rest,
                                                          std::span<const std::uint8_t> before,
                                                          std::vector<SymbolicByte>& sample) const
{
    sample = rest.output;
    if (!rest.lastBlock)
        ContinueSymbolically(m_damaged.UpToHole(rest.endBit), rest.endBit, sample, kAlignOutput);
    return AlignLostWindow(before, sample, 0, kWindowSize);
}

// How many bytes the stream gives from `bit` to its end, when it gets there without another
// damaged spot; it decodes the way the main loop does, window content aside.
std::optional<std::uint64_t> TolerantInflater::OutputToEnd(std::uint64_t bit)
{
    std::span<const std::uint8_t> reach = m_damaged.UpToHole(bit);
    if (!m_twinInflater.Start(reach, bit, &m_damaged.UnknownWindow()))
        return std::nullopt;
    m_damaged.ExtendOverStoredData(bit, reach, m_twinInflater);
    std::uint64_t total = 0;
    for (;;) {
        // This runs to the stream's end without giving anything to the sink.
        if (m_stop())
            return std::nullopt;
        const auto step = m_twinInflater.Step(m_scratch.data(), m_scratch.size());
        CountWork(step.produced);
        total += step.produced;
        if (m_options.outputLimit != 0 && total > m_options.outputLimit)
            return std::nullopt;
        if (step.status == Z_STREAM_END)
            return total;
        if (step.status != Z_OK)
            return std::nullopt;
        if (!step.atBlockEnd)
            continue;
        const std::uint64_t next = m_twinInflater.BitPosition();
        m_damaged.ExtendOverStoredData(next, reach, m_twinInflater);
        const HeaderVerdict header = m_damaged.ClassifyHeader(next);
        if (header == HeaderVerdict::Bad)
            return std::nullopt;
        // Confirm starts the trial decoder afresh; this one goes on where it was.
        if (header == HeaderVerdict::Fixed && !m_damaged.Confirm(next))
            return std::nullopt;
    }
}

// Whether a block resumed behind a hole with its window unknown was decoded with its own
// codes. A hole that swallowed the block's end and the next block's header leaves the next
// block's data to be decoded with the damaged block's codes; codes of like blocks are alike,
// so that runs cleanly to a true block end, but it gets many symbols wrong, and every later
// copy carries them on. What follows the resumed block decodes with its own codes: the
// strings its copies from the resumed block form are ones the text had before when that
// block is right, and new jumbles when it is not.
bool TolerantInflater::ReadsLikeWhatFollows(const ResyncedBlock& rest)
{
    if (rest.lastBlock)
        return true;
    // What follows, decoded with the rest as its window and with that unknown too. With the
    // window before the rest unknown, each of its bytes resolves on its own: only the last
    // window's worth is needed.
    std::vector<std::uint8_t> resumedWindow(kWindowSize, m_options.placeholder);
    const std::size_t tail = std::min(rest.output.size(), kWindowSize);
    ResolveResumedOutput({}, std::nullopt, {}, std::span<const SymbolicByte>(rest.output).last(tail),
                         m_options.placeholder, resumedWindow.data() + (kWindowSize - tail));
    const std::vector<std::uint8_t> withRest = DecodeFollowing(rest.endBit, resumedWindow);
    const std::vector<std::uint8_t> without = DecodeFollowing(rest.endBit, m_damaged.UnknownWindow());
    if (withRest.size() < kJudgedNext || withRest.size() != without.size())
        return true;
    // Only the strings that hold a byte the rest brought are judged: the rest's own codes
    // give strings the text had before, another block's codes jumbles.
    return AddedBytesReadAlike(m_history, withRest, without, m_options.placeholder, 0.0, 0);
}

// Up to kJudgedOutput bytes decoded from `bit` with `seen` as the window.
std::vector<std::uint8_t> TolerantInflater::DecodeFollowing(std::uint64_t bit, const std::vector<std::uint8_t>& seen)
{
    std::vector<std::uint8_t> next;
    if (!m_twinInflater.Start(m_damaged.UpToHole(bit), bit, &seen))
        return next;
    while (next.size() < kJudgedOutput) {
        const auto step = m_twinInflater.Step(m_scratch.data(), kJudgedOutput - next.size());
        CountWork(step.produced);
        next.insert(next.end(), m_scratch.data(), m_scratch.data() + step.produced);
        if (step.status != Z_OK)
            break;
    }
    return next;
}

// Guessed lost bytes are kept only when the strings they form where they are copied to are
// as familiar as the rest of the text: a wrong guess forms strings never seen, and every
// later copy carries it on, where a gap would only have stayed a gap.
bool TolerantInflater::GuessesReadAlike(std::span<const std::uint8_t> kept, std::span<const SymbolicByte> after,
                                        std::size_t lost, const std::vector<int>& guesses) const
{
    const std::span<const SymbolicByte> judged = after.first(std::min(after.size(), kGuessJudged));
    std::vector<std::uint8_t> with(judged.size());
    std::vector<std::uint8_t> without(judged.size());
    ResolveResumedOutput(kept, lost, guesses, judged, m_options.placeholder, with.data());
    ResolveResumedOutput(kept, lost, {}, judged, m_options.placeholder, without.data());
    return AddedBytesReadAlike(kept, with, without, m_options.placeholder, kGuessMargin, kGuessesJudgedLeast);
}

// Lost bytes are guessed from every place they are copied to, far past the block; none are
// kept when they do not read like the text.
std::vector<int> TolerantInflater::GuessFromCopies(const ResyncedBlock& rest, std::span<const std::uint8_t> kept,
                                                   const std::vector<SymbolicByte>& sample, std::size_t lost,
                                                   std::span<const std::uint8_t> knownFirst) const
{
    std::vector<SymbolicByte> wide = rest.output;
    if (!rest.lastBlock)
        ContinueSymbolically(m_damaged.UpToHole(rest.endBit), rest.endBit, wide, kFillOutput);
    const std::vector<SymbolicByte>& copiedTo = wide.size() > sample.size() ? wide : sample;
    std::vector<int> guesses = GuessLostBytes(kept, copiedTo, lost, knownFirst);
    if (!GuessesReadAlike(kept, copiedTo, lost, guesses))
        guesses.clear();
    return guesses;
}

// ---- Giving output

std::size_t TolerantInflater::Room() const
{
    return m_options.outputLimit == 0
               ? kInflateChunk
               : static_cast<std::size_t>(std::min<std::uint64_t>(kInflateChunk, m_options.outputLimit - m_result.written));
}

void TolerantInflater::Remember(const std::uint8_t* data, const std::uint8_t* twin, std::size_t size)
{
    m_history.insert(m_history.end(), data, data + size);
    m_twinHistory.insert(m_twinHistory.end(), twin, twin + size);
    if (m_history.size() > 2 * kHistory) {
        m_history.erase(m_history.begin(), m_history.end() - static_cast<std::ptrdiff_t>(kHistory));
        m_twinHistory.erase(m_twinHistory.begin(), m_twinHistory.end() - static_cast<std::ptrdiff_t>(kHistory));
    }
}

// A window's worth of unknown bytes: what back-references see past a lost stretch of unknown
// length.
void TolerantInflater::ForgetWindow()
{
    Remember(m_damaged.UnknownWindow().data(), m_otherWindow.data(), kWindowSize);
}

// Gives bytes to the sink within the output limit; false when the sink asked to stop (or the
// stop request said yes). twin is the same output decoded with the other fill (data itself
// where all is known).
bool TolerantInflater::Emit(const std::uint8_t* data, const std::uint8_t* twin, std::size_t size)
{
    if (m_options.outputLimit != 0)
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_options.outputLimit - m_result.written));
    if (m_stop())
        return false;
    if (size == 0)
        return true;
    Remember(data, twin, size);
    m_result.written += size;
    if (m_afterDamage) {
        std::size_t gaps = 0;
        if (twin != data)
            for (std::size_t i = 0; i < size; ++i)
                gaps += data[i] != twin[i] ? 1 : 0;
        m_result.afterDamage += size - gaps;
        m_result.gaps += gaps;
    } else {
        m_result.cleanPrefix += size;
    }
    if (!m_sink(data, size)) {
        m_result.stopped = true;
        return false;
    }
    return true;
}

bool TolerantInflater::EmitGap(std::uint64_t size)
{
    const std::vector<std::uint8_t> gap(static_cast<std::size_t>(std::min<std::uint64_t>(size, kInflateChunk)),
                                        m_options.placeholder);
    const std::vector<std::uint8_t> twinGap(gap.size(), m_otherFill);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, gap.size()));
        if (!Emit(gap.data(), twinGap.data(), piece))
            return false;
        left -= piece;
    }
    return true;
}

// Where the number of bytes a damaged spot took is unknown but the rest of the stream decodes
// to its end, the entry's stated size tells it: that many gap bytes keep every later byte at
// its own offset and show where the data was lost. They come from the stated size alone, so
// the window stays unknown all the same.
std::uint64_t TolerantInflater::GapBeforeRest(std::uint64_t restOutput) const
{
    const std::uint64_t have = m_result.written + restOutput;
    return m_options.outputLimit != 0 && have < m_options.outputLimit ? m_options.outputLimit - have : 0;
}

// Gives the lost bytes (guessed where possible; the first of them may be known, as what a
// decoder gave right up to the damage) and the rest of the block; with the lost length
// unknown, nothing of the window is known.
bool TolerantInflater::EmitResumed(const ResyncedBlock& rest, std::span<const std::uint8_t> before,
                                   std::span<const std::uint8_t> twinBefore, const std::vector<SymbolicByte>& sample,
                                   std::optional<std::size_t> lost, std::span<const std::uint8_t> knownFirst,
                                   bool guess)
{
    // Copies: emitting adds to the history these may view.
    const std::vector<std::uint8_t> kept(before.begin(), before.end());
    const std::vector<std::uint8_t> twinKept(twinBefore.begin(), twinBefore.end());
    std::vector<int> guesses;
    if (lost && guess)
        guesses = GuessFromCopies(rest, kept, sample, *lost, knownFirst);
    if (lost ? !EmitLostBytes(*lost, guesses) : !EmitGapOfUnknownLength(rest))
        return false;
    std::vector<std::uint8_t> bytes(rest.output.size());
    std::vector<std::uint8_t> twin(rest.output.size());
    ResolveResumedOutput(kept, lost, guesses, rest.output, m_options.placeholder, bytes.data());
    ResolveResumedOutput(twinKept, lost, guesses, rest.output, m_otherFill, twin.data());
    return Emit(bytes.data(), twin.data(), bytes.size());
}

bool TolerantInflater::EmitLostBytes(std::size_t lost, const std::vector<int>& guesses)
{
    std::vector<std::uint8_t> lostBytes(lost, m_options.placeholder);
    std::vector<std::uint8_t> twinLost(lost, m_otherFill);
    for (std::size_t i = 0; i < guesses.size(); ++i)
        if (guesses[i] >= 0)
            lostBytes[i] = twinLost[i] = static_cast<std::uint8_t>(guesses[i]);
    return Emit(lostBytes.data(), twinLost.data(), lostBytes.size());
}

// In front of a resumed block whose lost stretch has no known length: the gap the stated
// size tells, when the rest of the stream decodes to its end, and an unknown window.
bool TolerantInflater::EmitGapOfUnknownLength(const ResyncedBlock& rest)
{
    std::optional<std::uint64_t> restOutput = rest.output.size();
    if (!rest.lastBlock) {
        if (const auto more = OutputToEnd(rest.endBit))
            restOutput = *restOutput + *more;
        else
            restOutput.reset();
        if (m_stop.Stopped())
            return false;
    }
    if (restOutput && !EmitGap(GapBeforeRest(*restOutput)))
        return false;
    if (!restOutput || m_options.outputLimit == 0)
        ForgetWindow();
    return true;
}

const std::vector<std::uint8_t>* TolerantInflater::WindowFromHistory()
{
    const std::size_t size = std::min(m_history.size(), kWindowSize);
    m_dictionary.assign(m_history.end() - static_cast<std::ptrdiff_t>(size), m_history.end());
    m_twinDictionary.assign(m_twinHistory.end() - static_cast<std::ptrdiff_t>(size), m_twinHistory.end());
    return &m_dictionary;
}

} // namespace keldor::recovery

keldor::recovery::TolerantInflateResult keldor::recovery::TolerantInflate(std::span<const std::uint8_t> compressed,
                                                                          const InflateSink& sink,
                                                                          const TolerantInflateOptions& options)
{
    StopCheck stop(options.shouldStop);
    TolerantInflateResult result = TolerantInflater(compressed, sink, options, stop).Run();
    // Stopped on request, the run is cut short wherever it was, the sink's own stop aside.
    if (stop.Stopped()) {
        result.cancelled = true;
        result.stopped = false;
    }
    return result;
}
