#include "engine/zip/DeepRecovery.h"

#include "engine/zip/Bzip2Blocks.h"
#include "engine/zip/XzBlocks.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipBigFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Closes the descriptor however the read ends.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool Valid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// How far past the stream's last byte a signature is looked for: far enough for a data
// descriptor without its own signature (12 bytes, 20 with ZIP64 sizes) in front of the next
// record.
constexpr std::uint64_t kRecordReach = 28;

} // namespace

bool ZipRecordFollows(std::span<const std::uint8_t> data, std::uint64_t endBit)
{
    const std::uint64_t byte = (endBit + 7) >> 3;
    for (std::uint64_t i = byte; i <= byte + kRecordReach && i + 4 <= data.size(); ++i) {
        if (data[i] != 'P' || data[i + 1] != 'K')
            continue;
        const unsigned a = data[i + 2];
        const unsigned b = data[i + 3];
        if ((a == 1 && b == 2) || (a == 3 && b == 4) || (a == 5 && b == 6) || (a == 6 && (b == 6 || b == 7)) ||
            (a == 7 && b == 8))
            return true;
    }
    return false;
}

std::uint64_t DeepSearchBudget(std::uint64_t entryBytes)
{
    // Steps of work (engine/deflate/WorkMeter.h), some 200 million of them a second on one
    // core: 40 million for any entry (an archive of many small damaged entries adds these up)
    // and 160 per byte, within 4,000 million (some 20 s). The search for damage that inflate
    // decodes through (flipped bits) does some 250 million on a 6 MB entry, and cut short it
    // leaves that damage's wrong bytes in place; the lost-window search over a pathological
    // entry would do a thousand times that.
    constexpr std::uint64_t kBase = 40'000'000;
    constexpr std::uint64_t kPerByte = 160;
    constexpr std::uint64_t kMost = 4'000'000'000;
    const std::uint64_t perBytes = entryBytes > kMost / kPerByte ? kMost : entryBytes * kPerByte;
    return std::min(kMost, kBase + perBytes);
}

std::string DeepRecoveryRefusal(const CZipArchive& zip, const CZipFileHeader& header)
{
    if (header.IsEncrypted())
        return "encrypted entries are recovered by the normal extraction only";
    if (header.m_method == 0)
        return "a stored entry keeps everything after a damaged spot already";
    if (header.m_method != 8 && header.m_method != 12 && header.m_method != 95)
        return "only deflated, bzip2 and xz entries can be recovered past damage";
    if (zip.m_storage.GetSpanMode() != 0)
        return "entries of a split archive are recovered by the normal extraction only";
    if (zip.GetArchivePath().empty())
        return "the archive is not open";
    return {};
}

DeepRecoveryResult RecoverDeflatedEntry(const CZipArchive& zip, const CZipFileHeader& header,
                                        const keldor::recovery::InflateSink& sink, const DeepRecoveryOptions& options)
{
    DeepRecoveryResult result;
    result.whyNot = DeepRecoveryRefusal(zip, header);
    if (!result.whyNot.empty())
        return result;

    const ReadOnlyFile file(zip.GetArchivePath());
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0) {
        result.whyNot = std::string("the archive cannot be read: ") + std::strerror(errno);
        return result;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    // The offset is taken as the engine takes it: relative to the archive proper, with the
    // format's own width (an entry found in front of the archive proper wraps around).
    const std::uint64_t headerAt = header.m_localHeaderOffset + zip.m_centralDir.m_uBytesBeforeZip;
    std::array<std::uint8_t, CZipFileHeader::kLocalSize> raw{};
    if (headerAt >= fileSize || fileSize - headerAt < raw.size()) {
        result.whyNot = "the entry's local header lies past the end of the file";
        return result;
    }
    errno = 0;
    if (!ReadExactlyAt(file.Get(), headerAt, raw.data(), raw.size())) {
        // Inside the file by its size: the system refused the read (or the file shrank).
        result.whyNot = errno != 0 ? std::string("read error: ") + std::strerror(errno)
                                   : std::string("the entry's local header lies past the end of the file");
        return result;
    }
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint64_t localSize = 0;
    try {
        keldor::LeReader reader(raw);
        if (reader.U32() != CZipFileHeader::kLocalSignature) {
            result.whyNot = "the entry's local header is damaged";
            return result;
        }
        reader.Seek(6);
        const std::uint16_t flags = reader.U16();
        reader.Seek(14);
        const std::uint32_t crc = reader.U32();
        const std::uint32_t packed = reader.U32();
        const std::uint32_t size = reader.U32();
        // The local header's own compressed size, when it is the record the list was made
        // from (its check value and size agree) and states one.
        if ((flags & 8) == 0 && packed != 0 && packed != 0xFFFFFFFFu && crc == header.m_crc32 &&
            size == header.m_uncompressedSize)
            localSize = packed;
        nameLength = reader.U16();
        extraLength = reader.U16();
    } catch (const keldor::RecordBoundsError&) {
        result.whyNot = "the entry's local header is damaged";
        return result;
    }
    const std::uint64_t dataAt = headerAt + CZipFileHeader::kLocalSize + nameLength + extraLength;
    if (dataAt >= fileSize) {
        result.whyNot = "the entry's data lie past the end of the file";
        return result;
    }
    // The stated size is not trusted past the end of the file; without one (a rebuilt entry
    // written with a data descriptor) the rest of the file is offered and the stream's own
    // end, or the stated uncompressed size, stops the decoding.
    std::uint64_t length = fileSize - dataAt;
    if (header.m_compressedSize != 0 && header.m_compressedSize < length)
        length = header.m_compressedSize;
    // A hole over the entry's end and the next local header makes the walk run the data up to
    // the next header it finds, over the next entry's data; a stream picked up in there is
    // that entry's. Its own header still says where its data end. A directory that was read
    // says so itself, and a local size that disagrees with it is the damaged one.
    if (zip.IsHeaderDamaged() && localSize != 0 && localSize < length)
        length = localSize;

    std::vector<std::uint8_t> compressed;
    try {
        compressed.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        result.whyNot = "the entry is too large to be held in memory";
        return result;
    }
    errno = 0;
    if (!ReadExactlyAt(file.Get(), dataAt, compressed.data(), compressed.size())) {
        result.whyNot = errno != 0 ? std::string("read error: ") + std::strerror(errno)
                                   : std::string("the entry's data lie past the end of the file");
        return result;
    }

    if (header.m_method == 12) {
        // bzip2 blocks stand alone: every one that checks out is kept, the lost ones are gaps.
        static_cast<keldor::recovery::TolerantInflateResult&>(result) = keldor::RecoverBzip2Blocks(
            compressed, sink, options.placeholder, header.m_uncompressedSize, options.shouldStop);
        result.ran = true;
        return result;
    }

    if (header.m_method == 95) {
        // xz blocks stand alone too, and the stream's index places every one of them.
        static_cast<keldor::recovery::TolerantInflateResult&>(result) = keldor::RecoverXzBlocks(
            compressed, sink, options.placeholder, header.m_uncompressedSize, options.shouldStop);
        result.ran = true;
        return result;
    }

    keldor::recovery::TolerantInflateOptions inflate;
    inflate.placeholder = options.placeholder;
    inflate.searchLimit = options.searchLimit;
    inflate.outputLimit = header.m_uncompressedSize;
    inflate.expectedCrc = header.m_crc32;
    inflate.believeEnd = ZipRecordFollows;
    inflate.shouldStop = options.shouldStop;
    inflate.searchWork = options.searchWork
                             ? *options.searchWork
                             : DeepSearchBudget(std::max<std::uint64_t>(header.m_uncompressedSize, length));
    const std::uint64_t total = header.m_uncompressedSize;
    std::uint64_t written = 0;
    const keldor::recovery::InflateSink told = [&](const std::uint8_t* data, std::size_t size) {
        if (!sink(data, size))
            return false;
        written += size;
        if (options.progress && total != 0)
            options.progress(total, std::min(written, total));
        return true;
    };
    static_cast<keldor::recovery::TolerantInflateResult&>(result) =
        keldor::recovery::TolerantInflate(compressed, options.progress ? told : sink, inflate);
    result.ran = true;
    return result;
}
