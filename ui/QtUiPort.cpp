/*
 * Carries messages to a handler on the thread this object lives in, and gathers rows and progress
 * until they are fetched. Send and Post both end in Deliver, but only Send brings the handler's
 * answer back. SendProgress and AddEntryRow bypass the handler and change state under two separate
 * mutexes, so fetching rows never holds up a progress step.
 */
#include "ui/QtUiPort.h"

#include <QThread>

#include <memory>

QtUiPort::QtUiPort(QObject* parent) : QObject(parent) {}

std::int64_t QtUiPort::Deliver(UiMessage& msg)
{
    return m_handler ? m_handler(msg) : 0;
}

std::int64_t QtUiPort::Send(UiMessage msg)
{
    // A blocking queued call to the caller's own thread would deadlock, so the message is handled
    // directly here.
    if (QThread::currentThread() == thread())
        return Deliver(msg);
    std::int64_t result = 0;
    // Capturing locals by reference works because the call returns only after the lambda has run.
    QMetaObject::invokeMethod(this, [this, &msg, &result] { result = Deliver(msg); },
                              Qt::BlockingQueuedConnection);
    return result;
}

void QtUiPort::Post(UiMessage msg)
{
    // The queued call must be copyable; the message (and the text it owns) is shared until
    // the user-interface thread takes it.
    auto shared = std::make_shared<UiMessage>(std::move(msg));
    QMetaObject::invokeMethod(this, [this, shared] { Deliver(*shared); }, Qt::QueuedConnection);
}

std::int64_t QtUiPort::SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam)
{
    std::lock_guard lock(m_progressMutex);
    std::int64_t previous = 0;
    switch (msg) {
    case PBM_SETRANGE32:
        // The old range comes back packed, high above the low 16 bits: 0 to 100 gives 6553600.
        previous = (m_progress.high << 16) | (m_progress.low & 0xFFFF);
        m_progress.low = wParam;
        m_progress.high = lParam;
        break;
    case PBM_SETPOS:
        previous = m_progress.position;
        m_progress.position = wParam;
        break;
    case PBM_SETSTEP:
        previous = m_step;
        m_step = wParam;
        break;
    case PBM_STEPIT:
        previous = m_progress.position;
        // With range 0 to 100 and step 10, position 95 becomes 105 and wraps to 5; exactly 100
        // stays.
        m_progress.position += m_step;
        // The bar starts over once it passes its end, as a progress bar does.
        if (m_progress.position > m_progress.high)
            m_progress.position = m_progress.low + (m_progress.position - m_progress.high);
        break;
    default:
        break;
    }
    return previous;
}

QtUiPort::Progress QtUiPort::ProgressState() const
{
    std::lock_guard lock(m_progressMutex);
    return m_progress;
}

void QtUiPort::AddEntryRow(const EntryRow& row)
{
    std::lock_guard lock(m_rowMutex);
    m_rows.push_back(row);
}

std::vector<EntryRow> QtUiPort::TakeRows()
{
    std::lock_guard lock(m_rowMutex);
    std::vector<EntryRow> taken;
    // Swapping empties m_rows without copying rows under the lock.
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
