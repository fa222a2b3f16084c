/*
 * Orders the rows of the archive list by one chosen column. RowLess asks ComparePrimary for the
 * column's order, which reads number columns through ReadListNumber and compares text through
 * CompareNoCase, and then settles ties by a second text column. The functions keep no state.
 */
#include "ui/RowSorting.h"

namespace {

// Only ASCII letters change, whatever the locale; bytes of multi-byte UTF-8 characters pass
// through.
char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int CompareNumbers(std::string_view a, std::string_view b)
{
    // Text without leading digits reads as 0, so an empty cell ties with "0".
    const std::int64_t x = ReadListNumber(a);
    const std::int64_t y = ReadListNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int ComparePrimary(const EntryRow& a, const EntryRow& b, int key)
{
    switch (key) {
    case SortName:
        return CompareNoCase(a.name.View(), b.name.View());
    case SortType:
        return CompareNoCase(a.type.View(), b.type.View());
    case SortSize:
        return CompareNumbers(a.size.View(), b.size.View());
    case SortRate:
        return CompareNumbers(a.rate.View(), b.rate.View());
    case SortPacked:
        return CompareNumbers(a.packed.View(), b.packed.View());
    case SortPath:
        return CompareNoCase(a.path.View(), b.path.View());
    default:
        // An unknown key makes all rows tie, which leaves the order to RowLess's tie-break.
        return 0;
    }
}

} // namespace

std::int64_t ReadListNumber(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',')
            continue;
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

int CompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned bytes put non-ASCII characters after ASCII ones even where char is signed.
        const auto x = static_cast<unsigned char>(Upper(a[i]));
        const auto y = static_cast<unsigned char>(Upper(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // When one text is a prefix of the other, the shorter comes first: "abc" before "ABCD".
    return a.size() < b.size() ? -1 : 1;
}

bool RowLess(const EntryRow& a, const EntryRow& b, int key, bool descending)
{
    int order = ComparePrimary(a, b, key);
    // Negating leaves a tie at 0, so the direction never reaches the tie-break.
    if (descending)
        order = -order;
    if (order != 0)
        return order < 0;
    if (key == SortPath)
        return CompareNoCase(a.name.View(), b.name.View()) < 0;
    return CompareNoCase(a.path.View(), b.path.View()) < 0;
}
