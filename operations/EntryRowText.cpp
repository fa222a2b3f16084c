#include "operations/EntryRowText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace {

// Decimal with "," between groups of three, as String::InsertThousandsSeparators gives it
// for a digit string; built in place because the list asks for two per row. Assigning into
// the row's own texts reuses their buffers when the list worker reuses the row.
void SetSizeText(String& target, std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    char out[32];
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0 && (n - i) % 3 == 0)
            out[o++] = ',';
        out[o++] = digits[i];
    }
    target = std::string_view(out, o);
}

} // namespace

void FillRowTexts(EntryRow& row, const CZipFileHeader& header, bool rateAsSaving)
{
    std::string_view view = header.m_fileName.View();
    view = view.substr(0, view.find('\0')); // a stored name ends at a zero byte
    const auto slash = view.rfind(String::kSeparator);
    if (slash == std::string_view::npos) {
        row.name = view;
        row.path = std::string_view();
    } else {
        row.name = view.substr(slash + 1);
        // The folder part keeps its trailing separator; a name like "/x" has none.
        row.path = view.substr(0, slash == 0 ? 0 : slash + 1);
    }

    SetSizeText(row.size, header.m_uncompressedSize);
    SetSizeText(row.packed, header.m_compressedSize);

    int rate = 0;
    if (header.m_uncompressedSize != 0) {
        double r = static_cast<double>(header.m_compressedSize) * 100.0 /
                   static_cast<double>(header.m_uncompressedSize);
        if (rateAsSaving)
            r = 100.0 - r;
        // A rebuilt entry can claim any sizes; keep the number representable.
        r = std::clamp(std::trunc(r), -2147483648.0, 2147483647.0);
        rate = static_cast<int>(r);
    }
    char text[24];
    auto end = std::to_chars(text, text + sizeof text - 2, rate).ptr;
    *end++ = ' ';
    *end++ = '%';
    row.rate = std::string_view(text, static_cast<std::size_t>(end - text));
}
