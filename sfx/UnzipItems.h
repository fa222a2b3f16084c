#pragma once
// The appended archive as a list of items, read through minizip's unzip layer. minizip finds
// the end record by searching backwards over the last 64 KiB (so the short trailer after it
// does not matter) and adds the length of whatever precedes the archive (the stub) to every
// stored offset. Entry data comes out in fixed chunks so that no entry is held whole.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace spindrel {

inline constexpr std::size_t kChunkSize = 16384;
inline constexpr std::uint32_t kFolderAttribute = 0x10;

struct UnzipItem {
    std::string name;          // relative (see MakeRelativeName), UTF-8, "/" separators
    std::uint32_t attributes = 0; // the stored external attributes; 0x10 set for every folder
    std::uint64_t size = 0;    // uncompressed size
    bool link = false;         // a symbolic link made on Unix; its data is the target
    // In UTC: from the extended timestamp or NTFS extra field when there is one, else the
    // DOS time read in the local zone.
    timespec modified{};
    // Why the entry cannot be read here (a method or an encryption Spindrel has no decoder
    // or password for); empty when it can. Such an entry is not damaged.
    std::string unreadable;
};

enum class ChunkOutcome {
    More,   // the buffer is full; call again
    End,    // the entry is complete; the buffer holds its last bytes
    Failed, // damaged data, an encrypted entry, a CRC mismatch or a read error
};

struct ChunkResult {
    ChunkOutcome outcome = ChunkOutcome::Failed;
    // Bytes placed in the buffer. A failure still reports what was decompressed before it,
    // so that damaged data is kept to the last good byte.
    std::size_t bytes = 0;
};

class UnzipArchive {
public:
    UnzipArchive();
    ~UnzipArchive();
    UnzipArchive(const UnzipArchive&) = delete;
    UnzipArchive& operator=(const UnzipArchive&) = delete;

    // False when the file holds no archive minizip can find.
    bool Open(const std::string& path);
    // Why the opened archive must not be extracted as its directory stands (entries that
    // share bytes, as Keldor checks them); empty when it may.
    const std::string& Fault() const { return m_fault; }
    void Close();
    bool IsOpen() const;

    std::size_t Count() const { return m_positions.size(); }
    bool GetItem(std::size_t index, UnzipItem& item);

    // The next chunk of entry `index` into buffer (kChunkSize bytes). Asking for another
    // entry abandons the current one. After End or Failed the entry starts over on the next
    // call.
    ChunkResult UnzipChunk(std::size_t index, unsigned char* buffer);

private:
    struct Handle;
    bool Select(std::size_t index);
    void CloseEntry();

    std::unique_ptr<Handle> m_handle;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_positions; // directory position, entry number
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    std::string m_fault;
    std::size_t m_openEntry = kNoEntry;
    std::uint64_t m_expected = 0; // uncompressed size of the open entry
    std::uint64_t m_produced = 0; // bytes handed out for it so far
};

} // namespace spindrel
