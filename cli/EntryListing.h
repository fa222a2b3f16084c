#pragma once
// The list command's table, in the columns unzip -l has made familiar: length, date, time
// and the full stored name, so that any name shown can be given back as an ENTRY.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CZipArchive;
class CZipFileHeader;

struct ListingOptions {
    bool withFolders = false;
    std::size_t nameColumnCap = 60; // the rule under the names is never wider than this
    std::vector<std::string> excluded; // -x patterns: entries they match are not listed
};

// The rows and the totals line, each line ending in '\n'.
std::string BuildListing(CZipArchive& zip, const ListingOptions& options);

// The detailed table of unzip -v: length, method, packed size (as unzip counts it: without a
// traditional encryption header), ratio, date, time, CRC-32, attributes and name, with totals.
std::string BuildDetailedListing(CZipArchive& zip, const ListingOptions& options);

// "-rw-r--r--" from the Unix mode of an entry made on Unix, else the DOS attributes as
// "-rw-a-" (folder, read, write, hidden, system, archive... as far as they are set).
std::string AttributeText(const CZipFileHeader& header);

// unzip's ratio: the share of the length saved, rounded; 0 for an empty entry, negative when
// the data grew.
int SavedPercent(std::uint64_t size, std::uint64_t packed);

// "1,234,567".
std::string GroupThousands(std::uint64_t n);
