/*
 * Turns each call a worker makes on its port into a RecordedCall and keeps it in arrival order for
 * a test to read back. The overrides fill in what belongs to their kind of call and hand it to
 * Record, which stores it and then runs onRecord. One mutex guards the calls, the rows and both
 * scripted queues, and readers get copies, so a test can look while a worker runs. Answers must be
 * scripted before the worker asks, because AskOverwrite takes what is queued and does not wait.
 */
#include "support/RecordingUiPort.h"

#include "operations/EntryRow.h"

#include <utility>

std::ostream& operator<<(std::ostream& out, UiCall call)
{
    switch (call) {
    case UiCall::Started:
        return out << "Started";
    case UiCall::Ended:
        return out << "Ended";
    case UiCall::ListCleared:
        return out << "ListCleared";
    case UiCall::ResortWanted:
        return out << "ResortWanted";
    case UiCall::ReportShown:
        return out << "ReportShown";
    case UiCall::ReportData:
        return out << "ReportData";
    case UiCall::Overwrite:
        return out << "Overwrite";
    case UiCall::Progress:
        return out << "Progress";
    case UiCall::Row:
        return out << "Row";
    }
    return out << "UiCall(" << static_cast<int>(call) << ")";
}

// The lock ends before onRecord runs because std::mutex is not recursive: a callback that reads
// Calls() or Rows() would otherwise lock it again on the same thread. The list gets a copy since
// the callback still needs the call.
void RecordingUiPort::Record(RecordedCall call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    if (onRecord)
        onRecord(call);
}

void RecordingUiPort::OperationStarted()
{
    Record({UiCall::Started});
}

void RecordingUiPort::OperationEnded()
{
    Record({UiCall::Ended});
}

void RecordingUiPort::SetProgress(std::uint64_t done, std::uint64_t total)
{
    RecordedCall call{UiCall::Progress};
    call.done = done;
    call.total = total;
    Record(std::move(call));
}

// The rows go before the call is recorded, so an onRecord callback that is told of ListCleared no
// longer finds the old ones.
void RecordingUiPort::ClearList()
{
    {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
    }
    Record({UiCall::ListCleared});
}

void RecordingUiPort::ResortList()
{
    Record({UiCall::ResortWanted});
}

void RecordingUiPort::ReportReady(WorkerReport report)
{
    RecordedCall call{report.show ? UiCall::ReportShown : UiCall::ReportData};
    call.text = report.text.ToStdString();
    call.askPasswordAgain = report.askPasswordAgain;
    // Copies of a RecordedCall share this object, so it outlives Clear() for as long as a test
    // holds a copy.
    call.report = std::make_shared<const ReportData>(std::move(report.data));
    call.map = std::make_shared<const ArchiveMap>(std::move(report.map));
    Record(std::move(call));
}

OverwriteReply RecordingUiPort::AskOverwrite(const String& target)
{
    OverwriteReply reply;
    {
        std::lock_guard lock(m_mutex);
        if (!m_overwriteAnswers.empty()) {
            reply.answer = static_cast<OverwriteAnswer>(m_overwriteAnswers.front());
            m_overwriteAnswers.pop_front();
        }
        // A name is used up only by a rename answer. With the answers rename, no, rename and the
        // names a, b, the first question gets a, the second leaves the names alone and the third
        // gets b.
        if (reply.answer == OVERWRITE_RENAME && !m_renameNames.empty()) {
            reply.renameTo = String(std::string_view(m_renameNames.front()));
            m_renameNames.pop_front();
        }
    }
    RecordedCall call{UiCall::Overwrite};
    call.text = target.ToStdString();
    Record(std::move(call));
    return reply;
}

void RecordingUiPort::AddEntryRow(const EntryRow& row)
{
    std::string text = std::string(row.path.c_str()) + "|" + row.name.c_str() + "|" +
                       row.type.c_str() + "|" + row.size.c_str() + "|" + row.rate.c_str() + "|" +
                       row.packed.c_str();
    {
        std::lock_guard lock(m_mutex);
        m_rows.push_back(text);
    }
    RecordedCall call{UiCall::Row};
    call.text = std::move(text);
    call.icon = row.icon;
    Record(std::move(call));
}

void RecordingUiPort::ScriptOverwriteAnswers(std::vector<int> answers)
{
    std::lock_guard lock(m_mutex);
    m_overwriteAnswers.assign(answers.begin(), answers.end());
}

void RecordingUiPort::ScriptRenameNames(std::vector<std::string> names)
{
    std::lock_guard lock(m_mutex);
    m_renameNames.assign(names.begin(), names.end());
}

std::vector<RecordedCall> RecordingUiPort::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<UiCall> RecordingUiPort::ViewCalls() const
{
    std::vector<UiCall> calls;
    for (const auto& c : Calls())
        if (c.call != UiCall::Progress && c.call != UiCall::Row)
            calls.push_back(c.call);
    return calls;
}

std::vector<std::string> RecordingUiPort::Rows() const
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

std::vector<RecordedCall> RecordingUiPort::Reports() const
{
    std::vector<RecordedCall> out;
    for (const auto& c : Calls())
        if (c.call == UiCall::ReportShown)
            out.push_back(c);
    return out;
}

// The last Progress entry wins, and 0 stands when there is none. ProgressTotal() takes its own
// snapshot, so while a worker runs the two values can come from different calls.
std::uint64_t RecordingUiPort::ProgressDone() const
{
    std::uint64_t done = 0;
    for (const auto& c : Calls())
        if (c.call == UiCall::Progress)
            done = c.done;
    return done;
}

std::uint64_t RecordingUiPort::ProgressTotal() const
{
    std::uint64_t total = 0;
    for (const auto& c : Calls())
        if (c.call == UiCall::Progress)
            total = c.total;
    return total;
}

// Answers and names still queued survive this, as does the ready flag.
void RecordingUiPort::Clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_rows.clear();
}
