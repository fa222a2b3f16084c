#pragma once
// How workers reach the archive view. Three implementations exist: the Qt window, the
// terminal, and a recording fake for tests. The operation's start and end, the list calls
// and the overwrite question block until the user-interface side has handled them; a report
// and the progress return at once.

#include "app/String.h"
#include "operations/ArchiveMap.h"
#include "operations/EntryEvent.h"
#include "operations/OperationPort.h"
#include "operations/OperationReport.h"

#include <utility>

struct EntryRow;

// Answers to the overwrite question. The numbers are the overwrite dialog's choices.
enum OverwriteAnswer : int {
    OVERWRITE_YES = 1,
    OVERWRITE_YES_TO_ALL = 2,
    OVERWRITE_NO = 3,
    OVERWRITE_CANCEL = 4,
    OVERWRITE_NO_TO_ALL = 5, // keep this file and every existing one after it, unasked
    OVERWRITE_RENAME = 6,    // write the entry under the reply's renameTo
};

struct OverwriteReply {
    OverwriteAnswer answer = OVERWRITE_NO;
    // With OVERWRITE_RENAME: the new name, relative to the destination folder. The worker
    // checks it again before it writes anything.
    String renameTo;
};

// A finished run's report, handed over whether or not the user is to see it: the list still
// marks what was found.
struct WorkerReport {
    ReportData data;
    // The report rendered for display, on the worker's thread; empty unless shown.
    String text;
    bool show = false;
    // A password opened nothing: the desktop asks for another and runs the operation again
    // on the entries it failed.
    bool askPasswordAgain = false;
    // Test and repair: the archive file's bytes as the run found them (empty otherwise).
    ArchiveMap map;

    static WorkerReport Make(ReportData data, bool show, bool askPasswordAgain)
    {
        WorkerReport report;
        if (show)
            report.text = BuildReport(data);
        report.data = std::move(data);
        report.show = show;
        report.askPasswordAgain = askPasswordAgain;
        return report;
    }
};

class UiPort : public OperationPort {
public:
    // The archive list loses every row (LVM_DELETEALLITEMS).
    virtual void ClearList() = 0;
    // The rows are all in: the list is to be sorted again by its sort key (WM_RESORT_LIST).
    virtual void ResortList() = 0;

    // Returns at once; the front end shows or applies the report in its own time
    // (WM_SHOW_REPORT).
    virtual void ReportReady(WorkerReport report) = 0;

    // The file `target` is in the way of an entry: asks the user, and waits for the answer
    // (WM_CONFIRM_OVERWRITE).
    virtual OverwriteReply AskOverwrite(const String& target) = 0;

    // True once the view, the frame, its status bar and progress bar all exist, so that a
    // list can be shown.
    virtual bool IsReadyForList() const = 0;

    // Appends one row to the archive list; called from the list worker's thread.
    virtual void AddEntryRow(const EntryRow& row) = 0;

    // One entry of a test, extract or repair run is done; called on the worker's thread,
    // in processing order. Must not block on the user. Front ends without a use for it
    // ignore it.
    virtual void EntryDone(const EntryEvent& event) { (void)event; }
};
