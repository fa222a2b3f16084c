/*
 * Feeds a ProgressMeter the running counts of successive engine calls and checks what reaches the
 * recording port. Each engine call counts from zero, so ResetCounter, called before each one, is
 * where the finished part is carried into the total. The last test uses no meter and checks how
 * FitBar brings 64-bit counts into the int range of a bar.
 */
#include "operations/OperationPort.h"
#include "operations/ProgressMeter.h"
#include "support/RecordingUiPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::uint64_t, std::uint64_t>> Reported(const RecordingUiPort& ui)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    for (const auto& c : ui.Calls())
        if (c.call == UiCall::Progress)
            got.emplace_back(c.done, c.total);
    return got;
}

} // namespace

TEST(ProgressMeter, EngineCallsAddUpToTheDoneOfTheWhole)
{
    RecordingUiPort ui;
    ProgressMeter meter(ui);
    meter.SetRange(300000);
    meter.ResetCounter();
    meter.OnEngineProgress(200000, 65535);
    meter.OnEngineProgress(200000, 131070);
    meter.OnEngineProgress(200000, 200000);
    // Here 200000 are already done, so the next engine count of 65535 must come out as 265535.
    meter.ResetCounter(); // next engine call starts from zero again
    meter.OnEngineProgress(100000, 65535);

    // Four engine calls give four pairs after the initial zero; the second ResetCounter must add
    // no report of its own.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{
        {0, 300000}, {65535, 300000}, {131070, 300000}, {200000, 300000}, {265535, 300000}};
    EXPECT_EQ(Reported(ui), expected);
    EXPECT_EQ(ui.ProgressDone(), 265535u);
    EXPECT_EQ(meter.Done(), 265535u);
}

TEST(ProgressMeter, HugeTotalsAreCountedWholeAndNeverWrap)
{
    RecordingUiPort ui;
    ProgressMeter meter(ui);
    const std::uint64_t total = 3ull * 0xFFFFFFFFull; // three passes over a 4 GiB archive
    meter.SetRange(total);
    EXPECT_EQ(ui.ProgressTotal(), total);

    // Feed the whole total through engine-sized calls of up to 4 GiB each.
    for (int pass = 0; pass < 3; ++pass) {
        meter.ResetCounter();
        // The bound stops the sum from wrapping in 32 bits: the last step feeds 4200000000, while
        // one more would make 4300000000 and wrap to 5032704. The call after the loop supplies the
        // remainder up to 0xFFFFFFFF.
        for (std::uint32_t done = 0; done < 0xFFFFFFFFu - 100000000u; done += 100000000u)
            meter.OnEngineProgress(0xFFFFFFFFu, done + 100000000u);
        meter.OnEngineProgress(0xFFFFFFFFu, 0xFFFFFFFFu);
    }
    EXPECT_EQ(ui.ProgressDone(), total);
    std::uint64_t last = 0;
    for (const auto& [done, reportedTotal] : Reported(ui)) {
        EXPECT_GE(done, last) << "the bar never goes back";
        EXPECT_EQ(reportedTotal, total);
        last = done;
    }
}

TEST(ProgressMeter, ABarThatCountsInIntShowsAnyTotalScaled)
{
    constexpr std::uint64_t kIntMax = std::numeric_limits<int>::max();
    // Above the int range both numbers are divided by the same power of two until the total fits:
    // 12884901885 / 8 gives 1610612735, and its half, 6442450942 / 8, gives 805306367.
    const struct {
        const char* label;
        std::uint64_t done;
        std::uint64_t total;
        int position;
        int maximum;
    } cases[] = {
        {"nothing to do", 0, 0, 0, 0},
        {"a small total unscaled", 65535, 300000, 65535, 300000},
        {"the largest total unscaled", kIntMax, kIntMax, static_cast<int>(kIntMax), static_cast<int>(kIntMax)},
        {"one past it halved", 1, kIntMax + 1, 0, static_cast<int>((kIntMax + 1) / 2)},
        {"three passes over 4 GiB, half done", 3ull * 0xFFFFFFFFull / 2, 3ull * 0xFFFFFFFFull, 805306367, 1610612735},
        {"the largest total at all", UINT64_MAX, UINT64_MAX, static_cast<int>(UINT64_MAX >> 33),
         static_cast<int>(UINT64_MAX >> 33)},
        {"done past the total shows full", 500, 400, 400, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const BarPosition bar = FitBar(c.done, c.total);
        EXPECT_EQ(bar.position, c.position);
        EXPECT_EQ(bar.maximum, c.maximum);
        EXPECT_GE(bar.position, 0);
        EXPECT_LE(bar.position, bar.maximum);
    }
}
