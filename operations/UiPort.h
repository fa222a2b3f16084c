#pragma once
// How workers reach the user interface. Three implementations exist: the Qt window, the
// terminal, and a recording fake for tests. Send blocks until the user-interface side
// has handled the message and returns its result; Post returns at once. A text payload
// belongs to the receiver once sent.

#include "app/String.h"
#include "operations/EntryEvent.h"
#include "operations/OperationReport.h"
#include "operations/UiMessages.h"

#include <cstdint>
#include <memory>

struct EntryRow;

struct UiMessage {
    unsigned id = 0;
    std::int64_t wParam = 0;
    std::int64_t lParam = 0;
    std::unique_ptr<String> text;
    // WM_SHOW_REPORT: the report as data; text then holds the same report rendered for display.
    std::unique_ptr<ReportData> report;
    // WM_CONFIRM_OVERWRITE: the sender's slot for the new name that goes with the answer
    // OVERWRITE_RENAME, relative to the destination folder. Not owned; it outlives the Send,
    // which blocks until the question is answered.
    String* renameTo = nullptr;

    static UiMessage Make(unsigned msgId, std::int64_t w = 0, std::int64_t l = 0)
    {
        UiMessage m;
        m.id = msgId;
        m.wParam = w;
        m.lParam = l;
        return m;
    }
    static UiMessage WithText(unsigned msgId, String body, std::int64_t l = 0)
    {
        UiMessage m = Make(msgId, 0, l);
        m.text = std::make_unique<String>(std::move(body));
        return m;
    }
    static UiMessage OverwriteQuestion(String target, String& renameTo)
    {
        UiMessage m = WithText(WM_CONFIRM_OVERWRITE, std::move(target));
        m.renameTo = &renameTo;
        return m;
    }
    static UiMessage WithReport(ReportData data, std::int64_t l = 0)
    {
        UiMessage m = WithText(WM_SHOW_REPORT, BuildReport(data), l);
        m.report = std::make_unique<ReportData>(std::move(data));
        return m;
    }
    // The report that is to be shown when the settings say so, else only handed over as data.
    static UiMessage ForReport(ReportData data, bool show, std::int64_t l = 0)
    {
        if (show)
            return WithReport(std::move(data), l);
        UiMessage m = Make(WM_REPORT_DATA, 0, l);
        m.report = std::make_unique<ReportData>(std::move(data));
        return m;
    }
};

class UiPort {
public:
    virtual ~UiPort() = default;

    // Messages for the archive view.
    virtual std::int64_t Send(UiMessage msg) = 0;
    virtual void Post(UiMessage msg) = 0;

    // Messages for the main window's progress bar (the PBM_ family).
    virtual std::int64_t SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam) = 0;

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
