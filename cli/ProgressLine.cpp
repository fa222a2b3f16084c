/*
 * Draws a progress bar by sending whole lines of text to a sink. Start resets the clock and the
 * amounts, Show stores new amounts and calls Draw, and Draw holds back redraws that come too soon
 * and works out the share and the average rate since Start. m_drawn records whether a bar is on
 * screen, so Clear, which StopDrawing and End go through, writes only when there is something to
 * wipe.
 */
#include "cli/ProgressLine.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace {

std::string HumanBytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 gives "1.5 KiB" and 512 gives "512 B". The limit of 4 is the last index of units, so
    // larger amounts stay in TiB.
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
    m_totalSet = false;
    m_done = 0;
    m_total = 0;
}

void ProgressLine::Show(std::uint64_t done, std::uint64_t total)
{
    const bool newTotal = !m_totalSet || total != m_total;
    m_totalSet = true;
    m_total = total;
    // Draw relies on this limit: a share above 1 would make the count of dots negative. A total of
    // 0 leaves done as it is.
    m_done = total > 0 && done > total ? total : done;
    Draw(newTotal);
}

void ProgressLine::Draw(bool force)
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // After Clear m_drawn is false, so the next Show puts the bar back without waiting.
    if (!force && m_drawn && now - m_lastDraw < std::chrono::milliseconds(100))
        return;
    m_lastDraw = now;

    const double fraction = m_total > 0 ? static_cast<double>(m_done) / static_cast<double>(m_total) : 0.0;
    constexpr int kWidth = 30;
    // Rounded down: 50 of 200 is 0.25, so 7 '#' and 23 '.'.
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    const double seconds = std::chrono::duration<double>(now - m_begin).count();
    // In the first 50 ms the rate is shown as 0, because dividing by so short a time gives wild
    // figures.
    const double rate = seconds > 0.05 ? static_cast<double>(m_done) / seconds : 0.0;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    // One write, so that the line never reaches the terminal in pieces.
    m_sink("\r[" + bar + "] " + percent + "  " + HumanBytes(static_cast<double>(m_done)) + "  " + HumanBytes(rate) +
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
