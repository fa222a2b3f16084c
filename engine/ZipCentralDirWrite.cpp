// The central directory's part in writing entries: taking a new entry into the list, writing
// its CRC and sizes once its data is complete, and cutting the old directory off the file
// before the first change to an archive that was read.

#include "engine/ZipCentralDir.h"

#include "engine/LittleEndian.h"
#include "engine/Zip64Records.h"
#include "engine/ZipException.h"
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
        InsertNameIndex(added, static_cast<std::uint32_t>(m_headers.size() - 1));
}

void CZipCentralDir::CloseNewEntry()
{
    CZipFileHeader& entry = *m_pOpenedEntry;
    const bool zip64 = entry.m_localZip64;
    // Sizes that outgrew a local header written without a ZIP64 block cannot be told to
    // readers that go by the local header or the descriptor.
    if (!zip64 && (keldor::NeedsZip64(entry.m_compressedSize) ||
                   keldor::NeedsZip64(entry.m_uncompressedSize)))
        m_pStorage->RaiseError(CZipException::entryTooLarge);
    const bool oneFile = m_pStorage->GetSpanMode() == 0;

    // CRC and sizes as the local header holds them at offset 14; with a ZIP64 block the
    // sizes there stay saturated and the real ones go into the block, which opens the
    // local extra field.
    keldor::LeWriter local;
    local.U32(entry.m_crc32);
    local.U32(zip64 ? keldor::kSaturated32 : static_cast<std::uint32_t>(entry.m_compressedSize));
    local.U32(zip64 ? keldor::kSaturated32 : static_cast<std::uint32_t>(entry.m_uncompressedSize));
    keldor::LeWriter block;
    block.U64(entry.m_uncompressedSize);
    block.U64(entry.m_compressedSize);
    auto patchLocal = [&](std::uint64_t at) {
        m_pStorage->Flush();
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(at) + 14, CZipBigFile::begin);
        m_pStorage->Write(local.Data().data(), 12, true);
        if (zip64) {
            m_pStorage->Flush();
            m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(at + CZipFileHeader::kLocalSize +
                                                                entry.m_fileName.GetSize() + 4),
                                      CZipBigFile::begin);
            m_pStorage->Write(block.Data().data(), 16, true);
        }
    };

    if (entry.HasDataDescriptor()) {
        // Always with its signature: readers that walk local entries find the descriptor by it.
        keldor::LeWriter w;
        w.U32(CZipFileHeader::kDescriptorSignature);
        w.U32(entry.m_crc32);
        if (zip64) {
            w.U64(entry.m_compressedSize);
            w.U64(entry.m_uncompressedSize);
        } else {
            w.U32(static_cast<std::uint32_t>(entry.m_compressedSize));
            w.U32(static_cast<std::uint32_t>(entry.m_uncompressedSize));
        }
        m_pStorage->Write(w.Data().data(), static_cast<std::uint32_t>(w.Size()), true);
    } else {
        patchLocal(entry.m_localHeaderOffset);
    }

    entry.m_localHeaderOffset -= m_uBytesBeforeZip;

    if (oneFile && entry.IsEncrypted()) {
        // Readers that trust the local header see the same numbers as the descriptor's.
        patchLocal(entry.m_localHeaderOffset + m_uBytesBeforeZip);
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
