// Damage that inflate decodes through without an error: where it is found, and what deep
// recovery makes of it, on text that has stretches of new matter of its own (a list of
// checksums in a change log), which look like damage to a count of new strings.

#include "engine/deflate/DeflateResync.h"
#include "engine/deflate/SilentDamage.h"
#include "engine/deflate/TolerantInflate.h"
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace keldor::recovery;

namespace {

using keldor::test::Bytes;
using keldor::test::CommonPrefix;
using keldor::test::InflateThrough;
using keldor::test::RawDeflateBytes;

// Change-log entries built from a few hundred words, with one long list of checksums
// (new matter, never repeated) a third of the way in, or (listEvery) a shorter list every
// so many bytes, as a log of many packages' releases has them.
Bytes ChangeLog(std::size_t size, unsigned seed, std::size_t listEvery = 0)
{
    static const char* const kWords[] = {"fix", "crash", "when", "the", "parser", "reads", "an", "empty", "header",
                                         "add", "option", "to", "skip", "broken", "entries", "update", "translation",
                                         "for", "german", "and", "french", "speed", "up", "listing", "of", "large",
                                         "folders", "remove", "unused", "code", "in", "writer", "handle", "names",
                                         "with", "spaces", "correctly", "on", "windows", "test", "more", "cases"};
    static const char* const kNames[] = {"Alice Martin", "Bo Chen", "Carla Diaz", "Dmitri Ivanov", "Eve Okafor"};
    std::mt19937 engine(seed);
    const auto rng = [&engine] { return static_cast<unsigned>(engine()); };
    std::string text;
    bool listed = false;
    std::size_t nextList = listEvery;
    while (text.size() < size) {
        if (listEvery != 0 && text.size() > nextList) {
            nextList += listEvery;
            for (int i = 0; i < 150; ++i) {
                char line[80];
                std::snprintf(line, sizeof line, "  sha256 %08x%08x%08x%08x\n", rng(), rng(), rng(), rng());
                text += line;
            }
        }
        if (listEvery == 0 && !listed && text.size() > size / 3) {
            listed = true;
            for (int i = 0; i < 600; ++i) {
                char line[80];
                std::snprintf(line, sizeof line, "  sha256 %08x%08x%08x%08x\n", rng(), rng(), rng(), rng());
                text += line;
            }
        }
        char head[96];
        std::snprintf(head, sizeof head, "version %u.%u.%u (%s)\n", 1 + rng() % 3, rng() % 20, rng() % 10,
                      kNames[rng() % 5]);
        text += head;
        for (unsigned item = 0, items = 1 + rng() % 4; item < items; ++item) {
            text += "  * ";
            for (unsigned w = 0, words = 4 + rng() % 9; w < words; ++w) {
                text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
                text += w + 1 < words ? " " : ".\n";
            }
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// 512-byte pieces of the original past `from` found whole and in order in the output, as a
// share (each looked for a little way past the last one found).
double WholePieces(const Bytes& original, const Bytes& got, std::size_t from)
{
    std::size_t pieces = 0;
    std::size_t found = 0;
    auto pos = got.begin() + static_cast<std::ptrdiff_t>(std::min(from, got.size()));
    for (std::size_t at = (from + 511) / 512 * 512; at + 512 <= original.size(); at += 512) {
        ++pieces;
        const auto piece = original.begin() + static_cast<std::ptrdiff_t>(at);
        const auto reach = got.end() - pos > 300000 ? pos + 300000 : got.end();
        const auto hit = std::search(pos, reach, piece, piece + 512);
        if (hit != reach) {
            ++found;
            pos = hit + 512;
        }
    }
    return pieces == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(pieces);
}

struct Flipped {
    Bytes compressed;
    Bytes astray;      // what inflate makes of it, without an error
    std::size_t shows; // the first wrong output byte
};

// Inverts single bits from `from` on until one leaves a stream that inflate decodes to its
// end, wrongly, and far enough from the end to judge.
std::optional<Flipped> FlipSilently(const Bytes& packed, const Bytes& text, std::size_t from)
{
    for (std::size_t byte = from; byte < from + 4000; byte += 37) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = packed;
            damaged[byte] ^= static_cast<std::uint8_t>(1u << bit);
            auto astray = InflateThrough(damaged);
            if (!astray || *astray == text)
                continue;
            const std::size_t shows = CommonPrefix(*astray, text);
            // Damage that throws everything after it off for good, not a changed byte or two.
            if (shows + 300000 < text.size() && WholePieces(text, *astray, shows) < 0.2)
                return Flipped{std::move(damaged), std::move(*astray), shows};
        }
    }
    return std::nullopt;
}

// Flips a bit two thirds of the way into text's stream and recovers the entry deeply.
void RecoverAfterAFlippedBit(const Bytes& text)
{
    const Bytes packed = RawDeflateBytes(text);
    const auto flipped = FlipSilently(packed, text, packed.size() * 2 / 3);
    ASSERT_TRUE(flipped);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), text.data(), static_cast<uInt>(text.size()));

    Bytes got;
    const TolerantInflateResult result = TolerantInflate(
        flipped->compressed,
        [&got](const std::uint8_t* d, std::size_t n) {
            got.insert(got.end(), d, d + n);
            return true;
        },
        {.outputLimit = text.size(), .expectedCrc = static_cast<std::uint32_t>(crc)});
    EXPECT_EQ(result.resumed, 1);
    EXPECT_GE(CommonPrefix(got, text) + 1024, flipped->shows) << "little before the damage is given up";
    // What the lost bytes were copied to stays unknown; the rest comes back.
    const double astray = WholePieces(text, flipped->astray, flipped->shows);
    const double deep = WholePieces(text, got, flipped->shows);
    EXPECT_GT(deep, 0.3);
    EXPECT_GT(deep, astray + 0.2);
}

} // namespace

TEST(SilentDamage, TheJoinsOfCopiesStepUpAtTheDamage)
{
    const Bytes text = ChangeLog(1500000, 7);
    const Bytes packed = RawDeflateBytes(text);
    const auto clean = InflateThrough(packed);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(FindSilentDamageAtJoins(*clean, CopiesInStream(packed, clean->size())))
        << "clean text, checksums and all, has no step";

    for (const std::size_t from : {packed.size() / 2, packed.size() * 3 / 4}) {
        const auto flipped = FlipSilently(packed, text, from);
        ASSERT_TRUE(flipped);
        const auto step = FindSilentDamageAtJoins(flipped->astray, CopiesInStream(flipped->compressed, flipped->astray.size()));
        ASSERT_TRUE(step);
        EXPECT_GE(*step + 64, flipped->shows);
        EXPECT_LE(*step, flipped->shows + 2048);
    }
}

TEST(SilentDamage, DeepRecoveryPicksUpAfterABitFlippedInTextWithNewMatter)
{
    for (const std::size_t listEvery : {std::size_t{0}, std::size_t{100000}}) {
        SCOPED_TRACE(listEvery);
        RecoverAfterAFlippedBit(ChangeLog(1500000, 9, listEvery));
    }
}

TEST(SilentDamage, LocalStepsOfTheJoinsFindTheDamageInTextThatKeepsChangingItsMatter)
{
    // New matter every 100 KB keeps the share of lone joins from staying up after the damage;
    // the step at the damage still stands out from the stretches just before it.
    const Bytes text = ChangeLog(1500000, 11, 100000);
    const Bytes packed = RawDeflateBytes(text);
    const auto flipped = FlipSilently(packed, text, packed.size() / 2);
    ASSERT_TRUE(flipped);
    const auto steps = FindLocalStepsAtJoins(flipped->astray, CopiesInStream(flipped->compressed, flipped->astray.size()), 3);
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                            [&](std::size_t at) { return at + 64 >= flipped->shows && at <= flipped->shows + 2048; }))
        << "the damage shows at " << flipped->shows << "; steps " << ::testing::PrintToString(steps);
}
