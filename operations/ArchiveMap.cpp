#include "operations/ArchiveMap.h"

#include "operations/EntryVerdict.h"
#include "operations/OperationReport.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipBigFile.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>

namespace {

constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::size_t kEndRecordSize = 22;

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Where the entry whose local header is at `at` ends: its header with name and extra field,
// its data by the stated size, and a descriptor when it has one. A header that is not there
// (or damaged) claims its 30 bytes only; nothing reaches past the file's end.
std::uint64_t EntryEnd(CZipBigFile& file, std::uint64_t at, const CZipFileHeader& header, std::uint64_t length)
{
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> record{};
    std::uint64_t end = SaturatingAdd(at, CZipFileHeader::kLocalSize);
    if (at < length && ReadExactlyAt(file.Descriptor(), at, record.data(), record.size()) &&
        keldor::LoadU32(record, 0) == CZipFileHeader::kLocalSignature) {
        const std::uint64_t dataStart = end + keldor::LoadU16(record, 26) + keldor::LoadU16(record, 28);
        end = SaturatingAdd(dataStart, header.m_compressedSize);
        if (header.HasDataDescriptor() && end < length) {
            // Signature or not, then CRC and two sizes: 64-bit ones for a ZIP64 entry.
            std::array<std::uint8_t, 4> sig{};
            const bool signed_ = ReadExactlyAt(file.Descriptor(), end, sig.data(), sig.size()) &&
                                 keldor::LoadU32(sig, 0) == kDescriptorSig;
            const bool wide = header.m_compressedSize >= 0xFFFFFFFFu || header.m_uncompressedSize >= 0xFFFFFFFFu;
            end = SaturatingAdd(end, (signed_ ? 4 : 0) + (wide ? 20 : 12));
        }
    }
    return std::min(end, length);
}

// The report's lists by name, looked up once per entry: an archive may hold many thousands
// of entries and its report as many names.
class ReportIndex {
public:
    explicit ReportIndex(const ReportData& report)
    {
        for (std::size_t i = 0; i < report.failed.size(); ++i) {
            const std::string_view reason = i < report.failedReasons.size() ? report.failedReasons[i].View() : "";
            m_failed.emplace(report.failed[i].View(), reason);
        }
        for (const DamagedEntry& entry : report.damaged)
            m_damaged.emplace(entry.name.View(), &entry);
        for (const String& name : report.corrupt)
            m_corrupt.insert(name.View());
        for (const String& name : report.cutShort)
            m_cutShort.insert(name.View());
        for (const UncheckedEntry& entry : report.unchecked)
            m_unchecked.insert(entry.name.View());
    }

    // The state the report gives an entry, with its recovered bytes.
    void Judge(MapSegment& segment) const
    {
        const std::string_view name = segment.name.View();
        segment.cutShort = m_cutShort.count(name) != 0;
        if (const auto failed = m_failed.find(name); failed != m_failed.end()) {
            // A password that does not open it says nothing about its bytes.
            const std::string_view reason = failed->second;
            segment.kind = reason == kWrongPasswordReason || reason == kPasswordMissingReason ? MapKind::NotChecked
                                                                                               : MapKind::Lost;
            return;
        }
        if (const auto damaged = m_damaged.find(name); damaged != m_damaged.end()) {
            segment.recovered = damaged->second->salvaged;
            segment.kind = damaged->second->salvaged > 0 ? MapKind::Salvaged : MapKind::Lost;
            return;
        }
        if (m_corrupt.count(name) != 0) {
            segment.kind = MapKind::Corrupt;
            return;
        }
        if (m_unchecked.count(name) != 0) {
            segment.kind = MapKind::NotChecked;
            return;
        }
        segment.kind = MapKind::Intact;
        segment.recovered = segment.size;
    }

private:
    // The first of a name counts, as the report's own look-ups (FindDamaged) take it.
    std::unordered_map<std::string_view, std::string_view> m_failed;
    std::unordered_map<std::string_view, const DamagedEntry*> m_damaged;
    std::unordered_set<std::string_view> m_corrupt;
    std::unordered_set<std::string_view> m_cutShort;
    std::unordered_set<std::string_view> m_unchecked;
};

String Decimal(std::uint64_t n)
{
    return String(std::string_view(std::to_string(n)));
}

} // namespace

const MapSegment* ArchiveMap::At(std::uint64_t offset) const
{
    const auto after = std::upper_bound(segments.begin(), segments.end(), offset,
                                        [](std::uint64_t at, const MapSegment& s) { return at < s.start; });
    if (after == segments.begin())
        return nullptr;
    const MapSegment& segment = *std::prev(after);
    return offset < segment.end ? &segment : nullptr;
}

ArchiveLayout ReadArchiveLayout(const CZipArchive& zip)
{
    ArchiveLayout layout;
    // A split archive's offsets count within its volumes: one file's map cannot show them.
    if (zip.m_storage.GetSpanMode() != 0)
        return layout;
    CZipBigFile file;
    if (!file.Open(zip.GetArchivePath(), CZipBigFile::modeRead))
        return layout;
    try {
        layout.fileLength = file.GetLength();
    } catch (const std::exception&) {
        return layout;
    }
    const CZipCentralDir& dir = zip.m_centralDir;
    // The list's offsets count from the archive proper, after any stub in front of it.
    const std::uint64_t base = dir.m_uBytesBeforeZip;
    std::uint64_t lastEnd = 0;
    const int count = zip.GetEntryCount();
    layout.entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        CZipFileHeader header;
        try {
            if (!zip.GetEntryInfo(header, static_cast<std::uint32_t>(i)))
                continue;
        } catch (const std::exception&) {
            continue;
        }
        EntryPlace place;
        place.name = String(std::string_view(header.GetName()));
        place.start = std::min(SaturatingAdd(base, header.m_localHeaderOffset), layout.fileLength);
        place.end = EntryEnd(file, place.start, header, layout.fileLength);
        place.size = header.m_uncompressedSize;
        place.folder = header.IsDirectory();
        lastEnd = std::max(lastEnd, place.end);
        layout.entries.push_back(std::move(place));
    }
    layout.directoryDamaged = zip.IsHeaderDamaged();
    if (layout.directoryDamaged) {
        // The list came from the local headers: whatever follows the last entry is where the
        // directory was (nothing when the file ends inside an entry).
        layout.directoryStart = lastEnd;
        layout.directoryEnd = layout.fileLength;
    } else {
        layout.directoryStart = std::min(SaturatingAdd(base, dir.m_dirOffset), layout.fileLength);
        layout.directoryEnd = std::min(
            SaturatingAdd(dir.m_uDirPosition, kEndRecordSize + dir.m_comment.GetSize()), layout.fileLength);
        layout.directoryEnd = std::max(layout.directoryEnd, layout.directoryStart);
    }
    return layout;
}

ArchiveMap BuildArchiveMap(const ArchiveLayout& layout, const ReportData& report, const std::vector<String>* covered)
{
    ArchiveMap map;
    map.fileLength = layout.fileLength;
    std::set<std::string_view> asked;
    if (covered != nullptr)
        for (const String& name : *covered)
            asked.insert(name.View());

    const ReportIndex index(report);
    std::vector<MapSegment> pieces;
    pieces.reserve(layout.entries.size() + 1);
    for (const EntryPlace& place : layout.entries) {
        MapSegment segment;
        segment.start = place.start;
        segment.end = place.end;
        segment.name = place.name;
        segment.size = place.size;
        if (covered != nullptr && !place.folder && asked.count(place.name.View()) == 0)
            segment.kind = MapKind::NotTested;
        else
            index.Judge(segment);
        pieces.push_back(std::move(segment));
    }
    MapSegment directory;
    directory.start = layout.directoryStart;
    directory.end = layout.directoryEnd;
    directory.kind = layout.directoryDamaged ? MapKind::DamagedDirectory : MapKind::Directory;
    // A directory that is lost altogether still shows, as a mark at the file's end.
    if (directory.end > directory.start || layout.directoryDamaged)
        pieces.push_back(directory);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const MapSegment& a, const MapSegment& b) { return a.start < b.start; });

    // Segments follow one another; the bytes between them belong to no entry. A list that
    // has entries share bytes is cut so that none overlaps the one before it.
    std::uint64_t at = 0;
    for (MapSegment& piece : pieces) {
        if (piece.start > at) {
            MapSegment gap;
            gap.start = at;
            gap.end = piece.start;
            gap.kind = MapKind::Unlisted;
            map.segments.push_back(std::move(gap));
        }
        piece.start = std::max(piece.start, at);
        piece.end = std::max(piece.end, piece.start);
        at = piece.end;
        map.segments.push_back(std::move(piece));
    }
    if (at < layout.fileLength) {
        MapSegment tail;
        tail.start = at;
        tail.end = layout.fileLength;
        tail.kind = MapKind::Unlisted;
        map.segments.push_back(std::move(tail));
    }
    return map;
}

const char* MapKindLabel(MapKind kind)
{
    switch (kind) {
    case MapKind::Intact:
        return "intact";
    case MapKind::Corrupt:
        return "corrupt";
    case MapKind::Salvaged:
        return "salvaged in part";
    case MapKind::Lost:
        return "lost";
    case MapKind::NotChecked:
        return "not checked";
    case MapKind::NotTested:
        return "not tested";
    case MapKind::Unlisted:
        return "unlisted bytes";
    case MapKind::Directory:
        return "directory";
    case MapKind::DamagedDirectory:
        return "damaged directory";
    }
    return "";
}

String DescribeSegment(const MapSegment& segment)
{
    String text;
    if (segment.name.IsNotEmpty()) {
        text += segment.name;
        text += "\n";
    } else if (segment.kind == MapKind::Directory) {
        text += "Central directory\n";
    } else if (segment.kind == MapKind::DamagedDirectory) {
        text += segment.end > segment.start ? "Damaged directory\n" : "No directory found\n";
    } else {
        text += "Bytes no listed entry claims\n";
    }
    text += "Bytes ";
    text += Decimal(segment.start);
    text += " to ";
    text += Decimal(segment.end);
    text += " (";
    text += Decimal(segment.end - segment.start);
    text += " bytes)\n";
    if (segment.name.IsNotEmpty()) {
        text += MapKindLabel(segment.kind);
        if (segment.cutShort)
            text += ", the archive ends inside it";
        text += "\n";
        if (segment.kind == MapKind::Intact || segment.kind == MapKind::Salvaged || segment.kind == MapKind::Lost) {
            text += "Recovered ";
            text += Decimal(segment.recovered);
            text += " of ";
            text += Decimal(segment.size);
            text += " bytes\n";
        }
    }
    return text;
}
