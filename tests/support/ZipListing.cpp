/*
 * Fills a Listing from the open archive, entry by entry in index order, and returns it by value
 * after Close, so callers need no CZipArchive of their own.
 */
#include "ZipListing.h"

#include "engine/zip/ZipArchive.h"

namespace keldor::test {

Listing ListArchive(const std::string& path)
{
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    Listing out;
    out.damaged = zip.m_centralDir.m_bHeaderDamaged;
    out.bytesBeforeZip = zip.m_centralDir.m_uBytesBeforeZip;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        CZipFileHeader h;
        zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
        out.names.push_back(h.GetName());
        out.headers.push_back(h);
    }
    zip.Close();
    return out;
}

} // namespace keldor::test
