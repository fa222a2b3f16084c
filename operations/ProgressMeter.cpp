/*
 * Cumulative engine counts become deltas, which Advance sums for the port.
 */
#include "operations/ProgressMeter.h"

#include "operations/OperationPort.h"

void ProgressMeter::SetRange(std::uint64_t total)
{
    m_total = total;
    m_done = 0;
    m_port.SetProgress(0, total);
}

bool ProgressMeter::OnEngineProgress(std::uint64_t /*total*/, std::uint64_t done)
{
    // Reports of 30, then 50 add 30, then 20; without ResetCounter, a smaller count wraps.
    const std::uint64_t delta = done - m_lastDone;
    m_lastDone = done;
    Advance(delta);
    return true;
}

void ProgressMeter::Advance(std::uint64_t delta)
{
    m_done += delta;
    m_port.SetProgress(m_done, m_total);
}
