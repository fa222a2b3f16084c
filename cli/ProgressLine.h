#pragma once
// A one-line progress bar on stderr: bar, percentage, amount done and rate. Drawn only when
// enabled (stderr is a terminal and the user did not ask for quiet), at most a few times a
// second, and wiped before anything else is written to the terminal.

#include <chrono>
#include <cstdint>

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : m_enabled(enabled) {}

    void Start();
    void SetRange(std::int64_t high);
    void SetPos(std::int64_t pos);
    void SetStep(std::int64_t step) { m_step = step; }
    void Step();
    // Applies one progress-bar message (PBM_SETRANGE32, PBM_SETPOS, PBM_SETSTEP, PBM_STEPIT).
    void Apply(unsigned msg, std::int64_t wParam, std::int64_t lParam);
    // Wipes the line so that other output starts on a clean line.
    void Clear();
    void End();

private:
    void Draw(bool force);

    bool m_enabled;
    bool m_drawn = false;
    std::int64_t m_high = 0;
    std::int64_t m_pos = 0;
    std::int64_t m_step = 1;
    std::chrono::steady_clock::time_point m_begin{};
    std::chrono::steady_clock::time_point m_lastDraw{};
};
