#include "engine/SilentDamage.h"

#include <algorithm>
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
