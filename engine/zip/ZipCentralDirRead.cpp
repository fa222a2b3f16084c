// Positioning on an entry's data for reading, and stepping past its data descriptor after.

#include "engine/zip/ZipCentralDir.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipException.h"
#include "engine/zip/ZipStorage.h"

#include <array>

void CZipCentralDir::OpenEntry(std::uint32_t index)
{
    CZipFileHeader* header = m_headers.at(index).get();
    m_pOpenedEntry = header;
    // A one-file archive has no other volume: a stray disk number in a header must not send
    // the storage looking for numbered files beside it.
    if (m_pStorage->GetSpanMode() != 0)
        m_pStorage->ChangeVolume(header->m_diskStart);
    // Unsigned arithmetic: an entry found in front of the archive proper has an offset that
    // wraps around (CZipArchive::IncludeUnlistedEntries), which adding the stub undoes.
    m_pStorage->m_pFile->Seek(
        static_cast<std::int64_t>(header->m_localHeaderOffset + m_uBytesBeforeZip),
        CZipBigFile::begin);

    // The local record is read here rather than through the header: the name is skipped by
    // the length the local record gives, since the name in memory may have changed length
    // when it was converted to UTF-8.
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
    m_pStorage->Read(raw.data(), CZipFileHeader::kLocalSize, true);
    if (keldor::LoadU32(raw, 0) != CZipFileHeader::kLocalSignature)
        m_pStorage->RaiseError(CZipException::badZipFile);
    const std::uint16_t nameLength = keldor::LoadU16(raw, 26);
    const std::uint16_t extraLength = keldor::LoadU16(raw, 28);
    m_pStorage->m_pFile->Seek(nameLength, CZipBigFile::current);

    m_localExtraField.Free();
    if (extraLength > 0) {
        m_localExtraField.Resize(extraLength);
        const int disk = m_pStorage->m_iCurrentDisk;
        m_pStorage->Read(m_localExtraField.GetBuffer(), extraLength, true);
        if (disk != m_pStorage->m_iCurrentDisk)
            m_pStorage->RaiseError(CZipException::badZipFile);
    }
    m_openedLocalZip64 =
        keldor::FindExtraBlock(m_localExtraField.Span(), keldor::kZip64ExtraTag).has_value();
}

void CZipCentralDir::CloseEntry()
{
    if (m_pOpenedEntry != nullptr && m_pOpenedEntry->HasDataDescriptor()) {
        // The descriptor's values are not used; reading it only moves past it. A descriptor
        // cut off by the end of the file does not make an entry that was read in full bad.
        try {
            std::array<std::uint8_t, 4> sig{};
            m_pStorage->Read(sig.data(), 4, false);
            if (keldor::LoadU32(sig, 0) != CZipFileHeader::kDescriptorSignature)
                m_pStorage->m_pFile->Seek(-4, CZipBigFile::current);
            // 64-bit sizes when the local header has a ZIP64 block.
            std::array<std::uint8_t, 20> rest{};
            m_pStorage->Read(rest.data(), m_openedLocalZip64 ? 20 : 12, false);
        } catch (const CZipException&) {
        }
    }
    m_pOpenedEntry = nullptr;
    m_localExtraField.Free();
}
