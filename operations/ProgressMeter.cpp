/*
 * Scales 64-bit byte counts into progress bar messages. SetRange picks the shift that later
 * positions share, and OnEngineProgress turns the engine's running count into differences for
 * Advance.
 */
#include "operations/ProgressMeter.h"

#include "operations/UiPort.h"

#include <cstdint>
#include <limits>

void ProgressMeter::SetRange(std::uint64_t total)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    m_shift = 0;
    // 6,000,000,000 is halved twice to 1,500,000,000; one halving would still exceed
    // 2,147,483,647.
    while ((total >> m_shift) > kMax)
        ++m_shift;
    m_done = 0;
    m_shown = 0;
    m_ui.SendProgress(PBM_SETRANGE32, 0, static_cast<std::int64_t>(total >> m_shift));
    m_ui.SendProgress(PBM_SETPOS, 0, 0);
}

void ProgressMeter::SetPos(std::uint64_t pos)
{
    m_done = pos;
    m_shown = pos >> m_shift;
    m_ui.SendProgress(PBM_SETPOS, static_cast<std::int64_t>(m_shown), 0);
}

void ProgressMeter::SetStep(std::int64_t step)
{
    m_ui.SendProgress(PBM_SETSTEP, step, 0);
}

bool ProgressMeter::OnEngineProgress(std::uint64_t /*total*/, std::uint64_t done)
{
    const std::uint64_t delta = done - m_lastDone;
    m_lastDone = done;
    Advance(delta);
    return true;
}

void ProgressMeter::Advance(std::uint64_t delta)
{
    m_done += delta;
    const std::uint64_t target = m_done >> m_shift;
    // Subtracting scaled positions keeps small deltas: with a shift of 2, four single bytes move
    // the bar by one.
    const std::uint64_t step = target - m_shown;
    m_shown = target;
    m_ui.SendProgress(PBM_SETSTEP, static_cast<std::int64_t>(step), 0);
    m_ui.SendProgress(PBM_STEPIT, 0, 0);
}
