// Guessing the bytes a damaged spot took out of the window (GuessLostBytes) from the places the
// resumed output copies them to. A byte is taken only when the places leave it one value;
// where they leave two, it stays unknown, since a wrong guess is copied on everywhere.

#include "engine/deflate/LostWindowAlign.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace keldor::recovery;

namespace {

// Clean output before the damage: log lines whose status is 200, 204, 404 or 500.
std::vector<std::uint8_t> CleanLines(std::size_t size)
{
    std::mt19937 rng(5);
    static const char* const kStatus[] = {"200", "204", "404", "500"};
    std::string text;
    while (text.size() < size)
        text += "GET /item/" + std::to_string(rng() % 100000) + " status=" + kStatus[rng() % 4] +
                " bytes=" + std::to_string(rng() % 90000) + "\n";
    return {text.begin(), text.end()};
}

// Resumed output: the given lines as literals, with each '?' a copy of the lost byte that
// lies `distance` bytes before the resume point.
std::vector<SymbolicByte> Resumed(const std::vector<std::string>& lines, SymbolicByte distance)
{
    std::vector<SymbolicByte> out;
    for (const std::string& line : lines)
        for (const char c : line)
            out.push_back(c == '?' ? -distance : static_cast<unsigned char>(c));
    return out;
}

TEST(LostWindowGuess, ALostByteIsTakenOnlyWhenItsPlacesLeaveItOneValue)
{
    const std::vector<std::uint8_t> before = CleanLines(300000);
    constexpr std::size_t kLost = 8;
    constexpr SymbolicByte kDistance = 3; // the lost byte at index kLost - 3
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int expected; // -1: left unknown
    };
    const Case cases[] = {
        {"200 or 500 at each place, but 204 or 404 at others: a 2",
         {"GET /item/1 status=?00 bytes=12\n", "GET /item/2 status=?04 bytes=7\n", "GET /item/3 status=?00 bytes=9\n",
          "GET /item/4 status=?04 bytes=31\n"},
         '2'},
        {"200 or 500 everywhere: either",
         {"GET /item/1 status=?00 bytes=12\n", "GET /item/2 status=?00 bytes=7\n", "GET /item/3 status=?00 bytes=9\n"},
         -1},
        {"two places are not enough",
         {"GET /item/1 status=?00 bytes=12\n", "GET /item/2 status=?04 bytes=7\n"},
         -1},
        {"places whose sides were never seen say nothing",
         {"PUT /x/1 qqqq?qqqq more\n", "PUT /x/2 qqqq?qqqq more\n", "PUT /x/3 qqqq?qqqq more\n"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SymbolicByte> after = Resumed(c.lines, kDistance);
        const std::vector<int> guesses = GuessLostBytes(before, after, kLost);
        ASSERT_EQ(guesses.size(), kLost);
        EXPECT_EQ(guesses[kLost - kDistance], c.expected);
    }
}

} // namespace
