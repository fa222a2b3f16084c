/*
 * Carries a worker's events to the handlers the window has set. Start, end, list and overwrite
 * calls wait for the user-interface thread, while a report is only queued. Rows, progress and step
 * counts are stored here, under two separate mutexes or as atomics, for the window to fetch when
 * it likes.
 */
#include "ui/QtUiPort.h"

#include <QThread>

#include <memory>
#include <utility>

QtUiPort::QtUiPort(QObject* parent) : QObject(parent) {}

template <typename Call>
void QtUiPort::OnUiThread(Call call)
{
    // Blocking on one's own thread would deadlock, so a call already on the user-interface thread
    // runs at once.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(call), Qt::BlockingQueuedConnection);
}

// The handler is named by a member pointer, so that m_handlers is first looked at on the
// user-interface thread.
void QtUiPort::Notify(std::function<void()> Handlers::*handler)
{
    OnUiThread([this, handler] {
        if (m_handlers.*handler)
            (m_handlers.*handler)();
    });
}

void QtUiPort::OperationStarted()
{
    {
        // The bar keeps its last total until the worker gives its own, as an empty bar.
        std::lock_guard lock(m_progressMutex);
        m_done = 0;
    }
    // Counts are cleared before the handler runs, so the window does not see the previous
    // operation's numbers at the start.
    for (std::atomic<int>& count : m_steps)
        count.store(0);
    Notify(&Handlers::operationStarted);
}

void QtUiPort::EntryDone(const EntryEvent& event)
{
    const auto step = static_cast<std::size_t>(event.step);
    // A step beyond the 16 counters is not counted, and StepCount() answers 0 for it.
    if (step < m_steps.size())
        m_steps[step].fetch_add(1);
}

int QtUiPort::StepCount(EntryStep step) const
{
    const auto index = static_cast<std::size_t>(step);
    return index < m_steps.size() ? m_steps[index].load() : 0;
}

void QtUiPort::OperationEnded()
{
    Notify(&Handlers::operationEnded);
}

void QtUiPort::SetProgress(std::uint64_t done, std::uint64_t total)
{
    // Both values change under one lock, so ProgressState() cannot pair a new position with an old
    // total.
    std::lock_guard lock(m_progressMutex);
    m_done = done;
    m_total = total;
}

void QtUiPort::ClearList()
{
    Notify(&Handlers::listCleared);
}

void QtUiPort::ResortList()
{
    Notify(&Handlers::resortWanted);
}

void QtUiPort::ReportReady(WorkerReport report)
{
    // The queued call must be copyable; the report is shared until the user-interface thread
    // takes it.
    auto shared = std::make_shared<WorkerReport>(std::move(report));
    // Queued even when called from the user-interface thread, so the handler runs after this
    // method has returned, unless this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, shared] {
            if (m_handlers.reportReady)
                m_handlers.reportReady(*shared);
        },
        Qt::QueuedConnection);
}

OverwriteReply QtUiPort::AskOverwrite(const String& target)
{
    // Without a handler the default reply goes back. The references stay valid because the worker
    // waits here.
    OverwriteReply reply;
    OnUiThread([this, &target, &reply] {
        if (m_handlers.askOverwrite)
            reply = m_handlers.askOverwrite(target);
    });
    return reply;
}

QtUiPort::Progress QtUiPort::ProgressState() const
{
    std::lock_guard lock(m_progressMutex);
    const BarPosition bar = FitBar(m_done, m_total);
    return {0, bar.maximum, bar.position};
}

void QtUiPort::AddEntryRow(const EntryRow& row)
{
    std::lock_guard lock(m_rowMutex);
    m_rows.push_back(row);
}

std::vector<EntryRow> QtUiPort::TakeRows()
{
    std::lock_guard lock(m_rowMutex);
    // Swapping moves the whole batch out without copying rows, so a worker adding rows is held up
    // only briefly. The order of arrival is kept.
    std::vector<EntryRow> taken;
    taken.swap(m_rows);
    return taken;
}

void QtUiPort::DropRows()
{
    std::lock_guard lock(m_rowMutex);
    m_rows.clear();
}

bool QtUiPort::HasRows() const
{
    std::lock_guard lock(m_rowMutex);
    return !m_rows.empty();
}
