#pragma once
// The six sort keys of the archive list and their comparisons. Kept free of widgets so the
// orders can be checked on plain rows.

#include "operations/EntryRow.h"

#include <cstdint>
#include <string_view>

enum SortKey : int {
    SortName = 1,
    SortType = 2,
    SortSize = 3,
    SortRate = 4,
    SortPacked = 5,
    SortPath = 6,
};

inline bool IsSortKey(int key)
{
    return key >= SortName && key <= SortPath;
}

// A column's text read as a signed decimal number: thousands separators are skipped and the
// reading stops at the first other non-digit ("1,234,567" -> 1234567, "37 %" -> 37).
std::int64_t ReadListNumber(std::string_view text);

// Case-insensitive comparison by upper-cased bytes, as the list has always compared names.
int CompareNoCase(std::string_view a, std::string_view b);

// Strict weak order of two rows under a key. The direction applies to the key's own
// comparison; the tie-break (Path, or Name for the Path key) always runs ascending.
bool RowLess(const EntryRow& a, const EntryRow& b, int key, bool descending);
