/*
 * Parses report text back into ReportData, and turns such data into JSON or a file.
 * ReadReportLists cuts the text into lines, recognises headings by how they start and end, and
 * lets TakeNames consume the names that follow. The caller must set data.kind first, as it decides
 * whether a count line is required. On false the lists may be partly filled.
 */
#include "cli/ReportReading.h"

#include "cli/TerminalText.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace {

constexpr std::string_view kFailedExtract = "Failed to extract ";
constexpr std::string_view kFailedRepair = "Failed to repair ";

std::vector<std::string_view> SplitLines(std::string_view text)
{
    // The pieces are views into text and are valid only as long as it is. Only \r\n separates, so
    // a lone \n stays inside its line; text ending in \r\n yields a last, empty line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix)
{
    // Without the size test the subtraction would wrap round for a line shorter than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The decimal number at the front of s, or -1.
int LeadingNumber(std::string_view s)
{
    int value = -1;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    // Parsing stops at the first non-digit, so "12 file(s) extracted." gives 12; no number at the
    // front, or one too large for int, gives -1.
    return result.ec == std::errc() ? value : -1;
}

// Takes `count` names after line `at`; false when the text ends first.
bool TakeNames(const std::vector<std::string_view>& lines, std::size_t& at, int count,
               std::vector<String>& out)
{
    // Leaves at on the last name taken, so the caller's loop goes on after it and a file name that
    // looks like a heading is not read as one.
    for (int k = 0; k < count; ++k) {
        if (++at >= lines.size())
            return false;
        out.emplace_back(lines[at]);
    }
    return true;
}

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

bool ReadReportLists(std::string_view text, ReportData& data)
{
    const auto lines = SplitLines(text);
    data.corrupt.clear();
    data.failed.clear();
    // A test report needs no count line; the other kinds are rejected without one.
    bool sawCount = data.kind == ReportKind::Test;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (StartsWith(line, "Of these ") && EndsWith(line, " are corrupt, namely:")) {
            // Skips the nine characters of "Of these ", so "Of these 3 are corrupt, namely:" gives
            // 3 and the next three lines are taken as names.
            const int count = LeadingNumber(line.substr(9));
            if (count < 0 || !TakeNames(lines, i, count, data.corrupt))
                return false;
        } else if ((StartsWith(line, kFailedExtract) || StartsWith(line, kFailedRepair)) &&
                   EndsWith(line, " file(s), namely:")) {
            const std::size_t prefix =
                StartsWith(line, kFailedExtract) ? kFailedExtract.size() : kFailedRepair.size();
            const int count = LeadingNumber(line.substr(prefix));
            if (count < 0 || !TakeNames(lines, i, count, data.failed))
                return false;
        } else if (EndsWith(line, " file(s) extracted.") || EndsWith(line, " file(s) repaired.")) {
            const int count = LeadingNumber(line);
            if (count < 0)
                return false;
            data.completed = count;
            sawCount = true;
        }
    }
    return sawCount;
}

std::string ReportToJson(const ReportData& data)
{
    std::string json = "{\"archive\": " + JsonString(data.archivePath.View());
    json += ", \"damaged\": ";
    json += data.headerDamaged ? "true" : "false";
    json += ", \"queued\": " + std::to_string(data.queued);
    json += ", \"corrupt\": ";
    AppendNames(json, data.corrupt);
    json += ", \"failed\": ";
    AppendNames(json, data.failed);
    // The same completed count goes out under a key that depends on the kind; a test report has
    // neither count nor target.
    if (data.kind == ReportKind::Extract)
        json += ", \"extracted\": " + std::to_string(data.completed);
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
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes what is still buffered, so it can fail after a full fwrite and has to be
    // checked too.
    const bool closed = std::fclose(file) == 0;
    if (!written && errno == 0)
        errno = EIO;
    return written && closed;
}
