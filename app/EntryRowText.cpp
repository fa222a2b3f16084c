/*
 * Turns one archive entry's header into the texts of a list row: its last name part, its folder,
 * both sizes with thousands separators, and the packing rate.
 */
#include "app/EntryRowText.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

String SizeText(std::uint32_t value)
{
    String text(std::to_string(value));
    text.InsertThousandsSeparators();
    return text;
}

} // namespace

void FillRowTexts(EntryRow& row, const CZipFileHeader& header, bool rateAsSaving)
{
    const String full(header.GetName());
    row.name = full.Token("/", full.TokenCount("/"));
    row.path = full;
    if (row.path.RemoveLastComponent()) {
        // A name such as "/x" leaves an empty folder here, which AddTrailingBackslash would turn
        // into a bare separator.
        if (row.path.IsNotEmpty())
            row.path.AddTrailingBackslash();
    } else {
        row.path = String();
    }

    row.size = SizeText(header.m_uncompressedSize);
    row.packed = SizeText(header.m_compressedSize);

    int rate = 0;
    if (header.m_uncompressedSize != 0) {
        // 1000 bytes packed into 250 give 25, or 75 as a saving; packed into 1100 the saving is
        // -10.
        double r = static_cast<double>(header.m_compressedSize) * 100.0 /
                   static_cast<double>(header.m_uncompressedSize);
        if (rateAsSaving)
            r = 100.0 - r;
        // A rebuilt entry can claim any sizes; keep the number representable.
        r = std::clamp(std::trunc(r), -2147483648.0, 2147483647.0);
        rate = static_cast<int>(r);
    }
    row.rate = String::FromInt(rate) + " %";
}
