#include "engine/deflate/SilentDamageSearch.h"

#include "engine/deflate/BitInflater.h"
#include "engine/deflate/DeflateResync.h"
#include "engine/deflate/SilentDamage.h"
#include "engine/deflate/WorkMeter.h"

#include <algorithm>

namespace keldor::recovery {

namespace {

// Output held in memory to look for damage inflate decoded through; past this it is not
// looked for.
constexpr std::size_t kSilentLimit = 256u << 20;
// The step in the joins of copies lies at the damage or up to a few symbols after it; the
// places tried start there and go back in these steps.
constexpr std::size_t kJoinStepBack = 1024;
constexpr std::size_t kJoinTries = 3;
constexpr std::size_t kLocalSteps = 3;
constexpr std::size_t kLocalTries = 2;
constexpr std::size_t kStepAhead[] = {4096, 8192, 16384};

struct Block {
    std::uint64_t bit;
    std::uint64_t output;
};

// The whole output of the stream and where its blocks start (the last entry: its end); false
// when it does not decode cleanly to its end.
bool DecodeWhole(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& output, std::vector<Block>& blocks,
                 StopCheck& stop)
{
    BitInflater inflater;
    if (!inflater.Ready() || !inflater.Start(in, 0, nullptr))
        return false;
    std::vector<std::uint8_t> scratch(kInflateChunk);
    blocks = {{0, 0}};
    for (;;) {
        if (stop())
            return false;
        const auto step = inflater.Step(scratch.data(), scratch.size());
        CountWork(step.produced);
        output.insert(output.end(), scratch.data(), scratch.data() + step.produced);
        if (output.size() > kSilentLimit)
            return false;
        if (step.status == Z_STREAM_END) {
            blocks.push_back({inflater.BitPosition(), output.size()});
            return true;
        }
        if (step.status != Z_OK)
            return false;
        if (step.atBlockEnd)
            blocks.push_back({inflater.BitPosition(), output.size()});
    }
}

bool CrcMatches(std::span<const std::uint8_t> output, std::uint32_t expectedCrc)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < output.size(); at += kInflateChunk) {
        const std::size_t size = std::min(kInflateChunk, output.size() - at);
        crc = crc32(crc, output.data() + at, static_cast<uInt>(size));
    }
    return crc == expectedCrc;
}

// The output offsets to try, in turn; nothing when the stop request said yes.
std::optional<std::vector<std::size_t>> PlacesToTry(std::span<const std::uint8_t> in,
                                                    std::span<const std::uint8_t> output, StopCheck& stop)
{
    // Two signs of where the damage is, tried in turn: the share of new strings (sharp on text
    // that repeats itself closely, but real text has stretches of new matter too) and the
    // joins of copies (sharp on text of any kind).
    std::vector<std::size_t> places;
    if (const auto shows = FindSilentDamage(output))
        places.push_back(*shows);
    const auto add = [&places, &output](std::size_t at) {
        if (at < output.size() &&
            std::none_of(places.begin(), places.end(),
                         [at](std::size_t p) { return (at > p ? at - p : p - at) < kSilentMargin; }))
            places.push_back(at);
    };
    std::vector<std::size_t> steps;
    const auto addStep = [&](std::size_t step, std::size_t tries) {
        steps.push_back(step);
        for (std::size_t i = 0; i < tries && step >= i * kJoinStepBack; ++i)
            add(step - i * kJoinStepBack);
    };
    if (stop())
        return std::nullopt;
    const std::vector<StreamCopy> copies = CopiesInStream(in, kSilentLimit);
    if (stop())
        return std::nullopt;
    if (const auto step = FindSilentDamageAtJoins(output, copies))
        addStep(*step, kJoinTries);
    // Real text has stretches of new matter of its own, so the share may not stay up: the
    // sharpest local steps come next.
    if (stop())
        return std::nullopt;
    for (const std::size_t step : FindLocalStepsAtJoins(output, copies, kLocalSteps))
        addStep(step, kLocalTries);
    if (stop())
        return std::nullopt;
    // New matter just in front of the damage can pull a step ahead of it: last, each step is
    // tried a little further on.
    for (const std::size_t step : steps)
        for (const std::size_t ahead : kStepAhead)
            add(step + ahead);
    return places;
}

} // namespace

std::optional<SilentDamageFound> FindSilentDamagePoints(std::span<const std::uint8_t> data, std::uint32_t expectedCrc,
                                                        StopCheck& stop)
{
    SilentDamageFound damage;
    std::vector<Block> blocks;
    if (!DecodeWhole(data, damage.output, blocks, stop))
        return std::nullopt;
    if (CrcMatches(damage.output, expectedCrc) || stop())
        return std::nullopt;
    // Finding the places goes over the whole output a few times.
    CountWork(damage.output.size());
    const auto places = PlacesToTry(data, damage.output, stop);
    if (!places)
        return std::nullopt;
    for (const std::size_t shows : *places) {
        for (std::size_t b = 0; b + 1 < blocks.size(); ++b) {
            if (blocks[b + 1].output > shows) {
                damage.points.push_back({shows, blocks[b].bit, blocks[b].output, blocks[b + 1].bit});
                break;
            }
        }
    }
    if (damage.points.empty())
        return std::nullopt;
    return damage;
}

} // namespace keldor::recovery
