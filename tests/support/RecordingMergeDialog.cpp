/*
 * Keeps what the merge code sets on the wizard's controls and hands it back to the test. The
 * overrides and the getters share one mutex, so a test can call the getters while a worker thread
 * reports. The public control fields have no such guard when read directly, so read them once the
 * worker is done.
 */
#include "support/RecordingMergeDialog.h"

void RecordingMergeDialog::OperationStarted()
{
    std::lock_guard lock(m_mutex);
    progressVisible = true;
    ++progressShown;
}

void RecordingMergeDialog::OperationEnded()
{
    std::lock_guard lock(m_mutex);
    progressVisible = false;
}

void RecordingMergeDialog::SetProgress(std::uint64_t done, std::uint64_t total)
{
    // The count is carried out of the lock so that onStep can call Steps() or Boxes() without
    // deadlock on the non-recursive mutex. A report with done 0 is recorded but is no step:
    // reports of 0, 4 and 10 call onStep with 1 and 2.
    int steps = 0;
    {
        std::lock_guard lock(m_mutex);
        m_progress.push_back({done, total});
        if (done > 0)
            steps = ++m_steps;
    }
    if (steps != 0 && onStep)
        onStep(steps);
}

void RecordingMergeDialog::SetTargetReadOnly(bool readOnly)
{
    std::lock_guard lock(m_mutex);
    targetReadOnly = readOnly;
}

void RecordingMergeDialog::EnableBrowse(bool enable)
{
    std::lock_guard lock(m_mutex);
    browseEnabled = enable;
}

void RecordingMergeDialog::EnableFinish(bool enable)
{
    std::lock_guard lock(m_mutex);
    finishEnabled = enable;
}

void RecordingMergeDialog::EnableAddVolume(bool enable)
{
    std::lock_guard lock(m_mutex);
    addVolumeEnabled = enable;
}

String RecordingMergeDialog::GetMergedCountText()
{
    std::lock_guard lock(m_mutex);
    return String(std::string_view(countText));
}

void RecordingMergeDialog::SetMergedCountText(const String& text)
{
    std::lock_guard lock(m_mutex);
    countText = text.ToStdString();
}

void RecordingMergeDialog::ShowMessage(const String& text, const String& caption, MessageIcon icon)
{
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text.ToStdString(), caption.ToStdString(), icon});
}

std::vector<RecordingMergeDialog::Box> RecordingMergeDialog::Boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<RecordingMergeDialog::Progress> RecordingMergeDialog::ProgressReports() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

int RecordingMergeDialog::Steps() const
{
    std::lock_guard lock(m_mutex);
    return m_steps;
}
