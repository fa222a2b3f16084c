#pragma once
// The terminal's side of the worker port. There is no event loop: the main thread only
// waits for the worker, so every call is handled at once on the worker's thread, one at a
// time under a mutex. Reports go to stdout, questions and the progress bar to the terminal.

#include "cli/OverwritePolicy.h"
#include "cli/ProgressLine.h"
#include "operations/UiPort.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TerminalUi : public UiPort {
public:
    TerminalUi(OverwritePolicy overwrite, bool showProgress);

    void OperationStarted() override;
    void OperationEnded() override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    // A list's clearing and re-sorting mean nothing on a terminal.
    void ClearList() override {}
    void ResortList() override {}
    void ReportReady(WorkerReport report) override;
    OverwriteReply AskOverwrite(const String& target) override;
    bool IsReadyForList() const override { return true; }
    void AddEntryRow(const EntryRow& row) override;
    // With PrintEntries on, one line per entry on stdout as the worker finishes it.
    void EntryDone(const EntryEvent& event) override;
    void PrintEntries(bool on);
    // Writes lines to stderr with the progress bar out of their way; any thread.
    void WriteError(const std::string& text);
    // Wipes the progress bar before someone else writes to the terminal (a prompt).
    void ClearProgress();

    // What the last run left; read after the worker has ended.
    bool Started() const;
    bool Ended() const;
    bool CancelAnswered() const; // the overwrite question was answered Cancel
    std::optional<ReportData> Report() const; // the report the worker posted, as data
    std::vector<EntryRow> TakeRows();
    // The targets the overwrite question was answered No (or No to all) for: the files kept as they were.
    std::vector<std::string> KeptTargets() const;
    // With -v the per-entry lines come first: the report is kept back until asked for.
    void HoldReport(bool hold);
    std::string TakeHeldReport();
    void ResetRun();

private:
    // Every line of a run goes out here, the progress bar wiped first; m_mutex held.
    void WriteLines(std::FILE* stream, const std::string& text);
    OverwriteAnswer Ask(const std::string& path, String& newName);
    enum class NewName { Given, Empty, Gone };
    // Asks for the name to write the entry under until one stays inside the destination.
    NewName AskNewName(String& newName);

    mutable std::mutex m_mutex;
    OverwritePolicy m_overwrite;
    ProgressLine m_progress;
    const bool m_stdoutBesideBar;
    bool m_started = false;
    bool m_ended = false;
    bool m_cancelAnswered = false;
    std::optional<ReportData> m_report;
    std::vector<EntryRow> m_rows;
    std::vector<std::string> m_kept;
    bool m_holdReport = false;
    bool m_printEntries = false;
    std::string m_heldReport;
};
