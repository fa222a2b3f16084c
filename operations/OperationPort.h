#pragma once
// What every worker tells the front end it works for: that its operation runs, and how far
// it has come. The archive view's port and the merge wizard's controls both take it, so one
// scope (OperationScope) and one meter (ProgressMeter) serve every worker.

#include <cstdint>
#include <limits>

class OperationPort {
public:
    virtual ~OperationPort() = default;

    // Called on the worker's thread; whether they wait for the front end is the port's
    // contract (the archive view's does). A fresh operation's progress starts at nothing done.
    virtual void OperationStarted() = 0; // WM_OPERATION_START
    virtual void OperationEnded() = 0;   // WM_OPERATION_END

    // How far the operation is, in its own units (bytes, rows, volume bytes). Called often;
    // must not block on the user. Done may pass total when there was more than counted: the
    // front end then shows the bar full.
    // (In place of PBM_SETRANGE32, PBM_SETPOS, PBM_SETSTEP and PBM_STEPIT.)
    virtual void SetProgress(std::uint64_t done, std::uint64_t total) = 0;
};

// A progress as a bar that counts in int (a Qt progress bar) shows it: done and total shifted
// down together until the total fits, done no further than the total.
struct BarPosition {
    int position = 0;
    int maximum = 0;
};

inline BarPosition FitBar(std::uint64_t done, std::uint64_t total)
{
    constexpr std::uint64_t kMax = std::numeric_limits<int>::max();
    int shift = 0;
    while ((total >> shift) > kMax)
        ++shift;
    const std::uint64_t shown = done < total ? done : total;
    return {static_cast<int>(shown >> shift), static_cast<int>(total >> shift)};
}
