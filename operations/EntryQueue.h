#pragma once
// The entries a test or extract job names, looked up once, with the bytes they hold.

#include "app/String.h"

#include <cstdint>
#include <vector>

class CZipArchive;

struct QueuedEntry {
    std::uint32_t index;
    const String* name; // the job's own text, which outlives the queue
};

// Looks every name up in job order; a name selects every entry stored under it, and each
// entry is queued once. A name the archive lacks (or whose look-up fails) is left out; the
// caller still counts it as queued. total receives the uncompressed bytes.
std::vector<QueuedEntry> QueueNamedEntries(CZipArchive& zip, const std::vector<String>& names,
                                           std::uint64_t& total);

// The number of files a report says were queued: every name, and for a name stored more than
// once each of its entries.
int QueuedCount(const std::vector<String>& names, const std::vector<QueuedEntry>& queue);

// The entry numbers of a queue, in its order (what a test run ahead is told).
std::vector<std::uint32_t> QueuedIndices(const std::vector<QueuedEntry>& queue);

// IsEntryDirectory that treats a failed query as "not a folder".
bool IsDirectoryEntry(const CZipArchive& zip, std::uint32_t index);
