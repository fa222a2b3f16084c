#include "ui/QtMergeDialogPort.h"

#include "ui/MergeWizard.h"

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

void QtMergeDialogPort::OperationStarted()
{
    Queue([](CMergeDlg& w) { w.ApplyProgressVisible(true); });
}

void QtMergeDialogPort::OperationEnded()
{
    Queue([](CMergeDlg& w) { w.ApplyProgressVisible(false); });
}

void QtMergeDialogPort::SetProgress(std::uint64_t done, std::uint64_t total)
{
    const BarPosition bar = FitBar(done, total);
    Queue([bar](CMergeDlg& w) { w.ApplyProgress(0, bar.maximum, bar.position); });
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
