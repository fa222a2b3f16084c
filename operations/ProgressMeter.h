#pragma once
// Drives the progress of one worker. The engine reports each call's own progress; the meter
// adds the calls up, in 64 bits, and tells the port how far the whole operation is.

#include <cstdint>

class OperationPort;

class ProgressMeter {
public:
    explicit ProgressMeter(OperationPort& port) : m_port(port) {}

    // The operation's total; nothing of it done yet.
    void SetRange(std::uint64_t total);

    // Resets the engine callback's last value; done before every engine call.
    void ResetCounter() { m_lastDone = 0; }

    // The engine's progress callback body: moves on by the units done since the last call.
    // Never stops the engine.
    bool OnEngineProgress(std::uint64_t total, std::uint64_t done);

    // Moves on by delta units of the total.
    void Advance(std::uint64_t delta);

    // Units counted since the range was set.
    std::uint64_t Done() const { return m_done; }

private:
    OperationPort& m_port;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    std::uint64_t m_lastDone = 0;
};
