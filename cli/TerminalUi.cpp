/*
 * Serves the worker's calls on the terminal: it moves the progress bar, prints entry lines and
 * reports, asks before a file is overwritten, and records what happened for the command to read
 * afterwards. The calls that touch this state take m_mutex, which is not recursive, so the private
 * helpers run with it held and must not call a public method that locks. ResetRun has to come
 * before a second run on the same object, or the old flags, rows and kept targets would mix with
 * the new ones.
 */
#include "cli/TerminalUi.h"

#include "operations/EntryPaths.h"
#include "operations/EntryRow.h"
#include "cli/EntryLines.h"
#include "cli/TerminalText.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Asked once, in the constructor, from the kind of file stdout is. If fstat fails the answer is
// yes, and the bar is not stopped on stdout's account.
bool StdoutBesideBar()
{
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) != 0 || BarFitsBesideStdout(st.st_mode);
}

} // namespace

TerminalUi::TerminalUi(OverwritePolicy overwrite, bool showProgress)
    : m_overwrite(overwrite), m_progress(showProgress), m_stdoutBesideBar(StdoutBesideBar())
{
}

void TerminalUi::WriteLines(std::FILE* stream, const std::string& text)
{
    // Once lines go where the bar cannot be kept out of their way, no bar is drawn again.
    if (stream == stdout && !m_stdoutBesideBar)
        m_progress.StopDrawing();
    else
        m_progress.Clear();
    std::fputs(text.c_str(), stream);
    // Flushed each time because a redirected stdout is buffered, and its lines would otherwise
    // appear long after the stderr lines written around them.
    std::fflush(stream);
}

void TerminalUi::WriteError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    WriteLines(stderr, text);
}

void TerminalUi::ClearProgress()
{
    std::lock_guard lock(m_mutex);
    m_progress.Clear();
}

void TerminalUi::OperationStarted()
{
    std::lock_guard lock(m_mutex);
    m_started = true;
    m_progress.Start();
}

void TerminalUi::OperationEnded()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_progress.End();
}

void TerminalUi::SetProgress(std::uint64_t done, std::uint64_t total)
{
    std::lock_guard lock(m_mutex);
    m_progress.Show(done, total);
}

void TerminalUi::AddEntryRow(const EntryRow& row)
{
    std::lock_guard lock(m_mutex);
    m_rows.push_back(row);
}

void TerminalUi::EntryDone(const EntryEvent& event)
{
    std::lock_guard lock(m_mutex);
    if (!m_printEntries)
        return;
    const std::string line = EntryLine(event);
    if (line.empty())
        return;
    // The line goes above the progress bar, which is drawn again at the next step.
    WriteLines(stdout, line);
}

void TerminalUi::PrintEntries(bool on)
{
    std::lock_guard lock(m_mutex);
    m_printEntries = on;
    // A line for each entry into a pipe would meet the bar on the terminal at the pipe's end.
    if (on && !m_stdoutBesideBar)
        m_progress.StopDrawing();
}

void TerminalUi::ReportReady(WorkerReport report)
{
    // Handled at once, as nothing else waits on this thread: the report reaches the terminal
    // before the worker says it has ended, as in the window.
    std::lock_guard lock(m_mutex);
    // Kept even when the report is not to be shown, so Report() has the data either way.
    m_report = std::move(report.data);
    if (!report.show)
        return;
    std::string shown = ToTerminalLines(report.text.View());
    // Ends the text with one newline if it has none, so whatever is written next starts on its own
    // line; an empty report becomes a blank line.
    if (shown.empty() || shown.back() != '\n')
        shown.push_back('\n');
    // Held texts are appended, so several reports add up until TakeHeldReport empties the store.
    if (m_holdReport) {
        m_heldReport += shown;
        return;
    }
    WriteLines(stdout, shown);
}

// The mutex stays locked while the user thinks, so progress and messages from other threads wait
// and cannot write over the question.
OverwriteReply TerminalUi::AskOverwrite(const String& target)
{
    std::lock_guard lock(m_mutex);
    const std::string path = target.ToStdString();
    OverwriteReply reply;
    reply.answer = Ask(path, reply.renameTo);
    if (reply.answer == OVERWRITE_CANCEL)
        m_cancelAnswered = true;
    // This also catches a No that nobody typed: the one from OverwritePolicy::None, and the one
    // given when stdin has ended.
    if (reply.answer == OVERWRITE_NO || reply.answer == OVERWRITE_NO_TO_ALL)
        m_kept.push_back(path);
    return reply;
}

// The policies All and None answer without touching the terminal. Under Ask the question is
// repeated until an answer is understood or stdin ends. An answer for all files is only returned,
// not stored in m_overwrite, so another call would ask again.
OverwriteAnswer TerminalUi::Ask(const std::string& path, String& newName)
{
    switch (m_overwrite) {
    case OverwritePolicy::All:
        return OVERWRITE_YES_TO_ALL;
    case OverwritePolicy::None:
        return OVERWRITE_NO;
    case OverwritePolicy::Ask:
        break;
    }
    m_progress.Clear();
    for (;;) {
        std::fprintf(stderr,
                     "Confirm overwrite: %s already exists. Replace it? [y]es, yes to [a]ll, [n]o, [N]one, "
                     "[r]ename, [c]ancel: ",
                     path.c_str());
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer)) {
            std::fputs("\n", stderr);
            return OVERWRITE_NO; // no one left to ask: keep the file
        }
        std::string typed;
        // Dropping every space lets "Yes to all" match as "yestoall", and also removes the "\r" of
        // a line that ended in "\r\n".
        for (const char c : answer)
            if (!std::isspace(static_cast<unsigned char>(c)))
                typed.push_back(c);
        // As at unzip's question, a capital N is None: no to this file and all the others.
        if (typed == "N")
            return OVERWRITE_NO_TO_ALL;
        std::string word;
        for (const char c : typed)
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (word == "y" || word == "yes")
            return OVERWRITE_YES;
        if (word == "a" || word == "all" || word == "yestoall")
            return OVERWRITE_YES_TO_ALL;
        if (word == "n" || word == "no")
            return OVERWRITE_NO;
        if (word == "none" || word == "notoall")
            return OVERWRITE_NO_TO_ALL;
        if (word == "c" || word == "cancel")
            return OVERWRITE_CANCEL;
        if (word == "r" || word == "rename") {
            switch (AskNewName(newName)) {
            case NewName::Given:
                return OVERWRITE_RENAME;
            case NewName::Gone:
                return OVERWRITE_NO;
            case NewName::Empty:
                break; // back to the question
            }
        }
    }
}

TerminalUi::NewName TerminalUi::AskNewName(String& newName)
{
    // newName is written only once RenameRefusal has nothing against the name, so after Empty or
    // Gone it is as the caller left it.
    for (;;) {
        // The name is taken below the destination folder, as the entry's own name would be.
        std::fputs("new name: ", stderr);
        std::fflush(stderr);
        std::string line;
        if (!std::getline(std::cin, line)) {
            std::fputs("\n", stderr);
            return NewName::Gone;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return NewName::Empty;
        const String name{std::string_view(line)};
        const std::string refused = RenameRefusal(name);
        if (refused.empty()) {
            newName = name;
            return NewName::Given;
        }
        std::fprintf(stderr, "keldor-cli: %s; type another name, or nothing to answer the question again\n",
                     refused.c_str());
    }
}

bool TerminalUi::Started() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool TerminalUi::CancelAnswered() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelAnswered;
}

bool TerminalUi::Ended() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::optional<ReportData> TerminalUi::Report() const
{
    std::lock_guard lock(m_mutex);
    return m_report;
}

std::vector<EntryRow> TerminalUi::TakeRows()
{
    std::lock_guard lock(m_mutex);
    // Moving the vector out leaves m_rows empty, so a second call returns no rows.
    return std::move(m_rows);
}

std::vector<std::string> TerminalUi::KeptTargets() const
{
    std::lock_guard lock(m_mutex);
    return m_kept;
}

// Turning the hold off does not print what is already held; TakeHeldReport still has to fetch it.
void TerminalUi::HoldReport(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_holdReport = hold;
}

std::string TerminalUi::TakeHeldReport()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_heldReport, std::string());
}

// Clears the results of a run but not its settings: the overwrite policy, HoldReport and
// PrintEntries stay as they were.
void TerminalUi::ResetRun()
{
    std::lock_guard lock(m_mutex);
    m_kept.clear();
    m_heldReport.clear();
    m_started = false;
    m_ended = false;
    m_cancelAnswered = false;
    m_report.reset();
    m_rows.clear();
}
