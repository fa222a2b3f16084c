#include "support/RecordingUiPort.h"

#include "operations/EntryRow.h"

#include <chrono>

void RecordingUiPort::Record(RecordedMessage m)
{
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(m);
    }
    m_changed.notify_all();
    if (onRecord)
        onRecord(m);
}

std::int64_t RecordingUiPort::Send(UiMessage msg)
{
    std::int64_t answer = 0;
    if (msg.id == WM_CONFIRM_OVERWRITE) {
        std::lock_guard lock(m_mutex);
        answer = OVERWRITE_NO;
        if (!m_overwriteAnswers.empty()) {
            answer = m_overwriteAnswers.front();
            m_overwriteAnswers.pop_front();
        }
        if (answer == OVERWRITE_RENAME && msg.renameTo != nullptr && !m_renameNames.empty()) {
            *msg.renameTo = String(std::string_view(m_renameNames.front()));
            m_renameNames.pop_front();
        }
    }
    if (msg.id == LVM_DELETEALLITEMS) {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
    }
    Record({RecordedMessage::Channel::View, msg.id, msg.wParam, msg.lParam,
            msg.text ? std::string(msg.text->c_str()) : std::string()});
    return answer;
}

void RecordingUiPort::Post(UiMessage msg)
{
    std::shared_ptr<const ReportData> report = std::move(msg.report);
    Record({RecordedMessage::Channel::Posted, msg.id, msg.wParam, msg.lParam,
            msg.text ? std::string(msg.text->c_str()) : std::string(), std::move(report)});
}

std::int64_t RecordingUiPort::SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam)
{
    Record({RecordedMessage::Channel::Progress, msg, wParam, lParam, {}});
    return 0;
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
    Record({RecordedMessage::Channel::Row, 0, row.icon, 0, text});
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

std::vector<RecordedMessage> RecordingUiPort::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<unsigned> RecordingUiPort::ViewMessageIds() const
{
    std::vector<unsigned> ids;
    for (const auto& m : Messages())
        if (m.channel == RecordedMessage::Channel::View || m.channel == RecordedMessage::Channel::Posted)
            ids.push_back(m.id);
    return ids;
}

std::vector<std::string> RecordingUiPort::Rows() const
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

std::vector<RecordedMessage> RecordingUiPort::Reports() const
{
    std::vector<RecordedMessage> out;
    for (const auto& m : Messages())
        if (m.id == WM_SHOW_REPORT)
            out.push_back(m);
    return out;
}

std::int64_t RecordingUiPort::ProgressPosition() const
{
    std::int64_t pos = 0, step = 10;
    for (const auto& m : Messages()) {
        if (m.channel != RecordedMessage::Channel::Progress)
            continue;
        if (m.id == PBM_SETPOS)
            pos = m.wParam;
        else if (m.id == PBM_SETSTEP)
            step = m.wParam;
        else if (m.id == PBM_STEPIT)
            pos += step;
        else if (m.id == PBM_SETRANGE32)
            pos = 0;
    }
    return pos;
}

std::int64_t RecordingUiPort::ProgressRangeHigh() const
{
    std::int64_t high = 100;
    for (const auto& m : Messages())
        if (m.channel == RecordedMessage::Channel::Progress && m.id == PBM_SETRANGE32)
            high = m.lParam;
    return high;
}

bool RecordingUiPort::WaitFor(unsigned id, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& m : m_messages)
            if (m.id == id)
                return true;
        return false;
    });
}

void RecordingUiPort::Clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_rows.clear();
}
