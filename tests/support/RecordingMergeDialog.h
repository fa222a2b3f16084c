#pragma once
// The merge wizard's controls for tests: keeps their state, records every message box and
// progress report, and lets a test act on a progress step (to cancel mid-copy).

#include "operations/MergeDialogPort.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class RecordingMergeDialog : public MergeDialogPort {
public:
    struct Box {
        std::string text;
        std::string caption;
        MessageIcon icon;
    };
    struct Progress {
        std::uint64_t done;
        std::uint64_t total;
    };

    void OperationStarted() override;
    void OperationEnded() override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void SetTargetReadOnly(bool readOnly) override;
    void EnableBrowse(bool enable) override;
    void EnableFinish(bool enable) override;
    void EnableAddVolume(bool enable) override;
    String GetMergedCountText() override;
    void SetMergedCountText(const String& text) override;
    void ShowMessage(const String& text, const String& caption, MessageIcon icon) override;

    // Control state, as the wizard opens: the count shows "0", Finish is off, the rest on.
    bool progressVisible = false;
    bool targetReadOnly = false;
    bool browseEnabled = true;
    bool finishEnabled = false;
    bool addVolumeEnabled = true;
    std::string countText = "0";
    int progressShown = 0; // times the progress bar was shown

    std::vector<Box> Boxes() const;
    std::vector<Progress> ProgressReports() const;
    // Progress reports that moved the bar on from the start.
    int Steps() const;

    // Called (outside the lock) on the worker's thread after every step.
    std::function<void(int steps)> onStep;

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::vector<Progress> m_progress;
    int m_steps = 0;
};
