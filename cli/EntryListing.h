#pragma once
// The list command's table, in the columns unzip -l has made familiar: length, date, time
// and the full stored name, so that any name shown can be given back as an ENTRY.

#include <cstddef>
#include <cstdint>
#include <string>

class CZipArchive;

struct ListingOptions {
    bool withFolders = false;
    std::size_t nameColumnCap = 60; // the rule under the names is never wider than this
};

// The rows and the totals line, each line ending in '\n'.
std::string BuildListing(CZipArchive& zip, const ListingOptions& options);

// "1,234,567".
std::string GroupThousands(std::uint64_t n);
