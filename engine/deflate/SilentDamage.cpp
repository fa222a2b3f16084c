#include "engine/deflate/SilentDamage.h"

#include "engine/deflate/WorkMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace keldor::recovery {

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
// A local step: a run of stretches whose share of lone joins stands this far above the median
// share of the kLocalBefore judged stretches before it (a run is judged on kLongestRun
// stretches at most); its place is found among kLocalJoins joins on each side.
constexpr std::size_t kLocalBefore = 8;
constexpr double kLocalRise = 2.0;
constexpr double kLocalLeast = 0.1;
constexpr std::size_t kLongestRun = 16;
constexpr std::size_t kLocalJoins = 256;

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

// The joins of copies in output order (copies never overlap, so a copy's end comes before the
// next one's start): where each is, and a running count of those whose string is found
// nowhere else in the output.
struct Joins {
    std::vector<std::size_t> where;
    std::vector<std::uint32_t> lone = {0};
};

Joins JoinsOf(std::span<const std::uint8_t> output, std::span<const StreamCopy> copies)
{
    Joins joins;
    if (output.size() < 4)
        return joins;
    std::vector<std::uint16_t> counts(std::size_t{1} << kJoinTableBits);
    for (std::size_t i = 0; i + 4 <= output.size(); ++i) {
        std::uint16_t& c = counts[JoinSlot(output.data() + i)];
        if (c < 0xFFFF)
            ++c;
    }
    const auto join = [&](std::uint64_t at) {
        if (at < 2 || at + 2 > output.size())
            return;
        joins.where.push_back(static_cast<std::size_t>(at));
        joins.lone.push_back(joins.lone.back() + (counts[JoinSlot(output.data() + at - 2)] <= 1 ? 1u : 0u));
    };
    for (const StreamCopy& copy : copies) {
        join(copy.at);
        join(copy.at + copy.length);
    }
    return joins;
}

} // namespace

std::optional<std::size_t> FindSilentDamageAtJoins(std::span<const std::uint8_t> output,
                                                   std::span<const StreamCopy> copies)
{
    const Joins joins = JoinsOf(output, copies);
    const std::vector<std::size_t>& where = joins.where;
    const std::vector<std::uint32_t>& lone = joins.lone;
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

std::vector<std::size_t> FindLocalStepsAtJoins(std::span<const std::uint8_t> output, std::span<const StreamCopy> copies,
                                               std::size_t most)
{
    const Joins joins = JoinsOf(output, copies);
    const std::size_t n = joins.where.size();
    std::vector<std::uint32_t> stretchJoins(output.size() / kStretch + 1);
    std::vector<std::uint32_t> stretchLone(stretchJoins.size());
    for (std::size_t i = 0; i < n; ++i) {
        ++stretchJoins[joins.where[i] / kStretch];
        stretchLone[joins.where[i] / kStretch] += joins.lone[i + 1] - joins.lone[i];
    }
    const auto share = [&](std::size_t w) {
        return static_cast<double>(stretchLone[w]) / static_cast<double>(stretchJoins[w]);
    };
    struct Step {
        double rise;
        std::size_t stretch;
    };
    // A run: stretches whose share stands well above the usual share of the stretches before
    // it (their median). Copies reach a whole window back, so damage keeps the share up for
    // two stretches at least; a short list of new matter raises one, and is left out.
    std::vector<Step> steps;
    std::vector<double> recent;
    for (std::size_t w = 0; w < stretchJoins.size();) {
        if (stretchJoins[w] < kFewestJoins) {
            ++w;
            continue;
        }
        if (recent.size() >= kLocalBefore) {
            std::vector<double> sorted(recent.end() - static_cast<std::ptrdiff_t>(kLocalBefore), recent.end());
            std::sort(sorted.begin(), sorted.end());
            const double usual = (sorted[kLocalBefore / 2 - 1] + sorted[kLocalBefore / 2]) / 2;
            const double high = usual * kLocalRise + kLocalLeast;
            if (share(w) >= high) {
                std::size_t end = w;
                std::size_t judged = 0;
                double rise = 0;
                while (end < stretchJoins.size() && judged < kLongestRun &&
                       (stretchJoins[end] < kFewestJoins || share(end) >= high)) {
                    if (stretchJoins[end] >= kFewestJoins) {
                        ++judged;
                        rise += share(end) - usual;
                    }
                    ++end;
                }
                if (judged >= 2)
                    steps.push_back({rise, w});
                for (std::size_t k = w; k < end; ++k)
                    if (stretchJoins[k] >= kFewestJoins)
                        recent.push_back(share(k));
                w = end;
                continue;
            }
        }
        recent.push_back(share(w));
        ++w;
    }
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.rise > b.rise; });
    std::vector<std::size_t> places;
    for (const Step& step : steps) {
        if (places.size() >= most)
            break;
        // The join in this stretch or the one before it where the share of lone joins in the
        // kLocalJoins after it stands highest above the kLocalJoins before it.
        const std::size_t from = step.stretch > 0 ? (step.stretch - 1) * kStretch : 0;
        const std::size_t to = (step.stretch + 1) * kStretch;
        const auto first = static_cast<std::size_t>(std::lower_bound(joins.where.begin(), joins.where.end(), from) -
                                                    joins.where.begin());
        double best = 0;
        std::size_t at = step.stretch * kStretch;
        for (std::size_t k = std::max(first, kLocalJoins); k < n && joins.where[k] < to && k + kLocalJoins <= n; ++k) {
            const double before = joins.lone[k] - joins.lone[k - kLocalJoins];
            const double after = joins.lone[k + kLocalJoins] - joins.lone[k];
            const double gain = Fit(before, kLocalJoins) + Fit(after, kLocalJoins) - Fit(before + after, 2.0 * kLocalJoins);
            if (after > before && gain > best) {
                best = gain;
                at = joins.where[k];
            }
        }
        if (std::none_of(places.begin(), places.end(), [&](std::size_t p) { return (p > at ? p - at : at - p) < kStretch; }))
            places.push_back(at);
    }
    return places;
}

double NewStringShare(std::span<const std::uint8_t> known, std::span<const std::uint8_t> text, std::uint8_t skip,
                      std::span<const std::uint8_t> judged)
{
    CountWork(known.size() + text.size());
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

bool AddedBytesReadAlike(std::span<const std::uint8_t> known, std::span<const std::uint8_t> with,
                         std::span<const std::uint8_t> without, std::uint8_t skip, double margin, std::size_t fewest)
{
    std::vector<std::uint8_t> added(with.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < with.size(); ++i) {
        added[i] = i < without.size() && with[i] != without[i] ? 1 : 0;
        count += added[i];
    }
    if (count < fewest)
        return true;
    return NewStringShare(known, with, skip, added) <= NewStringShare(known, without, skip) + margin;
}

} // namespace keldor::recovery
