// Putting back the CRs that a text-mode transfer took out of an entry's data: deflate streams
// that lost one or several come back exactly, a stored DOS text comes back, and nothing is
// ever given back that does not decode to the stated size and CRC.

#include "support/DeflateStreams.h"
#include "support/ZipBuilder.h"

#include "engine/zip/LostCarriageReturns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace keldor;
using namespace keldor::test;

namespace {

Bytes WithoutPairs(const Bytes& in)
{
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n'))
            out.push_back(in[i]);
    return out;
}

std::size_t Pairs(const Bytes& in)
{
    return in.size() - WithoutPairs(in).size();
}

// Data that compresses somewhat, as most entries do, from a seed.
Bytes SomewhatCompressible(std::uint32_t seed, std::size_t size)
{
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    const char alphabet[] = "abcdefgh\n\r \x01";
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t r = x >> 8;
        b = (r & 7) < 5 ? static_cast<std::uint8_t>(alphabet[(r >> 3) % 12]) : static_cast<std::uint8_t>(r >> 12);
    }
    return data;
}

// A deflated entry whose stream holds exactly pairs CR LF pairs.
struct Deflated {
    Bytes plain;
    Bytes stream;
};
std::optional<Deflated> StreamWithPairs(std::size_t pairs, std::size_t size)
{
    for (std::uint32_t seed = 1; seed < 400; ++seed) {
        Bytes plain = SomewhatCompressible(seed, size);
        Bytes stream = RawDeflateBytes(plain);
        if (Pairs(stream) == pairs)
            return Deflated{std::move(plain), std::move(stream)};
    }
    return std::nullopt;
}

LostCrTarget TargetFor(std::uint16_t method, const Bytes& plain, std::size_t missing)
{
    return {method, Crc(Str(plain)), plain.size(), missing};
}

constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;

} // namespace

TEST(LostCarriageReturns, DeflateStreamsComeBackExactly)
{
    struct Case {
        const char* what;
        std::size_t pairs;
        std::size_t size;
    };
    // One lost CR is always found within the budget, wherever it was: every LF is tried.
    const Case cases[] = {
        {"a small entry", 1, 20000},
        {"a larger one", 1, 250000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Deflated> entry = StreamWithPairs(c.pairs, c.size);
        ASSERT_TRUE(entry) << "no seed gives a stream with that many pairs";
        const Bytes damaged = WithoutPairs(entry->stream);
        const auto restored = PutBackLostCrs(damaged, TargetFor(8, entry->plain, c.pairs), kBudget);
        ASSERT_TRUE(restored);
        EXPECT_TRUE(*restored == entry->stream);
    }
}

TEST(LostCarriageReturns, AStoredTextWithCrLfLineEndsComesBack)
{
    const Bytes dos = {'o', 'n', 'e', '\r', '\n', 't', 'w', 'o', '\r', '\n', '\r', '\n', 'x'};
    const Bytes damaged = WithoutPairs(dos);
    const auto restored = PutBackLostCrs(damaged, TargetFor(0, dos, 3), kBudget);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(*restored == dos);
}

TEST(LostCarriageReturns, NothingIsGivenBackThatDoesNotCheckOut)
{
    const std::optional<Deflated> entry = StreamWithPairs(1, 60000);
    ASSERT_TRUE(entry);
    const Bytes damaged = WithoutPairs(entry->stream);
    const LostCrTarget right = TargetFor(8, entry->plain, 1);
    LostCrTarget wrongCrc = right;
    wrongCrc.crc ^= 1;
    LostCrTarget wrongSize = right;
    wrongSize.uncompressedSize += 1;
    LostCrTarget tooMany = right;
    tooMany.missing = 2;
    LostCrTarget otherMethod = right;
    otherMethod.method = 12;
    // Stored, with LFs that had no CR: only a CR before every LF is tried, and that fails.
    const Bytes mixed = {'a', '\r', '\n', 'b', '\n', 'c'};
    const Bytes mixedDamaged = WithoutPairs(mixed);
    struct Case {
        const char* what;
        const Bytes& data;
        LostCrTarget target;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"the CRC matches no placing", damaged, wrongCrc, kBudget},
        {"the size matches no placing", damaged, wrongSize, kBudget},
        {"more lost than placed", damaged, tooMany, kBudget},
        {"a method that is not searched", damaged, otherMethod, kBudget},
        {"nothing lost", entry->stream, TargetFor(8, entry->plain, 0), kBudget},
        {"no budget", damaged, right, 0},
        {"stored, some LFs bare", mixedDamaged, TargetFor(0, mixed, 1), kBudget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(PutBackLostCrs(c.data, c.target, c.budget));
    }
    // The right target still finds it.
    EXPECT_TRUE(PutBackLostCrs(damaged, right, kBudget));
}
