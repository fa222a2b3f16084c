/*
 * Collects failures into a ReportData and turns the finished record into text. AddFailure and
 * AddReadFailure fill it while entries are processed; BuildReport then reads it once without
 * changing it. The text runs from a heading and the queued count, through damage sections shared
 * by all three kinds, to an ending chosen by data.kind. Archive, entry and target names pass
 * through VisibleName, while reasons and notes go in as they are.
 */
#include "operations/OperationReport.h"

#include "app/VisibleText.h"

#include <string>

namespace {

void AppendNames(std::string& out, const std::vector<String>& names)
{
    for (const auto& name : names) {
        out += VisibleName(name.View());
        out += "\r\n";
    }
}

// "name: reason" lines.
void AppendReasons(std::string& out, const std::vector<String>& names, const std::vector<String>& reasons)
{
    // The bounds check lets reasons be shorter than names; an entry without a reason, or with an
    // empty one, still gets its line, as the bare name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += VisibleName(names[i].View());
        if (i < reasons.size() && !reasons[i].IsEmpty())
            out += std::string(": ") + reasons[i].c_str();
        out += "\r\n";
    }
}

// Names, with the reason of those the system could not read.
void AppendNamesWithReadErrors(std::string& out, const ReportData& data)
{
    // Reasons start empty and are filled in just for names that also stand in readErrors. With
    // failed a and b and only b in readErrors, the lines are "a" and "b: " plus its reason.
    std::vector<String> reasons(data.failed.size());
    for (std::size_t i = 0; i < data.failed.size() && i < data.failedReasons.size(); ++i)
        for (const auto& unread : data.readErrors)
            if (unread == data.failed[i])
                reasons[i] = data.failedReasons[i];
    AppendReasons(out, data.failed, reasons);
}

void AppendUnchecked(std::string& out, const std::vector<UncheckedEntry>& entries, const char* prefix)
{
    for (const auto& entry : entries) {
        out += VisibleName(entry.name.View());
        out += std::string(": ") + prefix + entry.reason.c_str() + "\r\n";
    }
}

} // namespace

// Pushes a reason even when it is empty, because failed and failedReasons are matched by index.
void AddFailure(ReportData& report, const String& name, const std::string& reason)
{
    report.failed.push_back(name);
    report.failedReasons.push_back(String(std::string_view(reason)));
}

// The name goes into both failed and readErrors; the second list is what makes the extract and
// repair reports print the reason.
void AddReadFailure(ReportData& report, const String& name, const std::string& reason)
{
    AddFailure(report, name, reason);
    report.readErrors.push_back(name);
}

// Returns the first match when names repeat. The pointer aims into data.damaged, so it holds only
// until that vector changes.
const DamagedEntry* FindDamaged(const ReportData& data, const String& name)
{
    for (const auto& entry : data.damaged)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::string LostCrsLine(std::uint64_t entries)
{
    return "This archive was transferred in text mode, which took the CR out of every CR LF; it was put back in " +
           std::to_string(entries) + " file(s), where their CRC shows it was.";
}

// Sections with nothing to tell are left out, so the order of the blocks below is the order of the
// text.
String BuildReport(const ReportData& data)
{
    std::string out;
    out += data.kind == ReportKind::Repair ? "Archive: " : "Zip File: ";
    out += VisibleName(data.archivePath.View());
    out += "\r\n";
    if (!data.textModeNote.IsEmpty())
        out += std::string(data.textModeNote.c_str()) + "\r\n";
    if (data.headerDamaged)
        out += "Warning: the Zip File header is damaged.\r\n";

    const std::string queued = std::to_string(data.queued);
    switch (data.kind) {
    case ReportKind::Test:
        out += queued + " file(s) were queued for testing.\r\n";
        break;
    case ReportKind::Extract:
        out += queued + " file(s) were queued for extraction.\r\n";
        break;
    case ReportKind::Repair:
        out += "This Zip File contains " + queued + " file(s) queued for archive repair.\r\n";
        break;
    }

    if (!data.corrupt.empty()) {
        out += "Of these " + std::to_string(data.corrupt.size()) + " are corrupt, namely:\r\n";
        AppendNames(out, data.corrupt);
    }
    // Said apart from the damage inside the data: the rest of such an entry is not in the file
    // at all, and only a complete copy of the archive brings it back.
    for (const auto& name : data.cutShort)
        out += VisibleName(name.View()) + " is cut short: the Zip File ends inside its data.\r\n";
    for (const auto& note : data.sizeNotes)
        out += VisibleName(note.name.View()) + ": " + note.text.c_str() + ".\r\n";
    // Entries decoded past their damage stay corrupt (they hold gaps), but what came back
    // after the damage is worth knowing; the gaps are not part of it.
    for (const auto& entry : data.damaged) {
        if (!entry.deep)
            continue;
        // With afterDamage 500 and gaps 20 the line ends "500 byte(s) came back after the damage,
        // 20 byte(s) there are gaps." A cut budget adds its clause on a new line before the full
        // stop.
        out += "Deep recovery of " + VisibleName(entry.name.View()) + ": " + std::to_string(entry.afterDamage) +
               " byte(s) came back after the damage";
        if (entry.gaps > 0)
            out += ", " + std::to_string(entry.gaps) + " byte(s) there are gaps";
        if (entry.budgetCut)
            out += ";\r\nits search reached its limit before all of the damage was searched through";
        out += ".\r\n";
    }

    switch (data.kind) {
    case ReportKind::Test:
        // Entries that could not be read are neither good nor damaged: they are named apart.
        if (!data.failed.empty()) {
            out += "\r\nFailed to test " + std::to_string(data.failed.size()) + " file(s), namely:\r\n";
            // A test gives the reason for each failure; extract and repair give it for read errors
            // alone.
            AppendReasons(out, data.failed, data.failedReasons);
        }
        if (!data.unchecked.empty()) {
            out += "\r\n" + std::to_string(data.unchecked.size()) + " file(s) were not checked, namely:\r\n";
            AppendUnchecked(out, data.unchecked, "not checked: ");
        }
        // "OK" needs all three lists empty. One unreadable or unchecked entry with nothing corrupt
        // gives the weaker sentence, and a corrupt entry gives neither, since it was named above.
        if (data.corrupt.empty() && data.failed.empty() && data.unchecked.empty())
            out += "\r\nAll tested files are OK";
        else if (data.corrupt.empty())
            out += "\r\nNo tested file is corrupt";
        break;
    case ReportKind::Extract:
        if (!data.failed.empty()) {
            out += "\r\nFailed to extract " + std::to_string(data.failed.size()) +
                   " file(s), namely:\r\n";
            AppendNamesWithReadErrors(out, data);
        }
        out += "\r\n" + std::to_string(data.completed) + " file(s) extracted.\r\n";
        if (data.skipped > 0)
            out += std::to_string(data.skipped) + " file(s) skipped.\r\n";
        break;
    case ReportKind::Repair:
        if (!data.failed.empty()) {
            out += "\r\nFailed to repair " + std::to_string(data.failed.size()) +
                   " file(s), namely:\r\n";
            AppendNamesWithReadErrors(out, data);
        }
        if (!data.unchecked.empty()) {
            out += "\r\nKept unchecked, as they are stored, " + std::to_string(data.unchecked.size()) +
                   " file(s), namely:\r\n";
            AppendUnchecked(out, data.unchecked, "");
        }
        // When finishing the target fails, KeldorThread::Repair has already set completed to 0 and
        // moved the repaired names to failed, so the count agrees with the targetMissing wording
        // below.
        out += "\r\n" + std::to_string(data.completed) + " file(s) repaired.\r\n";
        // A target that was never written is not pointed at as if it were there.
        out += data.targetMissing ? "\r\nThe repaired Zip File could not be written to:\r\n"
                                  : "\r\nThe repaired Zip File can be found at:\r\n";
        out += VisibleName(data.target.View());
        break;
    }
    return String(out.c_str());
}
