/*
 * Carries the merge worker's calls to the wizard by queuing them on the wizard's thread, so the
 * worker never waits for the window. Calls that must return something at once are answered from
 * copies of the progress values and the count text kept here. A mutex guards those copies, and the
 * wizard receives values captured at the time of the call.
 */
#include "ui/QtMergeDialogPort.h"

#include "ui/MergeWizard.h"
#include "operations/UiMessages.h"


QtMergeDialogPort::QtMergeDialogPort(CMergeDlg& wizard) : m_wizard(&wizard) {}

// `call` is copied into the queued lambda, so whatever it captures must be held by value: the
// caller has usually returned by the time it runs.
template <typename Call>
void QtMergeDialogPort::Queue(Call call)
{
    // The wizard is the context: a call that arrives after it has gone is dropped.
    CMergeDlg* wizard = m_wizard.data();
    if (wizard == nullptr)
        return;
    QMetaObject::invokeMethod(
        wizard, [wizard, call] { call(*wizard); }, Qt::QueuedConnection);
}

void QtMergeDialogPort::ShowProgress(bool visible)
{
    Queue([visible](CMergeDlg& w) { w.ApplyProgressVisible(visible); });
}

// Imitates a progress bar control: updates the stored state, queues the result for display and
// returns the previous value that the message asks for.
std::int64_t QtMergeDialogPort::SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam)
{
    std::int64_t previous = 0;
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::int64_t position = 0;
    {
        std::lock_guard lock(m_mutex);
        switch (msg) {
        case PBM_SETRANGE32:
            // The old range is packed into one number, high limit above the lower 16 bits: 0 to
            // 100 gives 100 * 65536 = 6553600. It has to be read before the fields are
            // overwritten.
            previous = (m_high << 16) | (m_low & 0xFFFF);
            m_low = wParam;
            m_high = lParam;
            break;
        case PBM_SETPOS:
            previous = m_position;
            m_position = wParam;
            break;
        case PBM_SETSTEP:
            previous = m_step;
            m_step = wParam;
            break;
        case PBM_STEPIT:
            previous = m_position;
            m_position += m_step;
            // A step past the end wraps round and keeps the excess: with range 0 to 100 and step
            // 10, 95 goes to 105 and then to 5. Landing exactly on 100 stays there.
            if (m_position > m_high)
                m_position = m_low + (m_position - m_high);
            break;
        default:
            // Other messages change nothing and queue no update.
            return 0;
        }
        // Copied under the lock so that the three values belong together; queuing then happens
        // without holding it.
        low = m_low;
        high = m_high;
        position = m_position;
    }
    Queue([low, high, position](CMergeDlg& w) { w.ApplyProgress(low, high, position); });
    return previous;
}

void QtMergeDialogPort::SetTargetReadOnly(bool readOnly)
{
    Queue([readOnly](CMergeDlg& w) { w.ApplyTargetReadOnly(readOnly); });
}

void QtMergeDialogPort::EnableBrowse(bool enable)
{
    Queue([enable](CMergeDlg& w) { w.ApplyBrowseEnabled(enable); });
}

void QtMergeDialogPort::EnableFinish(bool enable)
{
    Queue([enable](CMergeDlg& w) { w.ApplyFinishEnabled(enable); });
}

void QtMergeDialogPort::EnableAddVolume(bool enable)
{
    Queue([enable](CMergeDlg& w) { w.ApplyAddVolumeEnabled(enable); });
}

String QtMergeDialogPort::GetMergedCountText()
{
    // Read from the stored copy, so it already reflects the last SetMergedCountText even if the
    // wizard has not yet shown that text.
    std::lock_guard lock(m_mutex);
    return String(std::string_view(m_countText));
}

void QtMergeDialogPort::SetMergedCountText(const String& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_countText = text.ToStdString();
    }
    const QString shown = QString::fromUtf8(text.c_str());
    Queue([shown](CMergeDlg& w) { w.ApplyMergedCount(shown); });
}

void QtMergeDialogPort::ShowMessage(const String& text, const String& caption, MessageIcon icon)
{
    // Queued like the rest: the worker ends its run right after a message anyway, and a
    // worker that never waits for the window can always be waited for by it.
    const QString qText = QString::fromUtf8(text.c_str());
    const QString qCaption = QString::fromUtf8(caption.c_str());
    Queue([qText, qCaption, icon](CMergeDlg& w) { w.ShowMessage(qText, qCaption, icon); });
}
