#include "operations/EntryQueue.h"

#include "engine/ZipArchive.h"

std::vector<QueuedEntry> QueueNamedEntries(CZipArchive& zip, const std::vector<String>& names,
                                           std::uint64_t& total)
{
    std::vector<QueuedEntry> queue;
    total = 0;
    for (const auto& name : names) {
        int index = -1;
        try {
            index = zip.FindEntry(name.View(), true);
        } catch (...) {
            index = -1;
        }
        if (index < 0 || index > 0xFFFF)
            continue;
        const auto entry = static_cast<std::uint16_t>(index);
        queue.push_back({entry, &name});
        try {
            CZipFileHeader header;
            if (zip.GetEntryInfo(header, entry))
                total += header.m_uncompressedSize;
        } catch (...) {
        }
    }
    return queue;
}

bool IsDirectoryEntry(const CZipArchive& zip, std::uint16_t index)
{
    try {
        return zip.IsEntryDirectory(index);
    } catch (...) {
        return false;
    }
}
