#pragma once
// Drives the progress bar for one worker. Totals are counted in 64 bits and scaled down
// into the bar's signed 32-bit range, so archives of any size move the bar correctly;
// when the total fits, the messages are exactly the unscaled ones.

#include <cstdint>

class UiPort;

class ProgressMeter {
public:
    explicit ProgressMeter(UiPort& ui) : m_ui(ui) {}

    // PBM_SETRANGE32 (0, total), then PBM_SETPOS 0.
    void SetRange(std::uint64_t total);
    void SetPos(std::uint64_t pos);
    void SetStep(std::int64_t step);

    // Resets the engine callback's last value; done before every engine call.
    void ResetCounter() { m_lastDone = 0; }

    // The engine's progress callback body: steps the bar by the bytes done since the
    // last call. Never stops the engine.
    bool OnEngineProgress(std::uint64_t total, std::uint64_t done);

    // Steps the bar by delta units of the total.
    void Advance(std::uint64_t delta);

    int Shift() const { return m_shift; }
    // Units counted since the range was set.
    std::uint64_t Done() const { return m_done; }

private:
    UiPort& m_ui;
    int m_shift = 0;
    std::uint64_t m_lastDone = 0;
    std::uint64_t m_done = 0;      // units counted since the range was set
    std::uint64_t m_shown = 0;     // scaled position the bar has been stepped to
};
