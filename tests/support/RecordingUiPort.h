#pragma once
// A user interface for tests: records every message in order and answers questions
// (overwrite, readiness) from a script. Safe to call from any thread.

#include "operations/UiPort.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct EntryRow;

struct RecordedMessage {
    enum class Channel { View, Posted, Progress, Row };
    Channel channel;
    unsigned id;
    std::int64_t wParam;
    std::int64_t lParam;
    std::string text;  // report or path payload, or the row's name
    std::shared_ptr<const ReportData> report; // a posted report's data
};

class RecordingUiPort : public UiPort {
public:
    std::int64_t Send(UiMessage msg) override;
    void Post(UiMessage msg) override;
    std::int64_t SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam) override;
    bool IsReadyForList() const override { return m_ready.load(); }
    void AddEntryRow(const EntryRow& row) override;

    void SetReady(bool ready) { m_ready.store(ready); }
    // Answers for WM_CONFIRM_OVERWRITE, taken in order; OVERWRITE_NO when none are left.
    void ScriptOverwriteAnswers(std::vector<int> answers);
    // The names given, in order, with each OVERWRITE_RENAME answer; empty when none are left.
    void ScriptRenameNames(std::vector<std::string> names);

    std::vector<RecordedMessage> Messages() const;
    std::vector<unsigned> ViewMessageIds() const;   // sent and posted view messages only
    std::vector<std::string> Rows() const;          // full row texts "path|name|type|size|rate|packed"
    std::vector<RecordedMessage> Reports() const;   // the posted WM_SHOW_REPORT messages
    // Position the progress bar would show, replaying the recorded PBM messages.
    std::int64_t ProgressPosition() const;
    std::int64_t ProgressRangeHigh() const;

    // Blocks until a message with this id has been recorded (or the timeout passes).
    bool WaitFor(unsigned id, int timeoutMs = 10000) const;
    void Clear();

    // Called (outside the lock) after each message is recorded, on the sender's thread.
    std::function<void(const RecordedMessage&)> onRecord;

private:
    void Record(RecordedMessage m);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedMessage> m_messages;
    std::vector<std::string> m_rows;
    std::deque<int> m_overwriteAnswers;
    std::deque<std::string> m_renameNames;
    std::atomic<bool> m_ready{true};
};
