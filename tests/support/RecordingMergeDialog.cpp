/*
 * Keeps the state of the merge wizard's controls in plain fields and logs message boxes and
 * progress messages for a test to inspect. Every method takes m_mutex, so a worker can drive the
 * dialog while the test calls the accessors. SendProgress also reports each step through onStep,
 * which lets a test react in the middle of an operation.
 */
#include "support/RecordingMergeDialog.h"

#include "operations/UiMessages.h"

void RecordingMergeDialog::ShowProgress(bool visible)
{
    std::lock_guard lock(m_mutex);
    progressVisible = visible;
    // Hiding is not counted: show, hide, show leaves progressShown at 2.
    if (visible)
        ++progressShown;
}

std::int64_t RecordingMergeDialog::SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam)
{
    // Stays 0 for anything but PBM_STEPIT, so it also decides whether onStep runs. The local copy
    // gives the callback the count of its own step even if another thread steps meanwhile.
    int steps = 0;
    {
        std::lock_guard lock(m_mutex);
        m_progress.push_back({msg, wParam, lParam});
        if (msg == PBM_STEPIT)
            steps = ++m_steps;
    }
    // The mutex is not recursive, so a callback that calls Steps() or Boxes() would deadlock if it
    // ran under the lock. Set onStep before the worker starts, as it is read here without the
    // lock.
    if (steps != 0 && onStep)
        onStep(steps);
    return 0;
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
    // The copy is made under the lock, so the caller can walk it while a worker adds more boxes.
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<RecordingMergeDialog::Progress> RecordingMergeDialog::ProgressMessages() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

int RecordingMergeDialog::Steps() const
{
    std::lock_guard lock(m_mutex);
    return m_steps;
}
