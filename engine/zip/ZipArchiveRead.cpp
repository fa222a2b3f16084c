// Reading one entry: positioning, decryption (traditional here, AES in ZipArchiveAes.cpp),
// inflating (or the decoder of the entry's other method), the CRC check, and the two
// operations built on it, testing and extracting.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/EntryLink.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/EntryTimes.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/SafeEntryPath.h"
#include "engine/zip/ZipBigFile.h"
#include "engine/zip/WriteBehind.h"
#include "engine/parallel/WholeBufferCodec.h"
#include "engine/zip/ZipException.h"
#include "platform/FileAttributes.h"
#include "platform/FileError.h"
#include "platform/FolderWalk.h"
#include "platform/SafeCreate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

// Test and extract move data in pieces of this size.
constexpr std::uint32_t kChunk = 65535;
// Entries from this size on are written on a thread of their own while they are decoded.
constexpr std::uint64_t kWriteBehindFrom = std::uint64_t{16} << 20;

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::uint32_t n)
{
    return keldor::Crc32(crc, data, n);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An open folder, closed when the handle goes.
struct FolderHandle {
    explicit FolderHandle(int f) : fd(f) {}
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle& operator=(FolderHandle&& other) noexcept
    {
        if (this != &other) {
            if (fd >= 0)
                ::close(fd);
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~FolderHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// An entry whose header says it is empty while it holds data: a rebuilt entry whose data
// descriptor was not found. Its data is read for what it is (stored bytes as they are, a
// deflate stream to its end) so that it is kept and checked, never read back as an empty
// file that passes its check.
bool IsUnsized(const CZipFileHeader& h)
{
    return h.m_uncompressedSize == 0 && h.m_compressedSize > (h.IsEncrypted() ? 12u : 0u);
}

constexpr const char* kSizeMismatchReason = "the data decoded are not the size the entry states";

// A stored entry holds its data as they are: two sizes that differ mean one is false.
bool StoredSizesDisagree(const CZipFileHeader& h)
{
    return h.m_method == 0 && !h.IsEncrypted() && !IsUnsized(h) && h.m_compressedSize != h.m_uncompressedSize;
}

// The permissions a new file gets before the umask: an entry made on Unix keeps its rwx
// bits (never setuid, setgid or sticky), as unzip does; any other gets the usual 0666.
mode_t UnixFileMode(const CZipFileHeader& h)
{
    constexpr std::uint16_t kHostUnix = 3;
    const auto mode = static_cast<mode_t>(h.m_externalAttributes >> 16);
    if ((h.m_versionMadeBy >> 8) != kHostUnix || (mode & 0777) == 0)
        return 0666;
    if ((mode & S_IFMT) != 0 && !S_ISREG(mode))
        return 0666;
    return mode & 0777;
}

void EndInflate(z_stream& stream)
{
    if (stream.state != nullptr)
        inflateEnd(&stream);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Traditional PKWARE encryption

void CZipArchive::InitKeys()
{
    m_keys = keldor::TraditionalCipher(m_password.Span());
}

void CZipArchive::CryptDecode(std::uint8_t* data, std::uint32_t n)
{
    m_keys.Decode(data, n);
}

void CZipArchive::CryptEncode(std::uint8_t* data, std::uint32_t n)
{
    m_keys.Encode(data, n);
}

bool CZipArchive::CheckEncryptionHeader()
{
    std::array<std::uint8_t, 12> header{};
    m_storage.Read(header.data(), 12, false);
    CryptDecode(header.data(), 12);
    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    return header[11] == keldor::EncryptionCheckByte(h.HasDataDescriptor(), h.m_crc32, h.m_dosTime);
}

// ---------------------------------------------------------------------------------------
// One entry's data

bool CZipArchive::OpenEntry(std::uint32_t index)
{
    if (index >= m_centralDir.m_headers.size() || m_storage.GetSpanMode() == 1 ||
        m_iFileOpened != 0)
        return false;
    m_info.AllocateBuffer();
    m_info.m_pendingError = nullptr;
    m_aes.reset();
    m_aesAuthenticated = false;
    m_info.m_decoder.reset();
    m_centralDir.OpenEntry(index);
    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    // Before the password: an AES entry's check would call the right password wrong.
    if (!keldor::UndecodableReason(h).empty())
        RaiseError(CZipException::unsupported);

    std::uint64_t dataSize = h.m_compressedSize;
    if (h.m_method == keldor::kMethodAes) {
        if (m_password.IsEmpty())
            return false;
        dataSize = StartAesEntry(h);
    } else if (h.IsEncrypted()) {
        if (m_password.IsEmpty())
            return false;
        InitKeys();
        if (!CheckEncryptionHeader())
            RaiseError(CZipException::badPassword);
        // A stated size too small to hold the encryption header leaves no data.
        dataSize = dataSize >= 12 ? dataSize - 12 : 0;
    }

    z_stream& s = m_info.m_stream;
    std::memset(&s, 0, sizeof s);
    const std::uint16_t method = keldor::DataMethod(h);
    if (method == 8) {
        s.zalloc = &CZipArchive::ZlibAlloc;
        s.zfree = &CZipArchive::ZlibFree;
        s.opaque = m_bDetectZlibLeaks ? static_cast<void*>(&m_zlibAllocations) : nullptr;
        CheckZlibResult(inflateInit2(&s, -MAX_WBITS));
        // Too big to be decoded in one piece: streamed by the faster inflate where there is one.
        if (h.m_uncompressedSize > m_wholeBufferBudget)
            m_info.m_decoder = keldor::MakeFastInflateDecoder();
    } else if (method != 0) {
        m_info.m_decoder = keldor::MakeEntryDecoder(method, h.m_flags, IsUnsized(h) ? 0 : h.m_uncompressedSize);
        if (!m_info.m_decoder)
            RaiseError(CZipException::badZipFile);
    }

    m_info.m_uComprLeft = dataSize;
    m_info.m_uUncomprLeft = h.m_uncompressedSize;
    m_info.m_uCrc32 = 0;
    s.total_out = 0;
    s.avail_in = 0;
    m_iFileOpened = -1;
    m_finishOpenEntry = [this] { CloseEntry(std::string(), false); };
    return true;
}

std::uint32_t CZipArchive::ReadEntryData(void* buffer, std::uint32_t n)
{
    if (m_iFileOpened != -1 || buffer == nullptr || n == 0)
        return 0;
    if (m_info.m_pendingError)
        std::rethrow_exception(m_info.m_pendingError);

    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    z_stream& s = m_info.m_stream;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const bool stored = keldor::DataMethod(h) == 0;
    const bool unsized = IsUnsized(h);

    std::uint32_t room;
    bool force = false;
    if (unsized) {
        room = n;
    } else if (n <= m_info.m_uUncomprLeft) {
        room = n;
    } else {
        room = static_cast<std::uint32_t>(m_info.m_uUncomprLeft);
        force = m_info.m_uUncomprLeft == 0 && m_info.m_uComprLeft > 0;
    }

    std::uint32_t produced = 0;
    try {
        while (room > 0 || (force && m_info.m_uComprLeft > 0)) {
            if (s.avail_in == 0 && m_info.m_uComprLeft > 0) {
                const auto want = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(m_info.m_uComprLeft, m_info.m_iBufferSize));
                std::uint8_t* in = m_info.m_buffer.GetBuffer();
                // Take what this file still holds first, so that the last bytes before a cut
                // are used; only an empty read goes on to the next volume or fails.
                std::uint32_t got = m_storage.m_pFile->Read(in, want);
                if (got == 0)
                    got = m_storage.Read(in, want, false);
                if (h.IsEncrypted())
                    DecryptEntryData(in, got);
                m_info.m_uComprLeft -= got;
                s.next_in = in;
                s.avail_in = got;
            }
            if (m_info.m_decoder) {
                // An empty input tells the decoder that the entry's data have ended.
                const bool inputEnded = s.avail_in == 0 && m_info.m_uComprLeft == 0;
                const keldor::EntryDecoder::Step step =
                    m_info.m_decoder->Decode({s.next_in, s.avail_in}, {out + produced, room});
                const auto got = static_cast<std::uint32_t>(step.produced);
                m_info.m_uCrc32 = UpdateCrc(m_info.m_uCrc32, out + produced, got);
                s.next_in += step.consumed;
                s.avail_in -= static_cast<uInt>(step.consumed);
                s.total_in += step.consumed;
                s.total_out += got;
                produced += got;
                room -= got;
                if (!unsized)
                    m_info.m_uUncomprLeft -= got;
                if (step.status == keldor::EntryDecoder::Status::End)
                    return produced;
                if (step.status == keldor::EntryDecoder::Status::Refused)
                    RaiseError(CZipException::unsupported);
                if (step.status == keldor::EntryDecoder::Status::Damaged ||
                    (inputEnded && step.produced == 0)) {
                    // A deflate stream that ends before its end is a buffer error to zlib, and so
                    // to the inflate that stands in for it.
                    const bool cut = inputEnded && step.produced == 0 && keldor::DataMethod(h) == 8;
                    RaiseError(cut ? CZipException::zlibBuf : CZipException::zlibData);
                }
                // Stuck with input to spare and no room: all that was asked for is out.
                if (step.consumed == 0 && step.produced == 0 && s.avail_in > 0)
                    break;
                continue;
            }
            if (stored) {
                const std::uint32_t take = std::min(room, static_cast<std::uint32_t>(s.avail_in));
                if (take == 0)
                    break; // no data left, or none wanted
                std::memcpy(out + produced, s.next_in, take);
                m_info.m_uCrc32 = UpdateCrc(m_info.m_uCrc32, out + produced, take);
                s.next_in += take;
                s.avail_in -= take;
                s.total_in += take;
                s.total_out += take;
                produced += take;
                room -= take;
                if (!unsized)
                    m_info.m_uUncomprLeft -= take;
                continue;
            }
            s.next_out = out + produced;
            s.avail_out = room;
            const uLong before = s.total_out;
            const int result = inflate(&s, Z_SYNC_FLUSH);
            const auto got = static_cast<std::uint32_t>(s.total_out - before);
            m_info.m_uCrc32 = UpdateCrc(m_info.m_uCrc32, out + produced, got);
            produced += got;
            room -= got;
            if (!unsized)
                m_info.m_uUncomprLeft -= got;
            if (result == Z_STREAM_END)
                return produced;
            CheckZlibResult(result);
        }
    } catch (...) {
        if (produced == 0)
            throw;
        // Hand out what was produced; the error follows on the next read or the close.
        m_info.m_pendingError = std::current_exception();
    }
    return produced;
}

int CZipArchive::CloseEntry(const std::string& path, bool afterException)
{
    if (m_iFileOpened != -1)
        return 0;
    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    int result = 1;
    if (!afterException) {
        if (m_info.m_pendingError)
            std::rethrow_exception(m_info.m_pendingError);
        const bool readToEnd = IsUnsized(h)
                                   ? m_info.m_uComprLeft == 0 && m_info.m_stream.avail_in == 0
                                   : m_info.m_uUncomprLeft == 0;
        if (readToEnd) {
            if (m_aes)
                CheckAesAuthCode();
            // AE-2 keeps no CRC: the authentication code stood for the data.
            if (m_info.m_uCrc32 != h.m_crc32 && !keldor::IsAesWithoutCrc(h))
                RaiseError(CZipException::badCrc);
        } else {
            result = -1;
        }
        if (keldor::DataMethod(h) == 8)
            EndInflate(m_info.m_stream);
        m_info.m_decoder.reset();
        if (!path.empty()) {
            bool timesSet = false;
            try {
                keldor::FileTimes times;
                std::timespec now{};
                std::timespec_get(&now, TIME_UTC);
                times.accessed = now;
                times.modified = keldor::EntryModTime(h);
                timesSet = keldor::SetFileTimes(path.c_str(), times, false);
            } catch (const std::invalid_argument&) {
            }
            if (!keldor::SetFileAttributes(path.c_str(), h.m_externalAttributes))
                result = -2;
            if (!timesSet)
                result = 0;
        }
    } else if (keldor::DataMethod(h) == 8) {
        // Nothing else is done after an error, but the inflate state is not left behind.
        EndInflate(m_info.m_stream);
    }
    m_aes.reset();
    m_info.m_decoder.reset();
    m_centralDir.CloseEntry();
    m_iFileOpened = 0;
    m_info.m_buffer.Free();
    m_info.m_pendingError = nullptr;
    m_finishOpenEntry = nullptr;
    return result;
}

int CZipArchive::CloseEntry(CZipBigFile& file)
{
    // Times and mode go through the file's own descriptor, after its last write: a path walked
    // again may be longer than the system takes, or lead elsewhere by now.
    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    const std::uint32_t attributes = h.m_externalAttributes;
    std::optional<std::timespec> modified;
    try {
        modified = keldor::EntryModTime(h);
    } catch (const std::invalid_argument&) {
    }
    int result = CloseEntry(std::string(), false);
    bool timesSet = false;
    if (modified) {
        keldor::FileTimes times;
        std::timespec_get(&times.accessed, TIME_UTC);
        times.modified = *modified;
        timesSet = keldor::SetFileTimesOf(file.Descriptor(), times);
    }
    if (!keldor::SetFileAttributesOf(file.Descriptor(), attributes))
        result = -2;
    if (!timesSet)
        result = 0;
    file.Close();
    return result;
}

void CZipArchive::AbortEntry()
{
    if (m_iFileOpened != -1)
        return;
    if (m_centralDir.m_pOpenedEntry != nullptr && keldor::DataMethod(*m_centralDir.m_pOpenedEntry) == 8)
        EndInflate(m_info.m_stream);
    m_aes.reset();
    m_info.m_decoder.reset();
    m_info.m_buffer.Free();
    m_info.m_pendingError = nullptr;
    m_centralDir.ReleaseAll(false);
    m_iFileOpened = 0;
    m_finishOpenEntry = nullptr;
}

// ---------------------------------------------------------------------------------------
// Whole-buffer reading

namespace {

// A deflated entry whose sizes are stated and plausible, and small enough to be held whole.
// Deflate grows data by at most an eighth (fixed codes over noise), so a compressed size
// above that is not believed and the entry is streamed.
bool FitsWholeBuffer(const CZipFileHeader& h, std::uint64_t dataSize, std::uint64_t budget)
{
    const std::uint64_t size = h.m_uncompressedSize;
    return h.m_method == 8 && !IsUnsized(h) && size > 0 && size <= budget && dataSize > 0 &&
           dataSize <= size + size / 8 + 1024;
}

} // namespace

bool CZipArchive::InflateOpenedEntry(std::unique_ptr<std::uint8_t[]>& out)
{
    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    const auto inSize = static_cast<std::uint32_t>(m_info.m_uComprLeft);
    const auto outSize = static_cast<std::size_t>(h.m_uncompressedSize);
    auto in = keldor::RawBuffer(inSize);
    std::uint32_t got = 0;
    while (got < inSize) {
        // As ReadEntryData reads: this file first, the next volume only when it is used up.
        std::uint32_t more = m_storage.m_pFile->Read(in.get() + got, inSize - got);
        if (more == 0)
            more = m_storage.Read(in.get() + got, inSize - got, false);
        got += more;
    }
    if (h.IsEncrypted())
        CryptDecode(in.get(), inSize);
    out = keldor::RawBuffer(outSize);
    if (!m_inflater.Inflate(in.get(), inSize, out.get(), outSize))
        return false;
    const std::uint32_t crc = keldor::Crc32(0, out.get(), outSize);
    if (crc != h.m_crc32)
        return false;
    m_info.m_uComprLeft = 0;
    m_info.m_uUncomprLeft = 0;
    m_info.m_uCrc32 = crc;
    return true;
}

CZipArchive::WholeRead CZipArchive::ReadWholeEntry(std::uint32_t index, std::unique_ptr<std::uint8_t[]>& out)
{
    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    m_wholeRejected = false;
    DecodedEntry kept = std::move(m_decoded);
    DropDecoded();
    if (!FitsWholeBuffer(h, m_info.m_uComprLeft, m_wholeBufferBudget))
        return WholeRead::Stream;
    if (kept.data && kept.index == index && kept.facts == EntryDataFacts::Of(h)) {
        out = std::move(kept.data);
        m_info.m_uComprLeft = 0;
        m_info.m_uUncomprLeft = 0;
        m_info.m_uCrc32 = h.m_crc32;
        ++m_codecCounts.wholeInflates;
        return WholeRead::Decoded;
    }
    bool decoded = false;
    m_wholeWentOn = false;
    try {
        decoded = InflateOpenedEntry(out);
        m_wholeWentOn = !decoded && m_inflater.WentOn();
    } catch (...) {
        // Whatever went wrong (a cut file, a read error) happens again in the stream below,
        // which reports it as it always has.
        decoded = false;
    }
    if (decoded) {
        ++m_codecCounts.wholeInflates;
        return WholeRead::Decoded;
    }
    out.reset();
    m_wholeRejected = true;
    // Streamed from the start of the data, so that a damaged entry gives exactly the bytes
    // zlib decodes before the damage, and fails as it always has.
    AbortEntry();
    return OpenEntry(index) ? WholeRead::Stream : WholeRead::Closed;
}

CZipArchive::DecodedEntry CZipArchive::TakeDecoded(std::uint32_t index)
{
    if (!m_decoded.data || m_decoded.index != index)
        return {};
    DecodedEntry taken = std::move(m_decoded);
    DropDecoded();
    return taken;
}

void CZipArchive::KeepDecoded(std::uint32_t index, std::unique_ptr<std::uint8_t[]> data)
{
    const CZipFileHeader& h = *m_centralDir.m_headers[index];
    m_decoded.index = index;
    m_decoded.facts = EntryDataFacts::Of(h);
    m_decoded.data = std::move(data);
}

// ---------------------------------------------------------------------------------------
// Testing and extracting

bool CZipArchive::TestEntryData(std::uint32_t index, ZipProgressCallback callback)
{
    if (index >= m_centralDir.m_headers.size())
        throw std::invalid_argument("entry number out of range");
    const CZipFileHeader& h = *m_centralDir.m_headers[index];
    if (IsEntryDirectory(index)) {
        if ((h.m_compressedSize == 0 && h.m_uncompressedSize == 0) ||
            (h.IsEncrypted() && h.m_compressedSize == 12 && h.m_uncompressedSize == 0))
            return true;
        // jar deflates its folders: an empty stream is tested like the data of an empty file.
        if (h.m_uncompressedSize != 0)
            RaiseError(CZipException::dirWithData);
    }
    DropDecoded();
    try {
        if (!OpenEntry(index))
            return false;
        std::unique_ptr<std::uint8_t[]> whole;
        switch (ReadWholeEntry(index, whole)) {
        case WholeRead::Decoded: {
            // Progress in the steps the stream reports, so that a stop falls where it would.
            const std::uint64_t size = h.m_uncompressedSize;
            bool stopped = false;
            for (std::uint64_t done = 0; callback && !stopped && done < size;) {
                done += std::min<std::uint64_t>(kChunk, size - done);
                stopped = !callback(size, done, nullptr);
            }
            CloseEntry(std::string(), false);
            if (!stopped)
                KeepDecoded(index, std::move(whole));
            return !stopped;
        }
        case WholeRead::Closed:
            return false;
        case WholeRead::Stream:
            // Data that may run on past the sizes stated (a stream going on past the size, or
            // room for 4 GiB more of it) are streamed whatever the caller asked: only the
            // stream tells whether they do.
            if (m_wholeRejected && !m_streamWhenWholeFails && (m_wholeWentOn || CompressedMayRunOn(index))) {
                m_wholeRejected = false;
            } else if (m_wholeRejected && !m_streamWhenWholeFails) {
                AbortEntry();
                return false;
            }
            break;
        }
        // ReadEntryData checks the CRC of what it hands out; the data needs no second pass.
        // Not zeroed: with many small entries that alone was a tenth of a test.
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
        std::uint64_t done = 0;
        bool stopped = false;
        for (;;) {
            const std::uint32_t got = ReadEntryData(buffer.get(), kChunk);
            if (got == 0)
                break;
            done += got;
            if (callback && !callback(h.m_uncompressedSize, done, nullptr)) {
                stopped = true;
                break;
            }
            if (got < kChunk)
                break;
        }
        // A stream that ended short of the stated size: the size is a lie, and a copy that
        // kept it would be rejected by every other reader.
        const bool endedShort = !stopped && !IsUnsized(h) && m_info.m_uUncomprLeft != 0 && !m_info.m_pendingError;
        // Read to the size it states with another CRC: the data may run on, as they do for a
        // size past 4 GiB stated in 32 bits.
        if (!stopped && !endedShort && !IsUnsized(h) && !m_info.m_pendingError && m_info.m_uCrc32 != h.m_crc32) {
            switch (DecodeRunOn(index, callback)) {
            case RunOn::Wrapped:
            case RunOn::Damaged: // the close below fails it as it always has
                break;
            case RunOn::Larger:
                CloseEntry(std::string(), true);
                m_lastFailureReason = kSizeMismatchReason;
                return false;
            case RunOn::Stopped:
                CloseEntry(std::string(), true);
                return false;
            }
        }
        // Said to be a size that is wrong only when every byte there checks out: a damaged
        // stream may end early too.
        const bool wholeButShort = endedShort && m_info.m_uCrc32 == h.m_crc32;
        CloseEntry(std::string(), false);
        if (endedShort || (!stopped && StoredSizesDisagree(h))) {
            if (wholeButShort || StoredSizesDisagree(h))
                m_lastFailureReason = kSizeMismatchReason;
            return false;
        }
        // An AE-2 entry has only its authentication code, checked when it was read to its end.
        return !stopped && (keldor::IsAesWithoutCrc(h) ? m_aesAuthenticated : m_info.m_uCrc32 == h.m_crc32);
    } catch (...) {
        AbortEntry();
        throw;
    }
}

bool CZipArchive::ExtractEntryData(std::uint32_t index, const std::string& folder, bool fullPath,
                                   const std::string& newName, ZipProgressCallback callback,
                                   keldor::FolderWalk* folders)
{
    CZipFileHeader h;
    if (!GetEntryInfo(h, index))
        return false;
    const std::string name = newName.empty() ? h.GetName() : newName;
    // The folder keeps "/" when it is the root; no folder at all is the current one.
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string relative = keldor::SafeEntryPath(name, fullPath);
    const std::string target = base.empty() ? relative : (base == "/" ? base : base + "/") + relative;

    if (IsEntryDirectory(index)) {
        // A name with nothing left (such as "../") is the folder itself, which exists.
        if (relative.empty())
            return true;
        const keldor::BelowResult made = keldor::OpenFolderBelow(base, relative);
        if (!made.fd.Valid())
            throw keldor::FileError(target, made.error, made.reason);
        // The read-only mark is not applied to folders: here it would keep the entries
        // that belong inside from being extracted.
        keldor::SetFileAttributes(target.c_str(),
                                  h.m_externalAttributes & ~keldor::kAttributeReadOnly);
        // Dated now; writing its contents changes the date again, so the extract worker dates
        // its folders once more at the end.
        try {
            keldor::SetModifiedTimeBelow(base, relative, keldor::EntryModTime(h));
        } catch (const std::invalid_argument&) {
        }
        return true;
    }
    if (relative.empty())
        return false; // nothing of the name can be a file inside the folder
    if (keldor::IsLinkEntry(h)) {
        std::string why;
        const std::optional<std::string> linkTarget = ReadLinkTarget(index, why);
        if (!linkTarget)
            return false;
        if (why.empty())
            why = keldor::LinkRefusal(relative, *linkTarget);
        if (!why.empty())
            throw keldor::FileError(target, EPERM, "the link is not restored: " + why + ", link");
        std::timespec modified{};
        try {
            modified = keldor::EntryModTime(h);
        } catch (const std::invalid_argument&) {
            std::timespec_get(&modified, TIME_UTC);
        }
        const keldor::BelowResult made = keldor::CreateLinkBelow(base, relative, *linkTarget, modified);
        if (made.error != 0)
            throw keldor::FileError(target, made.error, made.reason);
        return true;
    }

    if (!OpenEntry(index))
        return false;
    std::unique_ptr<std::uint8_t[]> whole;
    const WholeRead way = ReadWholeEntry(index, whole);
    if (way == WholeRead::Closed)
        return false;
    // Created from the folder's descriptor down, so that no link below the folder (nor the
    // file itself being one) can send the data elsewhere.
    keldor::FolderWalk single;
    keldor::FolderWalk& walk = folders != nullptr ? *folders : single;
    walk.MoveTo(base);
    keldor::BelowResult created = walk.CreateFile(relative, UnixFileMode(h));
    if (!created.fd.Valid())
        throw keldor::FileError(target, created.error, created.reason);
    CZipBigFile file;
    file.Adopt(created.fd.Release(), target, CZipBigFile::modeCreate | CZipBigFile::modeReadWrite);

    const std::uint64_t total = callback ? h.m_uncompressedSize : 0;
    if (way == WholeRead::Decoded) {
        const std::uint64_t size = h.m_uncompressedSize;
        file.Write(whole.get(), static_cast<std::uint32_t>(size));
        whole.reset();
        // Progress in the steps the stream reports; a stop leaves the file as long as a
        // streamed extraction stopped there would have, and the entry unfinished.
        for (std::uint64_t done = 0; callback && done < size;) {
            done += std::min<std::uint64_t>(kChunk, size - done);
            if (!callback(total, done, nullptr)) {
                if (done < size) {
                    file.SetLength(done);
                    m_info.m_uUncomprLeft = size - done;
                }
                break;
            }
        }
        return CloseEntry(file) == 1;
    }
    if (h.m_uncompressedSize >= kWriteBehindFrom) {
        StreamWrittenBehind(file, total, callback);
        return CloseEntry(file) == 1;
    }
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    std::uint64_t done = 0;
    for (;;) {
        const std::uint32_t got = ReadEntryData(buffer.get(), kChunk);
        if (got != 0) {
            file.Write(buffer.get(), got);
            done += got;
            if (callback && !callback(total, done, nullptr))
                break;
        }
        if (got < kChunk)
            break;
    }
    return CloseEntry(file) == 1;
}

void CZipArchive::StreamWrittenBehind(CZipBigFile& file, std::uint64_t total, const ZipProgressCallback& callback)
{
    // As the loop above, in steps of a megabyte, but the file is written on another thread
    // while the next megabyte is decoded.
    keldor::WriteBehind behind(file);
    std::uint64_t done = 0;
    for (bool more = true; more;) {
        const std::span<std::uint8_t> buffer = behind.Free();
        std::size_t filled = 0;
        try {
            // A whole buffer asked for at once: the inflate runs longest without a stop.
            const auto want = static_cast<std::uint32_t>(buffer.size());
            const std::uint32_t got = ReadEntryData(buffer.data(), want);
            filled = got;
            done += got;
            if (got != 0 && callback && !callback(total, done, nullptr))
                more = false;
            if (got < want)
                more = false;
        } catch (...) {
            // What was decoded before the damage is written, as when each piece is written
            // as it comes.
            behind.Submit(filled);
            try {
                behind.Finish();
            } catch (...) {
            }
            throw;
        }
        behind.Submit(filled);
    }
    behind.Finish();
}

std::optional<std::string> CZipArchive::ReadLinkTarget(std::uint32_t index, std::string& refusal)
{
    refusal.clear();
    const CZipFileHeader& h = *m_centralDir.m_headers[index];
    if (h.m_uncompressedSize > keldor::kMaxLinkTarget) {
        refusal = "its target is longer than any path";
        return std::string();
    }
    DropDecoded();
    if (!OpenEntry(index))
        return std::nullopt;
    std::string target(static_cast<std::size_t>(h.m_uncompressedSize) + 1, '\0');
    try {
        std::size_t got = 0;
        while (got < target.size()) {
            const std::uint32_t n =
                ReadEntryData(target.data() + got, static_cast<std::uint32_t>(target.size() - got));
            if (n == 0)
                break;
            got += n;
        }
        target.resize(got);
        if (CloseEntry(std::string(), false) != 1)
            refusal = "its target is damaged";
    } catch (...) {
        AbortEntry();
        throw;
    }
    return target;
}

std::string CZipArchive::LinkEntryRefusal(std::uint32_t index, const std::string& relative)
{
    if (index >= m_centralDir.m_headers.size() || !keldor::IsLinkEntry(*m_centralDir.m_headers[index]))
        return {};
    std::string why;
    try {
        const std::optional<std::string> target = ReadLinkTarget(index, why);
        if (!target)
            return "its target cannot be read";
        if (why.empty())
            why = keldor::LinkRefusal(relative, *target);
    } catch (...) {
        why = "its target is damaged";
    }
    return why.empty() ? why : "the link is not restored: " + why;
}

bool CZipArchive::CreateFolderChain(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty() || p == "/" || IsFolder(p))
        return true;
    // Outermost first, each folder made and entered relative to its parent: time stays
    // linear in the length of the path however deep it is (a full path handed to the
    // kernel each time is walked again from the top).
    FolderHandle at(::open(p[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string part;
    for (std::size_t begin = 0; at.fd >= 0 && begin < p.size();) {
        const std::size_t end = std::min(p.find('/', begin), p.size());
        part.assign(p, begin, end - begin);
        begin = end + 1;
        if (part.empty())
            continue;
        if (::mkdirat(at.fd, part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        at = FolderHandle(::openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return at.fd >= 0;
}

// ---------------------------------------------------------------------------------------
// Why an entry failed

template <typename Step>
bool CZipArchive::KeepingFailure(std::uint32_t index, Step step)
{
    m_lastFailure = EntryFailure::None;
    m_lastReadError.clear();
    m_lastFailureReason.clear();
    m_lastWrappedSizes.reset();
    try {
        const bool ok = step();
        if (!ok)
            m_lastFailure = ClassifyFailure(index, nullptr);
        return ok;
    } catch (const keldor::FileError& e) {
        m_lastFailure = ClassifyFailure(index, std::current_exception());
        if (m_lastFailure == EntryFailure::ReadError)
            m_lastReadError = std::strerror(e.Errno());
        throw;
    } catch (...) {
        m_lastFailure = ClassifyFailure(index, std::current_exception());
        throw;
    }
}

bool CZipArchive::TestEntry(std::uint32_t index, ZipProgressCallback callback)
{
    return KeepingFailure(index, [&] { return TestEntryData(index, std::move(callback)); });
}

bool CZipArchive::ExtractEntry(std::uint32_t index, const std::string& folder, bool fullPath,
                               const std::string& newName, ZipProgressCallback callback,
                               keldor::FolderWalk* folders)
{
    return KeepingFailure(
        index, [&] { return ExtractEntryData(index, folder, fullPath, newName, std::move(callback), folders); });
}

// Data that fail behind a password that passed this entry's check by chance are no damage.
// An AES entry's verifier and authentication code have said all there is to say.
EntryFailure CZipArchive::DataOrPassword(std::uint32_t index) const
{
    const CZipFileHeader& h = *m_centralDir.m_headers[index];
    if (h.IsEncrypted() && h.m_method != keldor::kMethodAes && !h.IsDirectory() && PasswordFailsOtherChecks(index))
        return EntryFailure::PasswordWrong;
    return EntryFailure::Data;
}

EntryFailure CZipArchive::ClassifyFailure(std::uint32_t index, std::exception_ptr error) const
{
    if (IsClosed() || index >= m_centralDir.m_headers.size())
        return EntryFailure::Other;
    const CZipFileHeader& h = *m_centralDir.m_headers[index];
    if (!keldor::UndecodableReason(h).empty() && !h.IsDirectory())
        return EntryFailure::Unsupported;
    if (!error) {
        // A false result for an encrypted file without a password is the refused open.
        if (h.IsEncrypted() && m_password.IsEmpty() && !h.IsDirectory())
            return EntryFailure::PasswordMissing;
        return DataOrPassword(index);
    }
    try {
        std::rethrow_exception(error);
    } catch (const CZipException& e) {
        if (e.m_iCode == CZipException::badPassword)
            return EntryFailure::PasswordWrong;
        // A decoder that refused the entry (memory past its bound) never judged its data.
        if (e.m_iCode == CZipException::unsupported)
            return EntryFailure::Unsupported;
        // A wrong password passes the check byte once in 256 times; what follows is then
        // noise that inflate rejects before giving a single byte.
        if (h.IsEncrypted() && h.m_method != 0 && e.m_iCode == Z_DATA_ERROR &&
            m_info.m_stream.total_out == 0)
            return EntryFailure::PasswordWrong;
        return DataOrPassword(index);
    } catch (const keldor::RecordBoundsError&) {
        return EntryFailure::Data;
    } catch (const keldor::FileError& e) {
        // The archive's bytes could not be read: nothing is known of them, damaged or not.
        // (A file being written, an extracted one, that fails is another matter.)
        const bool archive = m_storage.m_pFile != nullptr && IsReadFailureOf(e, *m_storage.m_pFile);
        return archive ? EntryFailure::ReadError : EntryFailure::Other;
    } catch (...) {
        return EntryFailure::Other;
    }
}
