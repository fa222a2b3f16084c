// The tolerant inflater's first step when the stream's CRC is known: damage that inflate
// decodes through without an error (a few flipped bits) is looked for in the whole output,
// and decoding picks up again just past it, inside the same block.

#include "engine/deflate/DeflateCodes.h"
#include "engine/deflate/SilentDamage.h"
#include "engine/deflate/TolerantInflater.h"

#include <algorithm>

namespace keldor::recovery {

namespace {

// Bits skipped past the symbol where such damage starts: flipped bits come in bursts.
constexpr std::uint64_t kBurst = 96;
// Bytes a closer start must decode the way the lost bytes were guessed before it is taken.
constexpr std::size_t kAgreeing = 16;
// By how much fewer new strings resumed output must have than inflate's to be taken.
constexpr double kClearlyBetter = 0.02;

// Whether the byte the resumed output holds at i is known, for a window lost lost bytes back.
bool KnownAt(const ResyncedBlock& rest, std::size_t i, std::size_t lost)
{
    const SymbolicByte s = rest.output[i];
    return s >= 0 || static_cast<std::size_t>(-s) > lost;
}

} // namespace

// False when the run is over; true when decoding goes on at m_start (where it picked up
// again, or the stream's start when nothing was found).
bool TolerantInflater::ResumeAfterSilentDamage()
{
    if (!m_options.expectedCrc || m_damaged.HasHoles() || m_options.searchLimit == 0)
        return true;
    const auto damage = FindSilentDamagePoints(m_damaged.Data(), *m_options.expectedCrc, m_stop);
    if (!damage)
        return true;
    for (const SilentPoint& point : damage->points) {
        if (m_stop())
            return false;
        if (OverBudget())
            return true;
        const Flow flow = TrySilentPoint(damage->output, point);
        if (flow == Flow::Over)
            return false;
        if (flow == Flow::Resumed)
            return true;
    }
    return true;
}

TolerantInflater::Flow TolerantInflater::TrySilentPoint(std::span<const std::uint8_t> all, const SilentPoint& point)
{
    // The output is right up to a little before the point where it stops looking like itself;
    // decoding picks up again a little after it, inside the same block.
    const std::size_t cut = point.shows > kSilentMargin ? point.shows - kSilentMargin : 0;
    const SilentSpot spot{all, point, cut,
                          all.subspan(cut > kHistory ? cut - kHistory : 0, cut > kHistory ? kHistory : cut)};
    Attempt chosen = AttemptAt(spot, point.shows + kSilentMargin - point.blockOutput);
    if (m_stop.Stopped())
        return Flow::Over;
    if (!chosen.lost || ChangesNothing(spot, *chosen.rest, *chosen.lost))
        return Flow::NotTaken;
    MoveCloser(spot, chosen);
    if (m_stop.Stopped())
        return Flow::Over;
    if (chosen.lost && ChangesNothing(spot, *chosen.rest, *chosen.lost))
        chosen.lost.reset();
    // Picking up again in the right place gives text like the text before it; the wrong
    // place or the wrong window gives a jumble, as inflate did.
    if (chosen.lost && !ReadsBetter(spot, *chosen.rest, *chosen.lost))
        chosen.lost.reset();
    if (!chosen.lost)
        return Flow::NotTaken;
    return EmitSilentResume(spot, chosen);
}

// Decoding picked up again blockOutput bytes into the block that holds the point, lined up
// with the output before it.
TolerantInflater::Attempt TolerantInflater::AttemptAt(const SilentSpot& spot, std::uint64_t blockOutput)
{
    Attempt a;
    if (m_stop() || OverBudget())
        return a;
    const std::span<const std::uint8_t> in = m_damaged.Data();
    const auto resume = BitAtBlockOutput(in, spot.point.blockBit, blockOutput);
    if (!resume)
        return a;
    a.rest = ResyncInsideBlock(in, spot.point.blockBit, *resume + kBurst, kMaxResumedBlock);
    if (!a.rest || a.rest->endBit != spot.point.blockEndBit)
        return a;
    a.lost = AlignResumed(*a.rest, spot.before, a.sample);
    if (a.lost)
        a.trusted = TrustLostPrefix(spot.before, a.sample, *a.lost, spot.all.subspan(spot.cut));
    return a;
}

// What the astray decoder gave is right up to the damage itself: decoding can pick up again
// just past it, losing less. Where the damage starts is only estimated, so a closer start is
// taken only when what it decodes in front of the first start agrees with what the lost bytes
// were guessed to be there: a start inside the damage decodes bytes that do not.
void TolerantInflater::MoveCloser(const SilentSpot& spot, Attempt& chosen)
{
    const std::vector<int> guessed = GuessLostBytes(spot.before, chosen.sample, *chosen.lost,
                                                    spot.all.subspan(spot.cut, chosen.trusted.right));
    // Starting from where the fit first bends is a guess too (the damage may start later);
    // where the fit turns down for good, the damage has started.
    std::vector<std::size_t> bases = {chosen.trusted.damageBefore};
    if (m_options.guessLostBytes)
        bases.insert(bases.begin(), chosen.trusted.right);
    for (const std::size_t base : bases) {
        if (spot.cut + base <= spot.point.blockOutput)
            continue;
        Attempt closer = AttemptAt(spot, spot.cut + base - spot.point.blockOutput);
        if (Agrees(spot, chosen, guessed, closer)) {
            chosen = std::move(closer);
            return;
        }
    }
}

bool TolerantInflater::Agrees(const SilentSpot& spot, const Attempt& chosen, const std::vector<int>& guessed,
                              const Attempt& closer) const
{
    if (!closer.lost || *closer.lost >= *chosen.lost)
        return false;
    const std::size_t span = *chosen.lost - *closer.lost;
    if (span > closer.rest->output.size())
        return false;
    std::vector<std::uint8_t> bytes(span);
    ResolveResumedOutput(spot.before, closer.lost, {}, std::span<const SymbolicByte>(closer.rest->output).first(span),
                         m_options.placeholder, bytes.data());
    std::size_t compared = 0;
    std::size_t same = 0;
    for (std::size_t i = 0; i < span; ++i) {
        const int guess = guessed[*closer.lost + i];
        if (!KnownAt(*closer.rest, i, *closer.lost) || guess < 0)
            continue;
        ++compared;
        same += bytes[i] == guess ? 1 : 0;
    }
    return compared >= kAgreeing && same * 20 >= compared * 19;
}

// Clean data with a wrong CRC (a damaged header) can look damaged where the text changes its
// kind, and a place tried may lie before or after the damage. There decoding picks up again
// exactly where inflate was and gives exactly its bytes.
bool TolerantInflater::ChangesNothing(const SilentSpot& spot, const ResyncedBlock& rest, std::size_t lost) const
{
    const std::size_t at = spot.cut + lost;
    const std::size_t span = std::min(rest.output.size(), spot.all.size() > at ? spot.all.size() - at : 0);
    std::vector<std::uint8_t> bytes(span);
    ResolveResumedOutput(spot.before, lost, {}, std::span<const SymbolicByte>(rest.output).first(span),
                         m_options.placeholder, bytes.data());
    for (std::size_t i = 0; i < span; ++i)
        if (KnownAt(rest, i, lost) && bytes[i] != spot.all[at + i])
            return false;
    return span != 0;
}

bool TolerantInflater::ReadsBetter(const SilentSpot& spot, const ResyncedBlock& rest, std::size_t lost) const
{
    const std::size_t at = spot.cut + lost;
    const std::size_t span =
        std::min({rest.output.size(), spot.all.size() > at ? spot.all.size() - at : 0, kJudgedOutput});
    std::vector<std::uint8_t> bytes(span);
    ResolveResumedOutput(spot.before, lost, {}, std::span<const SymbolicByte>(rest.output).first(span),
                         m_options.placeholder, bytes.data());
    const double resumed = NewStringShare(spot.before, bytes, m_options.placeholder);
    const double astray = NewStringShare(spot.before, spot.all.subspan(at, span), m_options.placeholder);
    return resumed + kClearlyBetter <= astray;
}

// Gives inflate's output up to the cut, then the lost bytes and the rest of the block.
TolerantInflater::Flow TolerantInflater::EmitSilentResume(const SilentSpot& spot, const Attempt& chosen)
{
    const ResyncedBlock& rest = *chosen.rest;
    for (std::size_t at = 0; at < spot.cut; at += kInflateChunk)
        if (!Emit(spot.all.data() + at, spot.all.data() + at, std::min(kInflateChunk, spot.cut - at)))
            return Flow::Over;
    m_afterDamage = true;
    ++m_result.damagedSpots;
    ++m_result.resumed;
    if (!EmitResumed(rest, spot.before, spot.before, chosen.sample, chosen.lost,
                     spot.all.subspan(spot.cut, chosen.trusted.right), m_options.guessLostBytes))
        return Flow::Over;
    if (rest.lastBlock) {
        m_result.reachedEnd = true;
        return Flow::Over;
    }
    m_start = rest.endBit;
    return Flow::Resumed;
}

} // namespace keldor::recovery
