#pragma once
// The worker port over Qt. A call that waits is handed to the user-interface thread with a
// blocking queued call, so the worker waits until it was handled; a report is queued and the
// worker goes on. The user-interface thread never waits for a worker. Rows and progress are
// not calls into the window: they are kept under a lock and picked up by the window's timer,
// so listing 65,535 entries costs no blocking round trip per row.

#include "operations/EntryEvent.h"
#include "operations/EntryRow.h"
#include "operations/UiPort.h"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class QtUiPort : public QObject, public UiPort {
    Q_OBJECT
public:
    // What the window does with the workers' calls, on the user-interface thread. A call
    // without its handler is taken and does nothing (an overwrite question is answered No).
    struct Handlers {
        std::function<void()> operationStarted;
        std::function<void()> operationEnded;
        std::function<void()> listCleared;
        std::function<void()> resortWanted;
        std::function<void(WorkerReport&)> reportReady;
        std::function<OverwriteReply(const String& target)> askOverwrite;
    };

    explicit QtUiPort(QObject* parent = nullptr);

    void SetHandlers(Handlers handlers) { m_handlers = std::move(handlers); }
    void SetReadyForList(bool ready) { m_ready.store(ready); }

    void OperationStarted() override;
    void OperationEnded() override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void ClearList() override;
    void ResortList() override;
    void ReportReady(WorkerReport report) override;
    OverwriteReply AskOverwrite(const String& target) override;
    bool IsReadyForList() const override { return m_ready.load(); }
    void AddEntryRow(const EntryRow& row) override;
    void EntryDone(const EntryEvent& event) override;

    // How many entries the running (or last) operation has done with this outcome; counted
    // from its start.
    int StepCount(EntryStep step) const;

    // The rows added since the last call (user-interface thread).
    std::vector<EntryRow> TakeRows();
    // Forgets rows not yet shown.
    void DropRows();
    bool HasRows() const;

    // The progress as the main window's bar shows it, scaled to the bar's int range.
    struct Progress {
        std::int64_t low = 0;
        std::int64_t high = 100;
        std::int64_t position = 0;
    };
    Progress ProgressState() const;

private:
    // Runs the call on the user-interface thread and waits until it has run.
    template <typename Call>
    void OnUiThread(Call call);
    // Runs the handler, when there is one, on the user-interface thread and waits for it.
    void Notify(std::function<void()> Handlers::*handler);

    Handlers m_handlers; // used on the user-interface thread only
    std::atomic<bool> m_ready{false};

    mutable std::mutex m_rowMutex;
    std::vector<EntryRow> m_rows;

    // Entry outcomes of the operation, by step; the worker counts, the window reads.
    std::array<std::atomic<int>, 16> m_steps{};

    mutable std::mutex m_progressMutex;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 100;
};
