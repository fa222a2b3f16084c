/*
 * Builds the two text tables of an archive's entries, a short one and a detailed one. Both first
 * collect the rows through the same reader, which filters the entries and formats their fields,
 * then go over them once for totals and column widths, and only then write text, because the
 * widths depend on the whole set. Nothing is printed here: the finished table is returned as one
 * string. The ratio, attribute and digit-grouping helpers work without an archive.
 */
#include "cli/EntryListing.h"

#include "app/VisibleText.h"
#include "cli/EntrySelection.h"
#include "cli/TerminalText.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/MethodNames.h"
#include "engine/zip/ZipArchive.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One entry with its fields already prepared for display, so that the table builders only measure
// and lay out. Sizes stay numeric because they are summed and compared.
struct Row {
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::string method;
    std::uint32_t crc = 0;
    std::string attributes;
    std::string date;
    std::string time;
    bool encrypted = false;
    bool folder = false;
    std::string name; // as it may be shown: control bytes escaped
};

// The stored date and time fields as they are, without the local-time round trip that
// would move an impossible date to another day.
void FormatDosTime(const CZipFileHeader& header, Row& row)
{
    char date[16];
    char time[8];
    // The year is counted from 1980 in the bits above the ninth, the month takes four bits and the
    // day five: 22561 is 44, 1 and 1, shown as 2024-01-01. A zero field comes out as 1980-00-00.
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", (header.m_dosDate >> 9) + 1980u,
                  (header.m_dosDate >> 5) & 15u, header.m_dosDate & 31u);
    // Hours start at bit 11 and minutes at bit 5, so 27584 gives 13:30. The low five bits, the
    // seconds, are not shown.
    std::snprintf(time, sizeof time, "%02u:%02u", static_cast<unsigned>(header.m_dosTime >> 11),
                  (header.m_dosTime >> 5) & 63u);
    row.date = date;
    row.time = time;
}

std::string PadLeft(const std::string& text, std::size_t width)
{
    // The length test also guards the unsigned subtraction. Text that is too long is returned
    // whole and pushes the rest of its row to the right, never cut.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Every entry the options let through, in directory order; an entry the engine cannot
// describe is left out.
std::vector<Row> ReadRows(CZipArchive& zip, const ListingOptions& options)
{
    std::vector<Row> rows;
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
            // An exception from one entry drops only that entry; the loop goes on with the next.
            continue;
        }
        if (folder && !options.withFolders)
            continue;
        if (IsExcluded(options.excluded, header.GetName()))
            continue;
        Row row;
        row.size = header.m_uncompressedSize;
        row.packed = header.m_compressedSize;
        // As unzip -v counts it: the data without the 12 bytes of a traditional encryption header.
        if (header.IsEncrypted() && header.m_method != keldor::kMethodAes && row.packed >= 12)
            row.packed -= 12;
        row.method = keldor::MethodName(keldor::DataMethod(header));
        // Under AES the data's own method, and the encryption beside it.
        if (header.m_method == keldor::kMethodAes)
            row.method += ", " + keldor::EncryptionName(header);
        row.crc = header.m_crc32;
        row.attributes = AttributeText(header);
        row.encrypted = header.IsEncrypted();
        row.folder = folder;
        // Exclusion above matched the name as the header gives it; escaping comes only now, so
        // patterns are not compared with the escaped form.
        row.name = VisibleName(header.GetName());
        FormatDosTime(header, row);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string PercentText(int percent)
{
    return std::to_string(percent) + "%";
}

std::string CountText(int files, int folders, bool withFolders)
{
    std::string summary = std::to_string(files) + (files == 1 ? " file" : " files");
    if (withFolders)
        summary += ", " + std::to_string(folders) + (folders == 1 ? " folder" : " folders");
    return summary;
}

} // namespace

// Percentage saved, rounded twice: 10000 bytes packed to 5554 save 444.6 per mille, which becomes
// 445 and then 45, where rounding once would give 44. Data that grew from 100 to 112 bytes gives
// -120 per mille and so -12. The early return for size 0 avoids a division by zero.
int SavedPercent(std::uint64_t size, std::uint64_t packed)
{
    if (size == 0)
        return 0;
    // In per mille first, rounded half away from zero, as unzip shows it.
    const long double saved = 1000.0L * (static_cast<long double>(size) - static_cast<long double>(packed)) /
                              static_cast<long double>(size);
    const long long perMille = static_cast<long long>(saved < 0 ? saved - 0.5L : saved + 0.5L);
    // Integer division truncates toward zero, so the 5 added must carry the sign of the value to
    // round halves away from zero.
    return static_cast<int>((perMille + (perMille < 0 ? -5 : 5)) / 10);
}

std::string AttributeText(const CZipFileHeader& header)
{
    constexpr unsigned kMadeOnUnix = 3;
    // The upper 16 bits hold the Unix mode. They count only if the high byte of the version field
    // names Unix as the host and the mode is not zero; otherwise the DOS bits below are used.
    const std::uint32_t mode = header.m_externalAttributes >> 16;
    if ((header.m_versionMadeBy >> 8) == kMadeOnUnix && mode != 0) {
        std::string text = "----------";
        switch (mode & 0170000u) {
        case 0040000u: text[0] = 'd'; break;
        case 0120000u: text[0] = 'l'; break;
        case 0010000u: text[0] = 'p'; break;
        case 0020000u: text[0] = 'c'; break;
        case 0060000u: text[0] = 'b'; break;
        case 0140000u: text[0] = 's'; break;
        default: break;
        }
        const char letters[] = "rwxrwxrwx";
        // Walks the permission bits from owner read down to execute for others, shifting 0400
        // right each time. A regular file with mode 0644 keeps '-' in front and becomes
        // "-rw-r--r--".
        for (int bit = 0; bit < 9; ++bit)
            if ((mode & (0400u >> bit)) != 0)
                text[static_cast<std::size_t>(bit) + 1] = letters[bit];
        // The three special bits have no column of their own and replace an execute letter, so
        // this must follow the loop. Lower case means the execute bit is set as well, upper case
        // that it is not: 04755 shows "-rwsr-xr-x", 04644 shows "-rwSr--r--".
        if ((mode & 04000u) != 0)
            text[3] = (mode & 0100u) != 0 ? 's' : 'S';
        if ((mode & 02000u) != 0)
            text[6] = (mode & 0010u) != 0 ? 's' : 'S';
        if ((mode & 01000u) != 0)
            text[9] = (mode & 0001u) != 0 ? 't' : 'T';
        return text;
    }
    const std::uint32_t dos = header.m_externalAttributes & 0xFFu;
    // Read is always shown, and write appears when the read-only bit is clear. A file with only
    // the archive bit gives "-rw--a", one that is also read-only "-r---a".
    std::string text = "-r-----";
    if (header.IsDirectory())
        text[0] = 'd';
    if ((dos & 0x01u) == 0)
        text[2] = 'w';
    if ((dos & 0x02u) != 0)
        text[3] = 'h';
    if ((dos & 0x04u) != 0)
        text[4] = 's';
    if ((dos & 0x20u) != 0)
        text[5] = 'a';
    // Positions 0 to 5 are the ones filled in, so the last character of the template is dropped.
    return text.substr(0, 6);
}

std::string GroupThousands(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 1234567
        // before the 2 and before the 5. The i > 0 test keeps "123" from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string BuildListing(CZipArchive& zip, const ListingOptions& options)
{
    const std::vector<Row> rows = ReadRows(zip, options);
    int files = 0;
    int folders = 0;
    std::uint64_t total = 0;
    bool anyEncrypted = false;
    for (const auto& row : rows) {
        anyEncrypted = anyEncrypted || row.encrypted;
        (row.folder ? folders : files) += 1;
        total += row.size;
    }

    std::size_t nameWidth = 4;
    for (const auto& row : rows)
        nameWidth = std::max(nameWidth, DisplayWidth(row.name));
    // The cap shortens only the rule under the heading; longer names are still written in full.
    nameWidth = std::min(nameWidth, options.nameColumnCap);
    // The total is at least as large as each length in it, unless the sum overflows, so its
    // grouped text is wide enough for all rows.
    const std::size_t sizeWidth = std::max<std::size_t>(11, GroupThousands(total).size());
    const std::string nameRule(nameWidth, '-');

    std::string out = PadLeft("Length", sizeWidth) + "  Date       Time   Name\n";
    out += std::string(sizeWidth, '-') + "  ---------- -----  " + nameRule + "\n";
    for (const auto& row : rows) {
        // The name is the last column, so a long one needs no padding and is shown whole.
        out += PadLeft(GroupThousands(row.size), sizeWidth) + "  " + row.date + " " + row.time + " " +
               (row.encrypted ? "*" : " ") + row.name + "\n";
    }
    // The 20 blanks span the date and time columns with their spacing. In the rows the encryption
    // mark takes the last of these columns, so names start at the same place with or without it.
    out += std::string(sizeWidth, '-') + "                    " + nameRule + "\n";
    out += PadLeft(GroupThousands(total), sizeWidth) + "                    " +
           CountText(files, folders, options.withFolders) + "\n";
    if (anyEncrypted)
        out += "* encrypted\n";
    return out;
}

std::string BuildDetailedListing(CZipArchive& zip, const ListingOptions& options)
{
    const std::vector<Row> rows = ReadRows(zip, options);
    int files = 0;
    int folders = 0;
    std::uint64_t total = 0;
    std::uint64_t totalPacked = 0;
    bool anyEncrypted = false;
    // The starting widths of these three columns are those of their headings, so an empty archive
    // still gets a well-formed table.
    std::size_t methodWidth = 6;
    std::size_t attributeWidth = 10;
    std::size_t nameWidth = 4;
    for (const auto& row : rows) {
        anyEncrypted = anyEncrypted || row.encrypted;
        (row.folder ? folders : files) += 1;
        total += row.size;
        totalPacked += row.packed;
        methodWidth = std::max(methodWidth, row.method.size());
        nameWidth = std::max(nameWidth, DisplayWidth(row.name));
    }
    nameWidth = std::min(nameWidth, options.nameColumnCap);
    // Lengths are printed without separators here, so the width is taken from the plain digits of
    // the total.
    const std::size_t sizeWidth = std::max<std::size_t>(8, std::to_string(total).size());
    const std::size_t packedWidth = std::max<std::size_t>(7, std::to_string(totalPacked).size());

    // unzip -v's columns, with the attributes before the name.
    std::string out = PadLeft("Length", sizeWidth) + "  " + PadRight("Method", methodWidth) + "  " +
                      PadLeft("Size", packedWidth) + " Cmpr  Date       Time   CRC-32    " +
                      PadRight("Attributes", attributeWidth) + "  Name\n";
    out += std::string(sizeWidth, '-') + "  " + std::string(methodWidth, '-') + "  " + std::string(packedWidth, '-') +
           " ----  ---------- -----  --------  " + std::string(attributeWidth, '-') + "  " +
           std::string(nameWidth, '-') + "\n";
    for (const auto& row : rows) {
        char crc[16];
        // Eight digits with leading zeros keep the column fixed and show a small checksum in full.
        std::snprintf(crc, sizeof crc, "%08x", row.crc);
        out += PadLeft(std::to_string(row.size), sizeWidth) + "  " + PadRight(row.method, methodWidth) + "  " +
               PadLeft(std::to_string(row.packed), packedWidth) + " " +
               PadLeft(PercentText(SavedPercent(row.size, row.packed)), 4) + "  " + row.date + " " + row.time + "  " +
               crc + "  " + PadRight(row.attributes, attributeWidth) + " " + (row.encrypted ? "*" : " ") + row.name +
               "\n";
    }
    // The method column plus the two spaces on each side of it, left blank in the totals.
    const std::string gap(methodWidth + 4, ' ');
    const std::string middle(38 + attributeWidth, ' ');
    out += std::string(sizeWidth, '-') + gap + std::string(packedWidth, '-') + " ----" + middle +
           std::string(nameWidth, '-') + "\n";
    // The overall ratio comes from the summed sizes and is not an average of the rows: 100 bytes
    // packed to 50 and 900 packed to 90 give 86%, not 70%.
    out += PadLeft(std::to_string(total), sizeWidth) + gap + PadLeft(std::to_string(totalPacked), packedWidth) + " " +
           PadLeft(PercentText(SavedPercent(total, totalPacked)), 4) + middle +
           CountText(files, folders, options.withFolders) + "\n";
    if (anyEncrypted)
        out += "* encrypted\n";
    return out;
}
