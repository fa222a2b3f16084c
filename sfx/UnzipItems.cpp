/*
 * Reads a ZIP's directory once on opening and keeps each entry's position, so that later calls
 * reach an entry by index without walking the archive again. GetItem and UnzipChunk both go
 * through Select, which moves minizip's one current-file cursor; because they share it, at most
 * one entry is open for reading, and m_openEntry says which. UnzipChunk opens an entry on its
 * first request and carries on from there until the entry ends, fails or another index is asked
 * for. GetItem closes an entry that is still being read, so listing in the middle of an extraction
 * makes that entry start over.
 */
#include "sfx/UnzipItems.h"

#include "platform/CodePage.h"
#include "sfx/RelativeName.h"

#include <minizip/unzip.h>

#include <exception>

namespace spindrel {

namespace {

constexpr unsigned long kEncryptedFlag = 0x0001;
constexpr unsigned long kUtf8NameFlag = 0x0800;

} // namespace

struct UnzipArchive::Handle {
    unzFile file = nullptr;
};

UnzipArchive::UnzipArchive() : m_handle(std::make_unique<Handle>()) {}

UnzipArchive::~UnzipArchive()
{
    Close();
}

bool UnzipArchive::IsOpen() const
{
    return m_handle->file != nullptr;
}

bool UnzipArchive::Open(const std::string& path)
{
    Close();
    m_handle->file = unzOpen64(path.c_str());
    if (m_handle->file == nullptr)
        return false;
    // Remember where each entry's directory record is, so items can be reached by index.
    for (int rc = unzGoToFirstFile(m_handle->file); rc == UNZ_OK; rc = unzGoToNextFile(m_handle->file)) {
        unz64_file_pos pos {};
        // A position that cannot be read ends the walk but not the opening: the entries found so
        // far stay reachable, and Count() covers only those.
        if (unzGetFilePos64(m_handle->file, &pos) != UNZ_OK)
            break;
        m_positions.emplace_back(pos.pos_in_zip_directory, pos.num_of_file);
    }
    return true;
}

void UnzipArchive::Close()
{
    if (m_handle->file == nullptr)
        return;
    // The entry goes before the archive and while the handle is still set, because CloseEntry
    // skips minizip once file is null.
    CloseEntry();
    unzClose(m_handle->file);
    m_handle->file = nullptr;
    m_positions.clear();
}

bool UnzipArchive::Select(std::size_t index)
{
    if (m_handle->file == nullptr || index >= m_positions.size())
        return false;
    unz64_file_pos pos {};
    pos.pos_in_zip_directory = m_positions[index].first;
    pos.num_of_file = m_positions[index].second;
    return unzGoToFilePos64(m_handle->file, &pos) == UNZ_OK;
}

bool UnzipArchive::GetItem(std::size_t index, UnzipItem& item)
{
    if (m_openEntry != kNoEntry)
        CloseEntry();
    if (!Select(index))
        return false;
    unz_file_info64 info {};
    char name[65536 + 1];
    if (unzGetCurrentFileInfo64(m_handle->file, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    const std::size_t length = info.size_filename < sizeof name - 1 ? info.size_filename : sizeof name - 1;
    const std::string stored(name, length);
    // Tested on the stored bytes, so the answer does not depend on what MakeRelativeName does with
    // a final separator. "docs/" gets the folder bit even when its stored attributes are 0.
    const bool endsInSeparator = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
    const std::string relative = MakeRelativeName(stored);
    try {
        item.name = keldor::StoredNameToUtf8(relative, (info.flag & kUtf8NameFlag) != 0);
    } catch (const std::exception&) {
        // Without the system's code page converters the stored bytes are the best name left.
        item.name = relative;
    }
    item.attributes = static_cast<std::uint32_t>(info.external_fa);
    if (endsInSeparator)
        item.attributes |= kFolderAttribute;
    item.size = info.uncompressed_size;
    return true;
}

void UnzipArchive::CloseEntry()
{
    if (m_openEntry != kNoEntry && m_handle->file != nullptr)
        unzCloseCurrentFile(m_handle->file);
    m_openEntry = kNoEntry;
}

ChunkResult UnzipArchive::UnzipChunk(std::size_t index, unsigned char* buffer)
{
    ChunkResult result;
    // Also true when no entry is open, which is how an entry starts over after End or Failed. The
    // early returns below hand back the default result: Failed with 0 bytes.
    if (m_openEntry != index) {
        CloseEntry();
        if (!Select(index))
            return result;
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(m_handle->file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return result;
        // No password is ever given: an encrypted entry cannot be read.
        if ((info.flag & kEncryptedFlag) != 0 || unzOpenCurrentFile(m_handle->file) != UNZ_OK)
            return result;
        m_openEntry = index;
        m_expected = info.uncompressed_size;
        m_produced = 0;
    }

    bool ended = false;
    // One read may give less than was asked for, so the loop goes on until the buffer is full or
    // the data ends. An entry of 40000 bytes comes out as 16384 and 16384 with More, then 7232
    // with End; one of exactly 16384 bytes gives More first, then End with 0 bytes.
    while (result.bytes < kChunkSize) {
        const int n = unzReadCurrentFile(m_handle->file, buffer + result.bytes,
                                         static_cast<unsigned>(kChunkSize - result.bytes));
        if (n < 0) {
            CloseEntry();
            m_produced += result.bytes;
            result.outcome = ChunkOutcome::Failed;
            return result;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        result.bytes += static_cast<std::size_t>(n);
    }
    m_produced += result.bytes;
    if (!ended) {
        result.outcome = ChunkOutcome::More;
        return result;
    }
    // minizip checks the CRC only when every declared byte came out; a stream that ends
    // early is damage as well.
    const int closed = unzCloseCurrentFile(m_handle->file);
    m_openEntry = kNoEntry;
    result.outcome = closed == UNZ_OK && m_produced == m_expected ? ChunkOutcome::End : ChunkOutcome::Failed;
    return result;
}

} // namespace spindrel
