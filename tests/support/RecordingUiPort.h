#pragma once
// A user interface for tests: records every call of the workers in order and answers
// questions (overwrite, readiness) from a script. Safe to call from any thread.

#include "operations/UiPort.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct EntryRow;

// The calls a worker makes on its port.
enum class UiCall {
    Started,
    Ended,
    ListCleared,
    ResortWanted,
    ReportShown, // a report to show
    ReportData,  // a report only to mark the list with, not shown
    Overwrite,   // the overwrite question
    Progress,
    Row,
};
std::ostream& operator<<(std::ostream& out, UiCall call);

struct RecordedCall {
    UiCall call;
    std::string text; // the report's text, the overwrite question's target, or the row
    std::shared_ptr<const ReportData> report;
    std::shared_ptr<const ArchiveMap> map; // the report's map of the archive file
    bool askPasswordAgain = false;
    std::uint64_t done = 0; // Progress
    std::uint64_t total = 0;
    int icon = -1; // Row
};

class RecordingUiPort : public UiPort {
public:
    void OperationStarted() override;
    void OperationEnded() override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void ClearList() override;
    void ResortList() override;
    void ReportReady(WorkerReport report) override;
    OverwriteReply AskOverwrite(const String& target) override;
    bool IsReadyForList() const override { return m_ready.load(); }
    void AddEntryRow(const EntryRow& row) override;

    void SetReady(bool ready) { m_ready.store(ready); }
    // Answers to the overwrite question, taken in order; OVERWRITE_NO when none are left.
    // Numbers that are no answer may be scripted too: the worker must take them as No.
    void ScriptOverwriteAnswers(std::vector<int> answers);
    // The names given, in order, with each OVERWRITE_RENAME answer; empty when none are left.
    void ScriptRenameNames(std::vector<std::string> names);

    std::vector<RecordedCall> Calls() const;
    std::vector<UiCall> ViewCalls() const;        // every call but progress and rows
    std::vector<std::string> Rows() const;        // full row texts "path|name|type|size|rate|packed"
    std::vector<RecordedCall> Reports() const;    // the reports to show
    // Where the progress stands: the last done and total the worker gave.
    std::uint64_t ProgressDone() const;
    std::uint64_t ProgressTotal() const;
    void Clear();

    // Called (outside the lock) after each call is recorded, on the worker's thread.
    std::function<void(const RecordedCall&)> onRecord;

private:
    void Record(RecordedCall call);

    mutable std::mutex m_mutex;
    std::vector<RecordedCall> m_calls;
    std::vector<std::string> m_rows;
    std::deque<int> m_overwriteAnswers;
    std::deque<std::string> m_renameNames;
    std::atomic<bool> m_ready{true};
};
