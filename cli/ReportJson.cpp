#include "cli/ReportJson.h"

#include "cli/TerminalText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

void AppendNames(std::string& json, const std::vector<String>& names)
{
    json += "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            json += ", ";
        json += JsonString(names[i].View());
    }
    json += "]";
}

} // namespace

std::string ReportToJson(const ReportData& data)
{
    std::string json = "{\"archive\": " + JsonString(data.archivePath.View());
    json += ", \"damaged\": ";
    json += data.headerDamaged ? "true" : "false";
    json += ", \"text_mode_restored\": ";
    json += data.textModeNote.IsEmpty() ? "false" : "true";
    json += ", \"queued\": " + std::to_string(data.queued);
    json += ", \"corrupt\": ";
    AppendNames(json, data.corrupt);
    // Of the corrupt entries, those the archive ends inside of.
    json += ", \"cut_short\": ";
    AppendNames(json, data.cutShort);
    json += ", \"failed\": ";
    AppendNames(json, data.failed);
    // Beside the plain list of names, which scripts already read: each with its reason.
    json += ", \"failed_reasons\": [";
    for (std::size_t i = 0; i < data.failed.size(); ++i) {
        if (i > 0)
            json += ", ";
        json += "{\"name\": " + JsonString(data.failed[i].View()) + ", \"reason\": " +
                JsonString(i < data.failedReasons.size() ? data.failedReasons[i].View() : std::string_view()) + "}";
    }
    json += "]";
    // Entries whose stated sizes were wrong, each with why.
    json += ", \"size_notes\": [";
    for (std::size_t i = 0; i < data.sizeNotes.size(); ++i) {
        if (i > 0)
            json += ", ";
        json += "{\"name\": " + JsonString(data.sizeNotes[i].name.View()) + ", \"reason\": " +
                JsonString(data.sizeNotes[i].text.View()) + "}";
    }
    json += "]";
    // Entries not checked (test) or kept unchecked as stored (repair), each with its reason.
    if (data.kind != ReportKind::Extract) {
        json += data.kind == ReportKind::Test ? ", \"not_checked\": [" : ", \"kept_unchecked\": [";
        for (std::size_t i = 0; i < data.unchecked.size(); ++i) {
            if (i > 0)
                json += ", ";
            json += "{\"name\": " + JsonString(data.unchecked[i].name.View()) + ", \"reason\": " +
                    JsonString(data.unchecked[i].reason.View()) + "}";
        }
        json += "]";
    }
    // Per corrupt entry that was written: its stated size, the bytes that came back, and what
    // deep recovery (when it ran) brought back after the damage.
    if (data.kind != ReportKind::Test) {
        json += ", \"corrupt_entries\": [";
        for (std::size_t i = 0; i < data.corrupt.size(); ++i) {
            if (i > 0)
                json += ", ";
            json += "{\"name\": " + JsonString(data.corrupt[i].View());
            if (const DamagedEntry* damage = FindDamaged(data, data.corrupt[i])) {
                json += ", \"size\": " + std::to_string(damage->size);
                json += ", \"salvaged\": " + std::to_string(damage->salvaged);
                json += ", \"deep\": ";
                json += damage->deep ? "true" : "false";
                if (damage->deep) {
                    json += ", \"after_damage\": " + std::to_string(damage->afterDamage);
                    json += ", \"gaps\": " + std::to_string(damage->gaps);
                    // What came back (the gaps were written, not recovered) and what is lost.
                    const std::uint64_t recovered = damage->salvaged - std::min(damage->gaps, damage->salvaged);
                    json += ", \"recovered\": " + std::to_string(recovered);
                    json += ", \"lost\": " + std::to_string(damage->size > recovered ? damage->size - recovered : 0);
                    json += ", \"budget_cut\": ";
                    json += damage->budgetCut ? "true" : "false";
                }
            } else {
                json += ", \"salvaged\": 0";
            }
            json += "}";
        }
        json += "]";
    }
    if (data.kind == ReportKind::Extract) {
        json += ", \"extracted\": " + std::to_string(data.completed);
        json += ", \"skipped\": " + std::to_string(data.skipped);
    }
    if (data.kind == ReportKind::Repair)
        json += ", \"repaired\": " + std::to_string(data.completed);
    if (data.kind != ReportKind::Test)
        json += ", \"target\": " + JsonString(data.target.View());
    json += "}\n";
    return json;
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // Output is buffered, so a full disk may show only at fclose. Both results count, and the file
    // is closed even after a short write.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    // Gives the caller an error to report when a short write left errno at zero.
    if (!written && errno == 0)
        errno = EIO;
    return written && closed;
}
