#include "engine/SilentDamage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kStep = 512;
constexpr std::size_t kGram = 4;
constexpr std::size_t kSeenBits = std::size_t{1} << 24;
// Windows looked at before judging (the text's own rate of new strings settles), and after a
// jump (it must last: a one-off burst of new strings is just new text).
constexpr std::size_t kWarmUp = 64;
constexpr std::size_t kLasting = 16;

std::size_t Slot(const std::uint8_t* gram)
{
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < kGram; ++i)
        key = (key << 8) | gram[i];
    return static_cast<std::size_t>((key * 0x9E3779B1u) >> 8) & (kSeenBits - 1);
}

} // namespace

std::optional<std::size_t> FindSilentDamage(std::span<const std::uint8_t> output)
{
    if (output.size() < (kWarmUp + kLasting) * kStep)
        return std::nullopt;
    std::vector<bool> seen(kSeenBits, false);
    std::vector<double> share;
    for (std::size_t at = 0; at + kStep + kGram <= output.size(); at += kStep) {
        std::size_t fresh = 0;
        for (std::size_t i = at; i < at + kStep; ++i)
            fresh += seen[Slot(output.data() + i)] ? 0 : 1;
        for (std::size_t i = at; i < at + kStep; ++i)
            seen[Slot(output.data() + i)] = true;
        share.push_back(static_cast<double>(fresh) / kStep);
    }
    // The text's usual share of new strings: the median over the windows before.
    std::vector<double> sorted;
    for (std::size_t w = kWarmUp; w + kLasting < share.size(); ++w) {
        sorted.assign(share.begin() + static_cast<std::ptrdiff_t>(w - kWarmUp), share.begin() + static_cast<std::ptrdiff_t>(w));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        const double jump = std::max(0.05, usual * 0.5);
        if (share[w] < usual + jump)
            continue;
        double later = 0;
        for (std::size_t k = 1; k <= kLasting; ++k)
            later += share[w + k];
        if (later / kLasting >= usual + jump * 0.6)
            return w * kStep;
    }
    return std::nullopt;
}

namespace {

constexpr unsigned kJoinTableBits = 22;
// Joins on each side of a step, at least: fewer say nothing.
constexpr std::size_t kJoinsEachSide = 200;
// How much better two shares explain the joins than one (in nats), and how far the share must
// rise, before a step is believed.
constexpr double kLeastGain = 50.0;
constexpr double kLeastRise = 1.5;
// The rest of the output is judged in stretches of this much; one with fewer joins says
// nothing, and at most one in kMostLow may fall below the share the rise must keep (the
// share falls slowly as copies of copies spread the damage more thinly).
constexpr std::size_t kStretch = 16384;
constexpr std::uint32_t kFewestJoins = 64;
constexpr std::size_t kMostLow = 10;
constexpr double kStretchShare = 0.4;

std::size_t JoinSlot(const std::uint8_t* gram)
{
    std::uint32_t key = 0;
    std::memcpy(&key, gram, sizeof key);
    return static_cast<std::size_t>((key * 2654435761u) >> (32 - kJoinTableBits));
}

// Log-likelihood of `hits` among `count` trials at their own rate.
double Fit(double hits, double count)
{
    if (count <= 0)
        return 0;
    const double rate = hits / count;
    return (hits > 0 ? hits * std::log(rate) : 0.0) + (count - hits > 0 ? (count - hits) * std::log(1 - rate) : 0.0);
}

} // namespace

std::optional<std::size_t> FindSilentDamageAtJoins(std::span<const std::uint8_t> output,
                                                   std::span<const StreamCopy> copies)
{
    if (output.size() < 4)
        return std::nullopt;
    std::vector<std::uint16_t> counts(std::size_t{1} << kJoinTableBits);
    for (std::size_t i = 0; i + 4 <= output.size(); ++i) {
        std::uint16_t& c = counts[JoinSlot(output.data() + i)];
        if (c < 0xFFFF)
            ++c;
    }
    // Joins in output order (copies never overlap, so a copy's end comes before the next
    // one's start): where each is, and whether its string is found nowhere else.
    std::vector<std::size_t> where;
    std::vector<std::uint32_t> lone = {0}; // running count
    const auto join = [&](std::uint64_t at) {
        if (at < 2 || at + 2 > output.size())
            return;
        where.push_back(static_cast<std::size_t>(at));
        lone.push_back(lone.back() + (counts[JoinSlot(output.data() + at - 2)] <= 1 ? 1u : 0u));
    };
    for (const StreamCopy& copy : copies) {
        join(copy.at);
        join(copy.at + copy.length);
    }
    const std::size_t n = where.size();
    if (n < 2 * kJoinsEachSide)
        return std::nullopt;
    std::vector<std::uint32_t> stretchJoins(output.size() / kStretch + 1);
    std::vector<std::uint32_t> stretchLone(stretchJoins.size());
    for (std::size_t i = 0; i < n; ++i) {
        ++stretchJoins[where[i] / kStretch];
        stretchLone[where[i] / kStretch] += lone[i + 1] - lone[i];
    }
    const double all = Fit(lone[n], static_cast<double>(n));
    double best = 0;
    std::size_t step = 0;
    for (std::size_t k = kJoinsEachSide; k + kJoinsEachSide <= n; ++k) {
        const double before = lone[k];
        const double after = lone[n] - lone[k];
        const double rateBefore = before / static_cast<double>(k);
        const double rateAfter = after / static_cast<double>(n - k);
        if (rateAfter < rateBefore * kLeastRise + 0.02)
            continue;
        const double gain = Fit(before, static_cast<double>(k)) + Fit(after, static_cast<double>(n - k)) - all;
        if (gain <= best)
            continue;
        // Damage throws the copies off to the end of the output; a stretch of new matter (a
        // list of checksums) raises the share for a while only. Nearly every stretch of the
        // rest must stay up.
        const double stays = rateBefore + (rateAfter - rateBefore) * kStretchShare;
        std::size_t judged = 0;
        std::size_t low = 0;
        for (std::size_t w = where[k] / kStretch + 1; w < stretchJoins.size(); ++w) {
            if (stretchJoins[w] < kFewestJoins)
                continue;
            ++judged;
            low += static_cast<double>(stretchLone[w]) < stays * static_cast<double>(stretchJoins[w]) ? 1 : 0;
        }
        if (judged == 0 || low * kMostLow > judged)
            continue;
        best = gain;
        step = k;
    }
    if (best < kLeastGain)
        return std::nullopt;
    return where[step];
}

double NewStringShare(std::span<const std::uint8_t> known, std::span<const std::uint8_t> text, std::uint8_t skip,
                      std::span<const std::uint8_t> judged)
{
    std::vector<bool> seen(kSeenBits, false);
    for (std::size_t i = 0; i + kGram <= known.size(); ++i)
        seen[Slot(known.data() + i)] = true;
    std::size_t count = 0;
    std::size_t fresh = 0;
    for (std::size_t i = 0; i + kGram <= text.size(); ++i) {
        const auto gram = text.subspan(i, kGram);
        if (std::find(gram.begin(), gram.end(), skip) != gram.end())
            continue;
        if (!judged.empty() && std::find_if(judged.begin() + static_cast<std::ptrdiff_t>(i),
                                            judged.begin() + static_cast<std::ptrdiff_t>(std::min(i + kGram, judged.size())),
                                            [](std::uint8_t m) { return m != 0; }) ==
                                   judged.begin() + static_cast<std::ptrdiff_t>(std::min(i + kGram, judged.size())))
            continue;
        ++count;
        fresh += seen[Slot(gram.data())] ? 0 : 1;
    }
    return count == 0 ? 1.0 : static_cast<double>(fresh) / static_cast<double>(count);
}
