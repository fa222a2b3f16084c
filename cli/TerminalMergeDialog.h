#pragma once
// The merge wizard's controls on a terminal: its progress bar is the terminal's, its message
// boxes are lines on stderr, and the rest is state the merge command reads afterwards.

#include "cli/ProgressLine.h"
#include "operations/MergeDialogPort.h"

#include <atomic>
#include <mutex>

class TerminalMergeDialog : public MergeDialogPort {
public:
    explicit TerminalMergeDialog(bool showProgress) : m_progress(showProgress) {}

    void OperationStarted() override;
    void OperationEnded() override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void SetTargetReadOnly(bool /*readOnly*/) override {}
    void EnableBrowse(bool /*enable*/) override {}
    void EnableFinish(bool /*enable*/) override {}
    // Turned off once the joined archive has its end record: the merge is complete.
    void EnableAddVolume(bool enable) override { m_complete = !enable; }
    String GetMergedCountText() override;
    void SetMergedCountText(const String& text) override;
    void ShowMessage(const String& text, const String& caption, MessageIcon icon) override;

    bool Complete() const { return m_complete.load(); }
    int ErrorCount() const { return m_errors.load(); }
    // The joined archive was finished but its directory does not match its entries.
    bool Damaged() const { return m_damaged.load(); }
    int MergedCount();

private:
    std::mutex m_mutex;
    ProgressLine m_progress;
    String m_countText = "0";
    std::atomic<bool> m_complete{false};
    std::atomic<int> m_errors{0};
    std::atomic<bool> m_damaged{false};
};
