// The central directory's part in writing entries: taking a new entry into the list, writing
// its CRC and sizes once its data is complete, and cutting the old directory off the file
// before the first change to an archive that was read.

#include "engine/ZipCentralDir.h"

#include "engine/LittleEndian.h"
#include "engine/ZipStorage.h"

void CZipCentralDir::AddEntry(const CZipFileHeader& header)
{
    // Cut the old directory first: when the file refuses (a read-only archive) the list is
    // left exactly as it was, with no entry that has nothing behind it.
    TruncateOldDirectory();
    m_pStorage->Flush();
    m_pStorage->m_pFile->SeekToEnd();

    m_headers.push_back(std::make_unique<CZipFileHeader>(header));
    CZipFileHeader* added = m_headers.back().get();
    m_pOpenedEntry = added;
    if (m_bNameIndexEnabled)
        InsertNameIndex(added, static_cast<std::uint16_t>(m_headers.size() - 1));
}

void CZipCentralDir::CloseNewEntry()
{
    CZipFileHeader& entry = *m_pOpenedEntry;
    std::array<std::uint8_t, 12> crcAndSizes{};
    entry.CopyCrcAndSizes(crcAndSizes);
    const bool oneFile = m_pStorage->GetSpanMode() == 0;

    if (entry.HasDataDescriptor()) {
        keldor::LeWriter w;
        if (!oneFile || entry.IsEncrypted())
            w.U32(CZipFileHeader::kDescriptorSignature);
        w.Bytes(crcAndSizes.data(), crcAndSizes.size());
        m_pStorage->Write(w.Data().data(), static_cast<std::uint32_t>(w.Size()), true);
    } else {
        m_pStorage->Flush();
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(entry.m_localHeaderOffset) + 14,
                                  CZipBigFile::begin);
        m_pStorage->Write(crcAndSizes.data(), 12, true);
    }

    entry.m_localHeaderOffset -= m_uBytesBeforeZip;

    if (oneFile && entry.IsEncrypted()) {
        // Readers that trust the local header see the same numbers as the descriptor's.
        m_pStorage->Flush();
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(entry.m_localHeaderOffset) +
                                      m_uBytesBeforeZip + 14,
                                  CZipBigFile::begin);
        m_pStorage->Write(crcAndSizes.data(), 12, true);
    }
    m_pStorage->Flush();
    m_pOpenedEntry = nullptr;
}

void CZipCentralDir::TruncateOldDirectory()
{
    if (!m_bDirOnDisk)
        return;
    m_pStorage->Flush();
    m_pStorage->m_pFile->SetLength(static_cast<std::uint64_t>(m_uBytesBeforeZip) + m_dirOffset);
    // Cleared only once the file was shortened: a refused change leaves the archive as read.
    m_bDirOnDisk = false;
}
