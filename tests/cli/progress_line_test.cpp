// The progress bar never stands in front of another line: it is wiped before any other line
// is written, comes back at the next step, draws nothing when it is off, and stays away for
// good beside a stdout whose lines reach the terminal on their own time (a pipe).

#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kWipe = "\r\033[K";

struct Recorded {
    std::vector<std::string> writes;
    ProgressLine::Sink Sink()
    {
        return [this](std::string_view bytes) { writes.emplace_back(bytes); };
    }
    // Whether the terminal shows a bar in front of the cursor: the last write drew one.
    bool BarShown() const { return !writes.empty() && writes.back() != kWipe; }
};

} // namespace

TEST(ProgressLine, OffDrawsNothingAtAll)
{
    Recorded out;
    ProgressLine line(false, out.Sink());
    line.Start();
    line.Show(0, 100);
    line.Show(40, 100);
    line.Show(50, 100);
    line.Clear();
    line.End();
    EXPECT_TRUE(out.writes.empty());
}

TEST(ProgressLine, EachDrawIsOneWholeLineAndAClearWipesItOnce)
{
    Recorded out;
    ProgressLine line(true, out.Sink());
    line.Start();
    line.Show(0, 200);
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0].rfind("\r[", 0), 0u) << out.writes[0];
    EXPECT_NE(out.writes[0].find("  0%"), std::string::npos) << out.writes[0];
    EXPECT_EQ(out.writes[0].substr(out.writes[0].size() - 3), "\033[K");

    line.Clear();
    line.Clear(); // nothing left to wipe
    EXPECT_EQ(out.writes, (std::vector<std::string>{out.writes[0], kWipe}));

    // Wiped for another line, the bar comes back at the very next step, not 100 ms later.
    line.Show(100, 200);
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_NE(out.writes[2].find(" 50%"), std::string::npos) << out.writes[2];
    line.End();
    EXPECT_EQ(out.writes.back(), kWipe);
    line.End();
    EXPECT_EQ(out.writes.size(), 4u) << "an ended line is not wiped twice";
}

TEST(ProgressLine, NoOtherLineEverMeetsADrawnBar)
{
    // Steps and other lines mixed as a worker mixes them; before each other line the caller
    // clears, and at that moment nothing of the bar may be left on the terminal.
    Recorded out;
    ProgressLine line(true, out.Sink());
    line.Start();
    line.Show(0, 1000);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        line.Show(static_cast<std::uint64_t>(i) * 5, 1000);
        if (i % 7 == 0) {
            line.Clear();
            EXPECT_FALSE(out.BarShown());
        }
    }
    line.End();
    EXPECT_FALSE(out.BarShown());
}

TEST(ProgressLine, StopDrawingWipesTheBarAndKeepsItAway)
{
    Recorded out;
    ProgressLine line(true, out.Sink());
    line.Start();
    line.Show(0, 10);
    line.StopDrawing();
    EXPECT_EQ(out.writes.back(), kWipe);
    const std::size_t before = out.writes.size();
    line.Show(0, 20);
    line.Show(1, 20);
    line.Show(5, 20);
    line.Clear();
    line.End();
    EXPECT_EQ(out.writes.size(), before);
    EXPECT_FALSE(line.Drawing());
}

TEST(ProgressLine, TheBarStaysBesideAFileOrTerminalButNotAPipe)
{
    const struct {
        const char* label;
        mode_t mode;
        bool fits;
    } cases[] = {
        {"pipe", S_IFIFO | 0600, false},
        {"socket", S_IFSOCK | 0600, false},
        {"regular file", S_IFREG | 0644, true},
        {"terminal or /dev/null", S_IFCHR | 0620, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(BarFitsBesideStdout(c.mode), c.fits);
    }
}

TEST(ProgressLine, ShowsTheBytesDoneOfAnyTotalAndNeverPastItsEnd)
{
    constexpr std::uint64_t kGiB = 1ull << 30;
    const struct {
        const char* label;
        std::uint64_t done;
        std::uint64_t total;
        const char* percent;
        const char* bytes;
        int filled;
    } cases[] = {
        {"nothing to do", 0, 0, "  0%", " 0 B ", 0},
        {"half of a small total", 100, 200, " 50%", " 100 B ", 15},
        // Past 2 GiB a 32-bit bar would have to count in larger units than bytes.
        {"half of 6 GiB", 3 * kGiB, 6 * kGiB, " 50%", " 3.0 GiB ", 15},
        {"all of three passes over 4 GiB", 3 * 0xFFFFFFFFull, 3 * 0xFFFFFFFFull, "100%", " 12.0 GiB ", 30},
        {"more done than counted", 5 * kGiB, 4 * kGiB, "100%", " 4.0 GiB ", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Recorded out;
        ProgressLine line(true, out.Sink());
        line.Start();
        line.Show(c.done, c.total);
        ASSERT_EQ(out.writes.size(), 1u);
        const std::string& drawn = out.writes[0];
        EXPECT_NE(drawn.find(c.percent), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(c.bytes), std::string::npos) << drawn;
        EXPECT_EQ(drawn.find("[" + std::string(static_cast<std::size_t>(c.filled), '#') +
                             std::string(static_cast<std::size_t>(30 - c.filled), '.') + "]"),
                  1u)
            << drawn;
    }
}
