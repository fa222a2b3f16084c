/*
 * Turns the archive's directory into one text table in two passes. The first collects a row per
 * readable entry and adds up sizes and counts; the second has to wait for it, because the column
 * widths depend on the total and the longest name. Nothing is printed here: the caller gets the
 * finished string.
 */
#include "cli/EntryListing.h"

#include "app/VisibleText.h"
#include "cli/TerminalText.h"
#include "engine/ZipArchive.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Row {
    std::uint64_t size = 0;
    std::string date;
    std::string time;
    bool encrypted = false;
    std::string name; // as it may be shown: control bytes escaped
};

// The stored date and time fields as they are, without the local-time round trip that
// would move an impossible date to another day.
void FormatDosTime(const CZipFileHeader& header, Row& row)
{
    // The date holds the years since 1980 from bit 9 up, the month in the four bits below and the
    // day in the low five: 23183 gives 45, 4 and 15, so 2025-04-15.
    char date[16];
    char time[8];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", (header.m_dosDate >> 9) + 1980u,
                  (header.m_dosDate >> 5) & 15u, header.m_dosDate & 31u);
    // Hours sit from bit 11 up and minutes in the six bits below; the low five bits, in two-second
    // units, are not shown.
    std::snprintf(time, sizeof time, "%02u:%02u", static_cast<unsigned>(header.m_dosTime >> 11),
                  (header.m_dosTime >> 5) & 63u);
    row.date = date;
    row.time = time;
}

std::string PadLeft(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

std::string GroupThousands(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Looks at the digits still to come: for 1234567 a comma goes in before index 1 (six left)
        // and index 4 (three left). The i > 0 test keeps 123 from becoming ,123.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string BuildListing(CZipArchive& zip, const ListingOptions& options)
{
    std::vector<Row> rows;
    int files = 0;
    int folders = 0;
    std::uint64_t total = 0;
    bool anyEncrypted = false;
    const int count = zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        CZipFileHeader header;
        bool folder = false;
        try {
            if (!zip.GetEntryInfo(header, index))
                continue;
            folder = zip.IsEntryDirectory(index);
        } catch (const std::exception&) {
            // An entry that cannot be read gets no row and adds nothing to the counts or the
            // total.
            continue;
        }
        if (folder && !options.withFolders)
            continue;
        Row row;
        row.size = header.m_uncompressedSize;
        row.encrypted = header.IsEncrypted();
        row.name = VisibleName(header.GetName());
        FormatDosTime(header, row);
        anyEncrypted = anyEncrypted || row.encrypted;
        (folder ? folders : files) += 1;
        total += row.size;
        rows.push_back(std::move(row));
    }

    std::size_t nameWidth = 4;
    for (const auto& row : rows)
        nameWidth = std::max(nameWidth, DisplayWidth(row.name));
    nameWidth = std::min(nameWidth, options.nameColumnCap);
    const std::size_t sizeWidth = std::max<std::size_t>(11, GroupThousands(total).size());
    const std::string nameRule(nameWidth, '-');

    std::string out = PadLeft("Length", sizeWidth) + "  Date       Time   Name\n";
    out += std::string(sizeWidth, '-') + "  ---------- -----  " + nameRule + "\n";
    for (const auto& row : rows) {
        // The name is the last column, so a long one needs no padding and is shown whole.
        out += PadLeft(GroupThousands(row.size), sizeWidth) + "  " + row.date + " " + row.time + " " +
               (row.encrypted ? "*" : " ") + row.name + "\n";
    }
    // The 20 blanks span the date, time and marker columns (2+10+1+5+2), so this rule and the
    // summary start under Name.
    out += std::string(sizeWidth, '-') + "                    " + nameRule + "\n";
    std::string summary = std::to_string(files) + (files == 1 ? " file" : " files");
    if (options.withFolders)
        summary += ", " + std::to_string(folders) + (folders == 1 ? " folder" : " folders");
    out += PadLeft(GroupThousands(total), sizeWidth) + "                    " + summary + "\n";
    if (anyEncrypted)
        out += "* encrypted\n";
    return out;
}
