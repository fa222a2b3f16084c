#pragma once
// The worker protocol over Qt. A sent message is handed to the user-interface thread with a
// blocking queued call, so the worker waits until it was handled; a posted one is queued and
// the worker goes on. The user-interface thread never waits for a worker. Rows and progress
// steps are not messages: they are collected under a lock and picked up by the window's
// timer, so listing 65,535 entries costs no blocking round trip per row.

#include "operations/EntryRow.h"
#include "operations/UiPort.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class QtUiPort : public QObject, public UiPort {
    Q_OBJECT
public:
    using Handler = std::function<std::int64_t(UiMessage&)>;

    explicit QtUiPort(QObject* parent = nullptr);

    // Receives every message on the user-interface thread.
    void SetHandler(Handler handler) { m_handler = std::move(handler); }
    void SetReadyForList(bool ready) { m_ready.store(ready); }

    std::int64_t Send(UiMessage msg) override;
    void Post(UiMessage msg) override;
    std::int64_t SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam) override;
    bool IsReadyForList() const override { return m_ready.load(); }
    void AddEntryRow(const EntryRow& row) override;

    // The rows added since the last call (user-interface thread).
    std::vector<EntryRow> TakeRows();
    // Forgets rows not yet shown.
    void DropRows();
    bool HasRows() const;

    struct Progress {
        std::int64_t low = 0;
        std::int64_t high = 100;
        std::int64_t position = 0;
    };
    Progress ProgressState() const;

private:
    std::int64_t Deliver(UiMessage& msg);

    Handler m_handler;
    std::atomic<bool> m_ready{false};

    mutable std::mutex m_rowMutex;
    std::vector<EntryRow> m_rows;

    mutable std::mutex m_progressMutex;
    Progress m_progress;
    std::int64_t m_step = 1;
};
