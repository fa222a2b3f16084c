/*
 * Feeds a ProgressMeter running counts as an engine would and checks the progress bar messages
 * that reach a recording port. SetRange comes first, and ResetCounter goes before each engine
 * call, because the counts start again from zero there while the bar keeps its position.
 */
#include "operations/ProgressMeter.h"
#include "support/RecordingUiPort.h"

#include <gtest/gtest.h>

TEST(ProgressMeter, SmallTotalsSendTheEngineDeltasUnchanged)
{
    RecordingUiPort ui;
    ProgressMeter meter(ui);
    meter.SetRange(300000);
    meter.ResetCounter();
    meter.OnEngineProgress(200000, 65535);
    meter.OnEngineProgress(200000, 131070);
    meter.OnEngineProgress(200000, 200000);
    meter.ResetCounter(); // next engine call starts from zero again
    meter.OnEngineProgress(100000, 65535);

    std::vector<std::pair<unsigned, std::int64_t>> got;
    for (const auto& m : ui.Messages())
        got.emplace_back(m.id, m.id == PBM_SETRANGE32 ? m.lParam : m.wParam);
    // Each step is the difference from the count before: 131070 - 65535 = 65535, then 200000 -
    // 131070 = 68930. The second ResetCounter sends nothing.
    const std::vector<std::pair<unsigned, std::int64_t>> expected{
        {PBM_SETRANGE32, 300000}, {PBM_SETPOS, 0},
        {PBM_SETSTEP, 65535}, {PBM_STEPIT, 0},
        {PBM_SETSTEP, 65535}, {PBM_STEPIT, 0},
        {PBM_SETSTEP, 68930}, {PBM_STEPIT, 0},
        {PBM_SETSTEP, 65535}, {PBM_STEPIT, 0}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ui.ProgressPosition(), 265535);
}

TEST(ProgressMeter, HugeTotalsAreScaledAndNeverWrap)
{
    RecordingUiPort ui;
    ProgressMeter meter(ui);
    const std::uint64_t total = 3ull * 0xFFFFFFFFull; // three passes over a 4 GiB archive
    meter.SetRange(total);
    EXPECT_GT(ui.ProgressRangeHigh(), 0);
    EXPECT_LE(ui.ProgressRangeHigh(), 0x7FFFFFFF);

    // Feed the whole total through engine-sized calls of up to 4 GiB each.
    for (int pass = 0; pass < 3; ++pass) {
        meter.ResetCounter();
        // The bound keeps done + 100000000 inside 32 bits: the last count from the loop is
        // 4200000000, and the call behind it closes the pass at 0xFFFFFFFF.
        for (std::uint32_t done = 0; done < 0xFFFFFFFFu - 100000000u; done += 100000000u)
            meter.OnEngineProgress(0xFFFFFFFFu, done + 100000000u);
        meter.OnEngineProgress(0xFFFFFFFFu, 0xFFFFFFFFu);
    }
    EXPECT_EQ(ui.ProgressPosition(), ui.ProgressRangeHigh());
    for (const auto& m : ui.Messages()) {
        if (m.id == PBM_SETSTEP) {
            EXPECT_GE(m.wParam, 0);
        }
    }
}
