#include "operations/EntryQueue.h"

#include "engine/zip/ZipArchive.h"

#include <set>

std::vector<QueuedEntry> QueueNamedEntries(CZipArchive& zip, const std::vector<String>& names,
                                           std::uint64_t& total)
{
    std::vector<QueuedEntry> queue;
    std::set<int> taken;
    total = 0;
    for (const auto& name : names) {
        // A name selects every entry stored under it: a damaged first copy must not hide
        // behind a good second one. An entry named twice in the job is still done once.
        std::vector<int> found;
        try {
            found = zip.FindEntries(name.View(), true);
        } catch (...) {
            found.clear();
        }
        for (const int index : found) {
            if (index < 0 || !taken.insert(index).second)
                continue;
            const auto entry = static_cast<std::uint32_t>(index);
            queue.push_back({entry, &name});
            try {
                CZipFileHeader header;
                if (zip.GetEntryInfo(header, entry))
                    total += header.m_uncompressedSize;
            } catch (...) {
            }
        }
    }
    return queue;
}

int QueuedCount(const std::vector<String>& names, const std::vector<QueuedEntry>& queue)
{
    // Names the archive lacks count as queued; a name found under several entries counts
    // each of them.
    std::set<const String*> found;
    for (const auto& item : queue)
        found.insert(item.name);
    return static_cast<int>(names.size() - found.size() + queue.size());
}

bool IsDirectoryEntry(const CZipArchive& zip, std::uint32_t index)
{
    try {
        return zip.IsEntryDirectory(index);
    } catch (...) {
        return false;
    }
}

std::vector<std::uint32_t> QueuedIndices(const std::vector<QueuedEntry>& queue)
{
    std::vector<std::uint32_t> indices;
    indices.reserve(queue.size());
    for (const auto& item : queue)
        indices.push_back(item.index);
    return indices;
}
