#include "cli/ProgressLine.h"

#include "operations/UiMessages.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace {

std::string HumanBytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

} // namespace

bool BarFitsBesideStdout(mode_t stdoutMode)
{
    return !S_ISFIFO(stdoutMode) && !S_ISSOCK(stdoutMode);
}

ProgressLine::ProgressLine(bool enabled, Sink sink) : m_enabled(enabled), m_sink(std::move(sink))
{
    if (!m_sink)
        m_sink = [](std::string_view bytes) {
            std::fwrite(bytes.data(), 1, bytes.size(), stderr);
            std::fflush(stderr);
        };
}

void ProgressLine::Start()
{
    m_begin = std::chrono::steady_clock::now();
    m_lastDraw = {};
    m_pos = 0;
    m_high = 0;
    m_step = 1;
}

void ProgressLine::SetRange(std::int64_t high)
{
    m_high = high;
    Draw(true);
}

void ProgressLine::SetPos(std::int64_t pos)
{
    m_pos = pos;
    Draw(false);
}

void ProgressLine::Step()
{
    m_pos += m_step;
    if (m_high > 0 && m_pos > m_high)
        m_pos = m_high;
    Draw(false);
}

void ProgressLine::Draw(bool force)
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_drawn && now - m_lastDraw < std::chrono::milliseconds(100))
        return;
    m_lastDraw = now;

    const double fraction = m_high > 0 ? static_cast<double>(m_pos) / static_cast<double>(m_high) : 0.0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    const double seconds = std::chrono::duration<double>(now - m_begin).count();
    const double rate = seconds > 0.05 ? static_cast<double>(m_pos) / seconds : 0.0;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    // One write, so that the line never reaches the terminal in pieces.
    m_sink("\r[" + bar + "] " + percent + "  " + HumanBytes(static_cast<double>(m_pos)) + "  " + HumanBytes(rate) +
           "/s\033[K");
    m_drawn = true;
}

void ProgressLine::Clear()
{
    if (m_enabled && m_drawn) {
        m_sink("\r\033[K");
        m_drawn = false;
    }
}

void ProgressLine::StopDrawing()
{
    Clear();
    m_enabled = false;
}

void ProgressLine::End()
{
    Clear();
}

void ProgressLine::Apply(unsigned msg, std::int64_t wParam, std::int64_t lParam)
{
    switch (msg) {
    case PBM_SETRANGE32:
        SetRange(lParam);
        break;
    case PBM_SETPOS:
        // The merge dialog starts its bar below zero; the terminal line starts at zero.
        SetPos(wParam < 0 ? 0 : wParam);
        break;
    case PBM_SETSTEP:
        SetStep(wParam);
        break;
    case PBM_STEPIT:
        Step();
        break;
    default:
        break;
    }
}
