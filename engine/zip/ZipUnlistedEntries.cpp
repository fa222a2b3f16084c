// Entries in front of what the directory lists: found by their local headers and kept only
// when their data checks out, so that a stub's bytes never pass for an entry.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/EntryDataCheck.h"
#include "engine/zip/LittleEndian.h"
#include "platform/FileError.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>


std::vector<CZipFileHeader> CZipArchive::FindUnlistedEntries()
{
    std::vector<CZipFileHeader> found;
    const auto& headers = m_centralDir.m_headers;
    if (IsClosed() || m_centralDir.m_bHeaderDamaged || headers.empty() ||
        m_storage.GetSpanMode() != 0 || m_iFileOpened != 0)
        return found;
    const std::uint64_t before = m_centralDir.m_uBytesBeforeZip;
    std::uint64_t first = UINT64_MAX;
    for (const auto& h : headers)
        first = std::min<std::uint64_t>(first, h->m_localHeaderOffset + before);
    CZipBigFile& file = *m_storage.m_pFile;
    try {
        const std::uint64_t remembered = file.GetPosition();
        for (CZipFileHeader& h : m_centralDir.LocalEntriesBefore(first)) {
            if (h.IsEncrypted())
                continue; // nothing to check it by without decrypting
            std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
            file.Seek(static_cast<std::int64_t>(h.m_localHeaderOffset), CZipBigFile::begin);
            if (file.Read(raw.data(), CZipFileHeader::kLocalSize) != CZipFileHeader::kLocalSize)
                continue;
            const std::uint64_t dataStart = h.m_localHeaderOffset +
                                            CZipFileHeader::kLocalSize + keldor::LoadU16(raw, 26) +
                                            keldor::LoadU16(raw, 28);
            if (!keldor::DataChecksOut(file, dataStart, h))
                continue;
            // Same convention as the listed entries: relative to the archive proper (an
            // entry in front of it wraps around, which reading undoes).
            h.m_localHeaderOffset -= before;
            found.push_back(std::move(h));
        }
        file.Seek(static_cast<std::int64_t>(remembered), CZipBigFile::begin);
    } catch (const keldor::FileError& e) {
        // Bytes the system could not read are no damage to step over: a list without what
        // they held would pass for all there is.
        if (IsReadFailureOf(e, file))
            throw;
    } catch (const std::exception&) {
        // Anything else ends the search; what checked out so far is kept.
    }
    return found;
}

std::vector<std::uint32_t> CZipArchive::IncludeUnlistedEntries()
{
    std::vector<std::uint32_t> numbers;
    if (m_iFileOpened != 0)
        return numbers;
    std::vector<CZipFileHeader> found = FindUnlistedEntries();
    auto& headers = m_centralDir.m_headers;
    if (found.empty() || headers.size() + found.size() > CZipCentralDir::kMaxEntries)
        return numbers;
    for (CZipFileHeader& h : found) {
        numbers.push_back(static_cast<std::uint32_t>(headers.size()));
        headers.push_back(std::make_unique<CZipFileHeader>(std::move(h)));
    }
    if (!m_centralDir.m_nameIndex.empty())
        m_centralDir.BuildNameIndex();
    return numbers;
}
