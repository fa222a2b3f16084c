// The central directory's part in writing entries: taking a new entry into the list, writing
// its CRC and sizes once its data is complete, and cutting the old directory off the file
// before the first change to an archive that was read.

#include "engine/zip/ZipCentralDir.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipException.h"
#include "engine/zip/ZipStorage.h"
#include "platform/FileError.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

void CZipCentralDir::AddEntry(const CZipFileHeader& header, std::uint64_t reserve)
{
    // Changing starts first: when the file refuses (a read-only archive) the list is left
    // exactly as it was, with no entry that has nothing behind it.
    StartChanging();
    m_pStorage->Flush();
    if (m_liveTail) {
        // With room for the directory behind the entry as well, which then does not have to
        // move the live tail again at the close.
        MakeRoom(m_dataEnd + reserve + m_dirSize + (std::uint64_t{1} << 16), 0);
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(m_dataEnd), CZipBigFile::begin);
    } else {
        // The end as this object left it: no look at the file per entry.
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(m_pStorage->m_pFile->KnownLength()), CZipBigFile::begin);
    }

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

    // Flags, method, time, CRC and sizes as the local header holds them from offset 6 (the
    // method may have become stored at the close); with a ZIP64 block the sizes there stay
    // saturated and the real ones go into the block, which opens the local extra field.
    keldor::LeWriter local;
    local.U16(entry.m_flags);
    local.U16(entry.m_method);
    local.U16(entry.m_dosTime);
    local.U16(entry.m_dosDate);
    local.U32(entry.m_crc32);
    local.U32(zip64 ? keldor::kSaturated32 : static_cast<std::uint32_t>(entry.m_compressedSize));
    local.U32(zip64 ? keldor::kSaturated32 : static_cast<std::uint32_t>(entry.m_uncompressedSize));
    keldor::LeWriter block;
    block.U64(entry.m_uncompressedSize);
    block.U64(entry.m_compressedSize);
    // A small entry's header still waits in the write buffer: it is changed there, and goes
    // to the disk in one write with its data.
    auto patch = [this](std::uint64_t at, const std::vector<std::uint8_t>& bytes, std::uint32_t n) {
        if (m_pStorage->PatchBuffered(at, bytes.data(), n))
            return;
        m_pStorage->Flush();
        m_pStorage->m_pFile->Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
        m_pStorage->Write(bytes.data(), n, true);
    };
    auto patchLocal = [&](std::uint64_t at) {
        patch(at + 6, local.Data(), 20);
        if (zip64)
            patch(at + CZipFileHeader::kLocalSize + entry.m_fileName.GetSize() + 4, block.Data(), 16);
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
    }
    const std::uint64_t end = m_pStorage->GetWritePosition();
    if (!entry.HasDataDescriptor())
        patchLocal(entry.m_localHeaderOffset);

    entry.m_localHeaderOffset -= m_uBytesBeforeZip;

    if (oneFile && entry.IsEncrypted()) {
        // Readers that trust the local header see the same numbers as the descriptor's.
        patchLocal(entry.m_localHeaderOffset + m_uBytesBeforeZip);
    }
    m_pStorage->Flush();
    m_pOpenedEntry = nullptr;
    if (m_liveTail) {
        m_dataEnd = end;
        m_listChanged = true;
    }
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

void CZipCentralDir::StartChanging()
{
    if (!m_bDirOnDisk)
        return;
    CZipBigFile& file = *m_pStorage->m_pFile;
    if (m_bHeaderDamaged || m_pStorage->GetSpanMode() != 0) {
        TruncateOldDirectory();
        return;
    }
    if (m_pStorage->InUseElsewhere())
        throw std::runtime_error(CZipStorage::kInUseMessage);
    if (!file.IsWritable())
        throw keldor::FileError(m_pStorage->GetArchivePath(), EBADF, "cannot change");
    m_pStorage->Flush();
    m_originalEnd = file.GetLength();
    m_liveTailStart = m_uBytesBeforeZip + m_dirOffset;
    if (m_liveTailStart > m_originalEnd)
        m_liveTailStart = m_originalEnd;
    // The new entries go where the old directory is (once a copy of it lies further on), as
    // they did when it was cut off, so that the archive does not grow by a dead directory
    // with every change; its bytes are kept to be put back when nothing is added after all.
    // Behind a directory followed by more than kKeptTail bytes (something appended to the
    // archive) they go behind the whole file instead, which then only has to be cut back.
    constexpr std::uint64_t kKeptTail = std::uint64_t{64} << 20;
    m_originalTail = std::vector<std::uint8_t>();
    m_dataEnd = m_originalEnd;
    if (m_originalEnd - m_liveTailStart <= kKeptTail) {
        m_originalTail.resize(static_cast<std::size_t>(m_originalEnd - m_liveTailStart));
        file.Seek(static_cast<std::int64_t>(m_liveTailStart), CZipBigFile::begin);
        if (file.Read(m_originalTail.data(), static_cast<std::uint32_t>(m_originalTail.size())) !=
            m_originalTail.size())
            m_pStorage->RaiseError(CZipException::badZipFile);
        m_dataEnd = m_liveTailStart;
    }
    m_entriesAtStart = m_headers.size();
    m_listChanged = false;
    m_liveTail = true;
    // The old directory is where the first new byte goes: every write must move it first.
    m_pStorage->m_writeLimit = m_dataEnd;
    m_pStorage->m_makeRoom = [this](std::uint64_t end) { MakeRoom(end, std::max<std::uint64_t>(end - m_dataEnd, 1u << 20)); };
    m_bDirOnDisk = false;
}

void CZipCentralDir::MakeRoom(std::uint64_t end, std::uint64_t slack)
{
    if (!m_liveTail || (m_liveTailStart >= m_dataEnd && m_liveTailStart >= end))
        return;
    CZipBigFile& file = *m_pStorage->m_pFile;
    const std::uint64_t resume = file.GetPosition();
    // On a page boundary: a directory of up to a page then goes to the file in one piece,
    // which a kill cannot split.
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t at = (std::max(end + slack, file.GetLength()) + kPage - 1) / kPage * kPage;
    // The entries complete so far; the one being written is not listed until it is whole.
    const std::size_t complete = m_headers.size() - (m_pOpenedEntry != nullptr ? 1 : 0);
    const std::vector<std::uint8_t> tail = BuildDirectory(Listed(complete), at, false);
    // One write at a new end of the file: the directory before it stays the one readers find
    // until the new one is there. On the disk before the bytes that rely on it.
    file.Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
    file.Write(tail.data(), static_cast<std::uint32_t>(tail.size()));
    file.SyncData();
    m_liveTailStart = at;
    m_pStorage->m_writeLimit = at;
    file.Seek(static_cast<std::int64_t>(resume), CZipBigFile::begin);
}

void CZipCentralDir::EndLiveTail()
{
    m_liveTail = false;
    m_listChanged = false;
    m_originalTail = std::vector<std::uint8_t>();
    if (m_pStorage != nullptr) {
        m_pStorage->m_writeLimit = UINT64_MAX;
        m_pStorage->m_makeRoom = nullptr;
    }
}
