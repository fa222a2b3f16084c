#pragma once
// The merge wizard's controls for tests: keeps their state, records every message box and
// progress message, and lets a test act on a progress step (to cancel mid-copy).

#include "operations/MergeDialogPort.h"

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
        unsigned msg;
        std::int64_t wParam;
        std::int64_t lParam;
    };

    void ShowProgress(bool visible) override;
    std::int64_t SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam) override;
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
    std::vector<Progress> ProgressMessages() const;
    int Steps() const;

    // Called (outside the lock) on the worker's thread after every PBM_STEPIT.
    std::function<void(int steps)> onStep;

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::vector<Progress> m_progress;
    int m_steps = 0;
};
