#pragma once
// A one-line progress bar on stderr: bar, percentage, amount done and rate. Drawn only when
// enabled (stderr is a terminal and the user did not ask for quiet), at most a few times a
// second, and wiped before anything else is written to either stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <sys/types.h>

// Whether the bar can stay on stderr while lines go to a stdout of this file type (st_mode).
// Not beside a pipe or socket: its reader may print the lines on the same terminal at any
// time after the bar was drawn again, in front of them.
bool BarFitsBesideStdout(mode_t stdoutMode);

class ProgressLine {
public:
    // Where the bar's bytes go; stderr unless a test looks at them.
    using Sink = std::function<void(std::string_view)>;
    explicit ProgressLine(bool enabled, Sink sink = {});

    // A new operation: nothing done of nothing yet.
    void Start();
    // How far the operation is. A new total is drawn at once, the rest at most every 100 ms;
    // done past the total shows the bar full.
    void Show(std::uint64_t done, std::uint64_t total);
    // Wipes the line so that other output starts on a clean line.
    void Clear();
    // Wipes the line and draws nothing more: lines are to go where the bar cannot be kept
    // out of their way.
    void StopDrawing();
    bool Drawing() const { return m_enabled; }
    void End();

private:
    void Draw(bool force);

    bool m_enabled;
    Sink m_sink;
    bool m_drawn = false;
    bool m_totalSet = false; // a total was shown since Start
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    std::chrono::steady_clock::time_point m_begin{};
    std::chrono::steady_clock::time_point m_lastDraw{};
};
