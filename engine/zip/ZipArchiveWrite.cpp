// The write side of the archive: new entries (deflated at the archive's level, 9 unless set,
// or stored at level 0; folders stored; encrypted when a password is set), adding disk files and folders, deleting entries by
// writing the archive anew without them.
//
// A file added with AddFile is all or nothing: when its source cannot be opened nothing is
// started, and when reading the source or writing the archive fails half-way, or the
// progress callback stops, the started entry is dropped again (its bytes cut off the file,
// or left unlisted in front of the directory other readers find, its header out of the
// list). So no entry is ever left open, and the archive closes with a directory that
// describes exactly the entries whose data is complete. Data that deflate cannot make
// smaller is stored.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/EntryTimes.h"
#include "engine/zip/MethodNames.h"
#include "engine/zip/LittleEndian.h"
#include "engine/parallel/StoppableDeflate.h"
#include "engine/parallel/WholeBufferCodec.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipException.h"
#include "platform/FileAttributes.h"
#include "platform/FileError.h"
#include "platform/ReplaceFile.h"

#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint32_t kSourceChunk = 65535;
// The made-by host of entries whose attributes carry a Unix mode.
constexpr std::uint16_t kHostUnix = 3;

// Whether an entry of this many bytes may outgrow the local header's 32-bit sizes: the
// largest deflate output zlib can make of it (as compressBound reckons), plus an encryption
// header. Decided before the data is written, since the local header comes first.
bool MayNeedZip64(std::uint64_t size)
{
    const std::uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + 12;
    return keldor::NeedsZip64(bound);
}

// Input held for a whole-buffer deflate beyond this is given back after the entry, so that
// an idle archive object does not keep tens of megabytes.
constexpr std::size_t kKeptPendingCapacity = std::size_t{8} << 20;
// Whole-buffer data from this size on is deflated where a cancel need not wait for it
// (about a quarter of a second of work at level 9).
constexpr std::size_t kStoppableWhole = std::size_t{4} << 20;

std::string StripTrailingSeparators(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The name a disk file is stored under. fullPath with a root: the path relative to root;
// fullPath alone: the whole path without leading separators; otherwise the file's own name.
std::string StoredName(const std::string& path, bool fullPath, const std::string& root)
{
    // "folder/" names the folder itself (OpenNewEntry gives a folder's entry its one '/').
    const std::string p = StripTrailingSeparators(path);
    if (!fullPath) {
        const auto slash = p.rfind('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    }
    if (!root.empty()) {
        const std::string r = StripTrailingSeparators(root);
        if (p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/')
            return p.substr(r.size() + 1);
        // A path outside root keeps its whole path rather than losing some of its characters.
    }
    const auto first = p.find_first_not_of('/');
    return first == std::string::npos ? std::string() : p.substr(first);
}

// Info-ZIP's Unicode Path field (0x7075) repeating a UTF-8 name. The name is already UTF-8
// with flag bit 11; some unzip builds ignore the flag for entries made on a DOS host and
// take the name for CP437, but trust this field.
CZipAutoBuffer UnicodePathField(const CZipAutoBuffer& name)
{
    CZipAutoBuffer field;
    const std::uint32_t n = name.GetSize();
    if (n + 9 > 0xFFFF)
        return field;
    keldor::LeWriter w;
    w.U16(0x7075);
    w.U16(static_cast<std::uint16_t>(5 + n));
    w.U8(1);
    w.U32(static_cast<std::uint32_t>(crc32(0, name.GetBuffer(), n)));
    w.Bytes(name.GetBuffer(), n);
    field.Assign(w.Data().data(), static_cast<std::uint32_t>(w.Size()));
    return field;
}

// The extra field of a new entry: the Unicode Path field for a UTF-8 name, and the
// modification time in UTC when it is known exactly, as Info-ZIP's zip writes it, so that the
// entry keeps its time to the second in any time zone. An AES entry's field comes first,
// where its method can be found again at the close.
CZipAutoBuffer NewEntryExtraField(const CZipFileHeader& entry, const std::optional<keldor::AesField>& aes)
{
    keldor::LeWriter w;
    if (aes)
        keldor::AppendAesField(w, *aes);
    if ((entry.m_flags & CZipFileHeader::kFlagUtf8) != 0) {
        const CZipAutoBuffer unicode = UnicodePathField(entry.m_fileName);
        w.Bytes(unicode.GetBuffer(), unicode.GetSize());
    }
    if (entry.m_modTimeUtc)
        keldor::AppendExtendedTimestamp(w, *entry.m_modTimeUtc);
    CZipAutoBuffer field;
    field.Assign(w.Data().data(), static_cast<std::uint32_t>(w.Size()));
    return field;
}

void FillRandom(std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw keldor::FileError("getrandom", errno, "no random bytes from");
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// New entries

bool CZipArchive::OpenNewEntry(CZipFileHeader& header, const std::string& sourcePath)
{
    return OpenNewEntryFrom(header, sourcePath, nullptr);
}

bool CZipArchive::OpenNewEntryFrom(CZipFileHeader& header, const std::string& sourcePath, const struct stat* known)
{
    if (IsClosed() || m_iFileOpened != 0 || m_storage.GetSpanMode() == -1 ||
        m_centralDir.GetCount() >= CZipCentralDir::kMaxEntries)
        return false;
    m_stopNewEntry = nullptr;
    m_newEntryStopped = false;
    // What the caller says it will write (or the source's length) decides whether the local
    // header gets room for 64-bit sizes.
    std::uint64_t expectedSize = header.m_uncompressedSize;
    if (!sourcePath.empty()) {
        struct stat st {};
        if (known != nullptr)
            st = *known;
        else if (::stat(sourcePath.c_str(), &st) != 0)
            return false;
        if (S_ISREG(st.st_mode))
            expectedSize = std::max<std::uint64_t>(expectedSize, static_cast<std::uint64_t>(st.st_size));
        header.SetModTime(st.st_mtime);
        // The Unix mode (type and permissions) rides in the high half, as unzip and
        // zipinfo expect from an entry made on Unix; the classic attributes stay below.
        header.m_externalAttributes = keldor::FileAttributesOfMode(st.st_mode) |
                                      (static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16);
    }

    // The name is settled before the entry joins the list, so the name index sorts it by
    // the name it is stored under.
    CZipFileHeader entry = header;
    if (entry.GetName().empty()) {
        const std::string name = "file" + std::to_string(m_centralDir.GetCount() + 1);
        entry.SetName(name);
    }
    // A folder's name ends in '/': unzip and Python's zipfile know folders by nothing else,
    // and without it they make an empty file of the folder and then cannot put the
    // folder's own files into it.
    if (entry.IsDirectoryByAttributes() && entry.GetName().back() != '/')
        entry.SetName(entry.GetName() + "/");
    entry.m_flags = static_cast<std::uint16_t>(entry.m_flags & ~CZipFileHeader::kFlagUtf8);
    if (m_compressionLevel == 0)
        entry.m_method = 0;
    entry.ConvertCharset(true);
    entry.ConvertSlashes(false);

    DropDecoded();
    m_aes.reset();
    m_info.AllocateBuffer();
    // WinZip AES leaves folders unencrypted, as other writers of it do: they hold nothing.
    const bool encrypt = !m_password.IsEmpty() && !(NewEntryIsAes() && entry.IsDirectoryByAttributes());
    // The room the entry may take: its largest deflate output, the headers (the local one
    // with a ZIP64 block and the name twice), an encryption header and a descriptor.
    const std::uint64_t bound = expectedSize + (expectedSize >> 12) + (expectedSize >> 14) + (expectedSize >> 25) + 13;
    m_centralDir.AddEntry(entry, CZipFileHeader::kLocalSize + 2 * std::uint64_t{entry.m_fileName.GetSize()} + 64 +
                                     bound + 12 + 24);
    const std::uint64_t start = m_storage.GetWritePosition();
    CZipFileHeader& added = *m_centralDir.m_pOpenedEntry;
    try {
        if (!added.PrepareForWrite(m_storage.GetSpanMode() == 1, encrypt))
            RaiseError(CZipException::tooLongFileName);
        if (!sourcePath.empty())
            added.m_versionMadeBy = static_cast<std::uint16_t>(kHostUnix << 8 | added.m_versionMadeBy);
        std::vector<std::uint8_t> aesHead;
        if (encrypt && NewEntryIsAes())
            aesHead = StartAesNewEntry(added);
        // A folder has no data to deflate: stored in both headers, so that readers going
        // by either header agree and none tries to inflate nothing.
        if (added.IsDirectoryByAttributes())
            added.m_method = 0;
        if (added.m_method == 8)
            added.m_flags = static_cast<std::uint16_t>((added.m_flags & ~6u) | CZipFileHeader::DeflateOptionFlags(m_compressionLevel));
        // Spanned archives keep classic records; nothing writes them past 4 GiB.
        added.m_localZip64 = !added.IsDirectoryByAttributes() && m_storage.GetSpanMode() == 0 &&
                             MayNeedZip64(expectedSize);
        WriteNewLocalHeader(added);
        if (!aesHead.empty()) {
            m_storage.Write(aesHead.data(), static_cast<std::uint32_t>(aesHead.size()), false);
        } else if (encrypt) {
            std::array<std::uint8_t, 12> encryptionHeader{};
            MakeEncryptionHeader(added.m_dosTime, encryptionHeader);
            m_storage.Write(encryptionHeader.data(), 12, false);
        }
        z_stream& s = m_info.m_stream;
        s.next_in = nullptr;
        s.avail_in = 0;
        s.next_out = m_info.m_buffer.GetBuffer();
        s.avail_out = m_info.m_iBufferSize;
        s.total_in = 0;
        s.total_out = 0;
        m_info.m_uComprLeft = 0;
        // Data that fits the budget is held and deflated in one piece at the close; a
        // source known to be larger is streamed from the start.
        m_pendingInput.clear();
        m_wholeDeflate = added.m_method == 8 && expectedSize <= m_wholeBufferBudget;
        if (m_wholeDeflate)
            m_pendingInput.reserve(static_cast<std::size_t>(expectedSize));
        else if (added.m_method == 8)
            StartDeflateStream();
    } catch (...) {
        DiscardNewEntry(start);
        throw;
    }
    m_iFileOpened = 1;
    // An entry that was stopped cannot be finished; it is dropped instead.
    m_finishOpenEntry = [this] {
        if (!CloseNewEntry() && m_newEntryStopped)
            AbandonNewEntry();
    };
    return true;
}

void CZipArchive::AbandonNewEntry()
{
    if (m_iFileOpened == 1 && m_centralDir.m_pOpenedEntry != nullptr)
        DiscardNewEntry(m_centralDir.m_pOpenedEntry->m_localHeaderOffset);
}

void CZipArchive::WriteNewLocalHeader(CZipFileHeader& added)
{
    // The local and the central header carry the same extra blocks. The local header of an
    // AES entry names AES as its method; the data's own is in the field.
    std::optional<keldor::AesField> aes;
    if (m_aes)
        aes = NewAesField(added.m_method);
    added.m_extraField = NewEntryExtraField(added, aes);
    const std::uint16_t method = added.m_method;
    if (aes)
        added.m_method = keldor::kMethodAes;
    added.WriteLocalHeader(m_storage);
    added.m_method = method;
    added.m_extraField = NewEntryExtraField(added, aes);
}

void CZipArchive::FlushTransferBuffer()
{
    if (m_info.m_uComprLeft != 0) {
        if (m_centralDir.m_pOpenedEntry->IsEncrypted())
            EncryptEntryData(m_info.m_buffer.GetBuffer(), static_cast<std::uint32_t>(m_info.m_uComprLeft));
        m_storage.Write(m_info.m_buffer.GetBuffer(), static_cast<std::uint32_t>(m_info.m_uComprLeft), false);
    }
    m_info.m_stream.next_out = m_info.m_buffer.GetBuffer();
    m_info.m_stream.avail_out = m_info.m_iBufferSize;
    m_info.m_uComprLeft = 0;
}

bool CZipArchive::StartChunkedDeflate()
{
    try {
        m_chunked = std::make_unique<keldor::ChunkedDeflate>(
            m_compressionLevel, m_aheadThreads,
            [this](std::uint8_t* data, std::size_t n) {
                if (m_centralDir.m_pOpenedEntry->IsEncrypted())
                    EncryptEntryData(data, static_cast<std::uint32_t>(n));
                m_storage.Write(data, static_cast<std::uint32_t>(n), false);
            },
            m_deflateChunk);
    } catch (...) {
        return false; // no memory: one zlib stream instead
    }
    ++m_codecCounts.chunkedDeflates;
    return true;
}

void CZipArchive::ChunkedStopped()
{
    if (m_chunked->Failed())
        RaiseError(CZipException::zlibMem);
    m_newEntryStopped = true;
}

void CZipArchive::StartDeflateStream()
{
    ++m_codecCounts.streamedDeflates;
    if (!StartChunkedDeflate()) {
        z_stream& s = m_info.m_stream;
        s.zalloc = ZlibAlloc;
        s.zfree = ZlibFree;
        s.opaque = m_bDetectZlibLeaks ? &m_zlibAllocations : nullptr;
        CheckZlibResult(deflateInit2_(&s, m_compressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                      static_cast<int>(sizeof(z_stream))));
    }
    if (!m_wholeDeflate)
        return;
    // The data held so far goes first, as if it had been streamed all along.
    m_wholeDeflate = false;
    std::vector<std::uint8_t> held = std::move(m_pendingInput);
    m_pendingInput = std::vector<std::uint8_t>();
    // Up to 64 MiB held: seconds of zlib's work, in steps between which a stop is heard.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    for (std::size_t at = 0; at < held.size() && !m_newEntryStopped; at += kStep) {
        if (m_stopNewEntry && m_stopNewEntry()) {
            m_newEntryStopped = true;
            return;
        }
        StreamNewEntryData(held.data() + at, static_cast<std::uint32_t>(std::min(kStep, held.size() - at)));
    }
}

void CZipArchive::StreamNewEntryData(const std::uint8_t* bytes, std::uint32_t n)
{
    if (m_chunked) {
        if (!m_chunked->Write(bytes, n, m_stopNewEntry))
            ChunkedStopped();
        return;
    }
    const CZipFileHeader& entry = *m_centralDir.m_pOpenedEntry;
    z_stream& s = m_info.m_stream;
    s.next_in = const_cast<Bytef*>(bytes); // zlib only reads its input
    s.avail_in = n;
    while (s.avail_in > 0) {
        if (s.avail_out == 0)
            FlushTransferBuffer();
        if (entry.m_method == 8) {
            const uLong before = s.total_out;
            CheckZlibResult(deflate(&s, Z_NO_FLUSH));
            m_info.m_uComprLeft += static_cast<std::uint32_t>(s.total_out - before);
        } else {
            const std::uint32_t take = std::min(s.avail_in, s.avail_out);
            std::memcpy(s.next_out, s.next_in, take);
            s.next_in += take;
            s.avail_in -= take;
            s.total_in += take;
            s.next_out += take;
            s.avail_out -= take;
            s.total_out += take;
            m_info.m_uComprLeft += take;
        }
    }
}

bool CZipArchive::WriteNewEntryData(const void* data, std::uint32_t n)
{
    if (m_iFileOpened != 1 || m_newEntryStopped)
        return false;
    CZipFileHeader& entry = *m_centralDir.m_pOpenedEntry;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (n == 0)
        return true;
    if (m_wholeDeflate) {
        if (n <= m_wholeBufferBudget - m_pendingInput.size()) {
            entry.m_crc32 = keldor::Crc32(entry.m_crc32, bytes, n);
            m_pendingInput.insert(m_pendingInput.end(), bytes, bytes + n);
            return true;
        }
        // More than the budget after all (a source that grew, data of unknown length).
        StartDeflateStream();
        if (m_newEntryStopped)
            return false;
    }
    // A stream in chunks sums up the CRC of all its data on its threads.
    if (!m_chunked)
        entry.m_crc32 = keldor::Crc32(entry.m_crc32, bytes, n);
    StreamNewEntryData(bytes, n);
    return !m_newEntryStopped;
}

CZipArchive::WholeOutcome CZipArchive::DeflatePendingWhole()
{
    const std::size_t n = m_pendingInput.size();
    CZipFileHeader& entry = *m_centralDir.m_pOpenedEntry;
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t made = 0;
    if (n >= kStoppableWhole && m_stopNewEntry) {
        // Seconds of work for one call: a cancel meanwhile is not kept waiting for it.
        keldor::StoppableDeflateResult done =
            keldor::DeflateStoppable(m_compressionLevel, std::move(m_pendingInput), m_stopNewEntry);
        if (done.stopped) {
            m_pendingInput = std::vector<std::uint8_t>();
            return WholeOutcome::Stopped;
        }
        m_pendingInput = std::move(done.input);
        out = std::move(done.out);
        made = done.made;
    } else if (n < keldor::kSmallForZlib) {
        // Tiny data goes to zlib, whose fixed-code blocks come out a few bytes shorter than
        // libdeflate's there.
        made = DeflateWithZlib(m_compressionLevel, m_pendingInput.data(), n, out);
    } else {
        const std::size_t room = m_deflater.Bound(m_compressionLevel, n);
        if (room == 0)
            return WholeOutcome::Unavailable;
        out = keldor::RawBuffer(room);
        made = m_deflater.Deflate(m_compressionLevel, m_pendingInput.data(), n, out.get(), room);
    }
    if (made == 0)
        return WholeOutcome::Unavailable;
    z_stream& s = m_info.m_stream;
    s.total_in = n;
    // Data that deflate cannot make smaller (noise, packed files, a few bytes) is stored, as
    // every other writer does: the local header is rewritten with the method at the close,
    // which a split archive cannot do.
    if (made >= n && m_storage.GetSpanMode() == 0) {
        entry.m_method = 0;
        entry.m_flags = static_cast<std::uint16_t>(entry.m_flags & ~6u);
        if (entry.IsEncrypted())
            EncryptEntryData(m_pendingInput.data(), static_cast<std::uint32_t>(n));
        m_storage.Write(m_pendingInput.data(), static_cast<std::uint32_t>(n), false);
        s.total_out = n;
    } else {
        if (entry.IsEncrypted())
            EncryptEntryData(out.get(), static_cast<std::uint32_t>(made));
        m_storage.Write(out.get(), static_cast<std::uint32_t>(made), false);
        s.total_out = made;
    }
    // zlib's piece counts as streamed, as it did when tiny data went through the stream.
    ++(n < keldor::kSmallForZlib ? m_codecCounts.streamedDeflates : m_codecCounts.wholeDeflates);
    ReleasePendingInput();
    return WholeOutcome::Written;
}

std::size_t CZipArchive::DeflateWithZlib(int level, const std::uint8_t* in, std::size_t n,
                                         std::unique_ptr<std::uint8_t[]>& out)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    const uLong room = deflateBound(&z, static_cast<uLong>(n));
    out = keldor::RawBuffer(room);
    z.next_in = const_cast<Bytef*>(in); // zlib only reads its input
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(room);
    const int result = deflate(&z, Z_FINISH);
    const std::size_t made = result == Z_STREAM_END ? static_cast<std::size_t>(z.total_out) : 0;
    deflateEnd(&z);
    return made;
}

void CZipArchive::WriteDeflatedAhead(keldor::DeflatedFile& file)
{
    CZipFileHeader& entry = *m_centralDir.m_pOpenedEntry;
    entry.m_crc32 = file.crc;
    if (entry.IsEncrypted())
        EncryptEntryData(file.data.get(), static_cast<std::uint32_t>(file.dataSize));
    m_storage.Write(file.data.get(), static_cast<std::uint32_t>(file.dataSize), false);
    z_stream& s = m_info.m_stream;
    s.total_in = file.size;
    s.total_out = file.dataSize;
    ++m_codecCounts.wholeDeflates;
    ++m_codecCounts.aheadDeflates;
    ReleasePendingInput();
}

void CZipArchive::AddFilesAhead(std::vector<std::string> paths, std::vector<std::uint64_t> sizes)
{
    m_ahead.reset();
    if (IsClosed() || m_compressionLevel == 0 || m_aheadThreads == 0)
        return;
    m_ahead = std::make_unique<keldor::DeflateAhead>(std::move(paths), m_compressionLevel, m_wholeBufferBudget,
                                                     m_aheadThreads, std::move(sizes));
}

void CZipArchive::ReleasePendingInput()
{
    m_wholeDeflate = false;
    if (m_pendingInput.capacity() > kKeptPendingCapacity)
        m_pendingInput = std::vector<std::uint8_t>();
    else
        m_pendingInput.clear();
}

bool CZipArchive::CloseNewEntry()
{
    if (m_iFileOpened != 1 || m_newEntryStopped)
        return false;
    CZipFileHeader& entry = *m_centralDir.m_pOpenedEntry;
    z_stream& s = m_info.m_stream;
    // A whole-buffer deflate that cannot be made (no memory for the compressor) streams the
    // held data instead.
    if (m_wholeDeflate) {
        switch (DeflatePendingWhole()) {
        case WholeOutcome::Written:
            break;
        case WholeOutcome::Unavailable:
            StartDeflateStream();
            break;
        case WholeOutcome::Stopped:
            // The entry stays open, for the caller to drop.
            m_newEntryStopped = true;
            return false;
        }
        if (m_newEntryStopped)
            return false;
    }
    if (entry.m_method == 8 && m_chunked) {
        if (!m_chunked->Finish(m_stopNewEntry)) {
            // The entry stays open, for the caller to drop.
            ChunkedStopped();
            return false;
        }
        s.total_in = m_chunked->TotalIn();
        s.total_out = m_chunked->TotalOut();
        entry.m_crc32 = m_chunked->Crc();
        m_chunked.reset();
    } else if (entry.m_method == 8 && s.state != nullptr) {
        int result;
        do {
            if (s.avail_out == 0)
                FlushTransferBuffer();
            const uLong before = s.total_out;
            result = deflate(&s, Z_FINISH);
            m_info.m_uComprLeft += static_cast<std::uint32_t>(s.total_out - before);
        } while (result == Z_OK);
        if (result != Z_STREAM_END)
            CheckZlibResult(result);
    }
    if (m_info.m_uComprLeft != 0)
        FlushTransferBuffer();
    if (entry.m_method == 8 && s.state != nullptr)
        CheckZlibResult(deflateEnd(&s));
    if (m_aes)
        FinishAesNewEntry(entry);

    // An encrypted entry already counts its 12-byte encryption header.
    entry.m_compressedSize += s.total_out;
    entry.m_uncompressedSize = s.total_in;

    m_centralDir.CloseNewEntry();
    m_iFileOpened = 0;
    m_finishOpenEntry = nullptr;
    m_stopNewEntry = nullptr;
    m_info.m_buffer.Free();
    return true;
}

void CZipArchive::DiscardNewEntry(std::uint64_t start)
{
    z_stream& s = m_info.m_stream;
    if (s.state != nullptr)
        deflateEnd(&s);
    m_chunked.reset();
    m_aes.reset();
    // Whatever waits in the write buffer belongs to this entry: earlier entries were flushed
    // when they were finished.
    m_storage.m_uBytesInWriteBuffer = 0;
    m_centralDir.m_pOpenedEntry = nullptr;
    if (m_centralDir.GetCount() > 0)
        m_centralDir.RemoveEntry(static_cast<std::uint32_t>(m_centralDir.GetCount() - 1));
    m_info.m_buffer.Free();
    m_info.m_uComprLeft = 0;
    ReleasePendingInput();
    m_iFileOpened = 0;
    m_finishOpenEntry = nullptr;
    m_stopNewEntry = nullptr;
    m_newEntryStopped = false;
    // Behind a live tail nothing is cut: the bytes lie in front of the directory readers
    // find, which does not list them, and the next entry goes over them.
    if (m_centralDir.m_liveTail)
        return;
    try {
        m_storage.m_pFile->SetLength(start);
    } catch (...) {
        // The partial bytes stay behind the last entry; the directory written at close
        // does not list them, so readers never see them.
    }
}

void CZipArchive::MakeEncryptionHeader(std::uint16_t value, std::array<std::uint8_t, 12>& out)
{
    InitKeys();
    // The first ten bytes only have to be unpredictable: taken from the kernel's generator.
    FillRandom(out.data(), 10);
    out[10] = static_cast<std::uint8_t>(value & 0xff);
    out[11] = static_cast<std::uint8_t>(value >> 8);
    CryptEncode(out.data(), 12);
}

// ---------------------------------------------------------------------------------------
// Adding a disk file or folder

bool CZipArchive::SetCompressionLevel(int level)
{
    if (level < 0 || level > 9)
        return false;
    m_compressionLevel = level;
    return true;
}

bool CZipArchive::AddFile(const std::string& path, bool fullPath, ZipProgressCallback callback,
                          const std::string& root)
{
    if (IsClosed())
        return false;
    const std::string name = StoredName(path, fullPath, root);
    if (name.empty())
        return false;
    // One look at the path for what the entry records (kind, mode, time); the open file
    // then says which file it is and how long, without another look per question.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const bool folder = S_ISDIR(st.st_mode);

    // The source is opened before anything is started: a file that cannot be read leaves
    // the archive exactly as it was.
    CZipBigFile source;
    if (!folder) {
        if (!source.Open(path, CZipBigFile::modeRead | CZipBigFile::shareDenyWrite))
            return false;
        // The archive itself would grow as fast as it is read and never end.
        if (source.FileIdentity() == m_storage.m_pFile->FileIdentity())
            return false;
    }

    const std::uint64_t sourceSize = folder ? 0 : source.KnownLength();
    keldor::DeflatedFile ahead;
    // Waiting for a thread that deflates this file ahead: a stop meanwhile is not kept waiting.
    if (m_ahead)
        ahead = m_ahead->Take(path, [&callback, sourceSize] { return callback && !callback(sourceSize, 0, nullptr); });
    CZipFileHeader header;
    header.SetName(name);
    if (!OpenNewEntryFrom(header, path, &st))
        return false;
    const std::uint64_t start = m_centralDir.m_pOpenedEntry->m_localHeaderOffset;
    // The data may be deflated in large pieces (when it outgrows the whole-buffer budget, and
    // at the close): a stop meanwhile drops the entry too.
    StopNewEntryWhen([&callback, sourceSize] { return callback && !callback(sourceSize, sourceSize, nullptr); });
    try {
        // Data the thread ahead could not make smaller is read again, to be stored.
        if (!folder && ahead.ready && m_wholeDeflate && ahead.level == m_compressionLevel &&
            ahead.size <= m_wholeBufferBudget && ahead.dataSize < ahead.size) {
            WriteDeflatedAhead(ahead);
            if (callback)
                callback(ahead.size, ahead.size, nullptr);
        } else if (!folder) {
            const std::uint64_t total = sourceSize;
            std::uint64_t done = 0;
            std::vector<std::uint8_t> chunk(kSourceChunk);
            for (;;) {
                const std::uint32_t got = source.Read(chunk.data(), kSourceChunk);
                if (got > 0) {
                    WriteNewEntryData(chunk.data(), got);
                    done += got;
                    // A stop drops the entry: part of a file is no entry, and the archive stays
                    // as it was before it.
                    if (callback && !callback(total, done, nullptr)) {
                        source.Close();
                        DiscardNewEntry(start);
                        return false;
                    }
                }
                if (got < kSourceChunk)
                    break;
            }
            source.Close();
        }
        if (!CloseNewEntry()) {
            DiscardNewEntry(start);
            return false;
        }
    } catch (...) {
        DiscardNewEntry(start);
        throw;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Deleting entries
//
// The archive is written anew beside the old one, without the deleted entries and with its
// directory, and renamed over it: the old file is never changed, so a crash or kill at any
// moment leaves either the old archive or the new one, whole for every reader.

namespace {

// Copies length bytes from one file to another, both at their positions.
void CopyBytes(CZipBigFile& from, std::uint64_t at, CZipBigFile& to, std::uint64_t length, CZipAutoBuffer& buffer)
{
    from.Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
    std::uint64_t copied = 0;
    while (copied < length) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.GetSize(), length - copied));
        const std::uint32_t got = from.Read(buffer.GetBuffer(), want);
        if (got == 0)
            throw keldor::FileError(from.GetFilePath(), EIO, "cannot read all of");
        to.Write(buffer.GetBuffer(), got);
        copied += got;
    }
}

// The archive's real file, so that a link to it stays a link to the new archive.
std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// Removes the temporary file unless it was moved into place.
struct TempFileGuard {
    std::string path;
    ~TempFileGuard()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

void CZipArchive::DeleteEntries(std::vector<std::uint32_t> numbers)
{
    if (IsClosed() || m_storage.GetSpanMode() != 0 || m_iFileOpened != 0 || numbers.empty())
        return;
    std::sort(numbers.begin(), numbers.end());
    // One entry is removed once, however often its number is given: a repeated number must
    // not take the entry that moved into its place with it.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Checked before anything changes, so a bad number leaves the archive as it was.
    if (numbers.back() >= m_centralDir.GetCount())
        throw std::invalid_argument("entry number out of range");
    if (m_storage.InUseElsewhere())
        throw std::runtime_error(CZipStorage::kInUseMessage);
    if (!m_storage.m_pFile->IsWritable())
        throw keldor::FileError(m_storage.GetArchivePath(), EBADF, "cannot change");

    m_storage.Flush();
    DropDecoded();
    m_info.AllocateBuffer();
    struct FreeBuffer {
        CZipAutoBuffer& b;
        ~FreeBuffer() { b.Free(); }
    } freeBuffer{m_info.m_buffer};
    RewriteWithout(numbers);
}

void CZipArchive::RewriteWithout(const std::vector<std::uint32_t>& numbers)
{
    CZipBigFile& old = *m_storage.m_pFile;
    auto& headers = m_centralDir.m_headers;
    const std::uint64_t before = m_centralDir.m_uBytesBeforeZip;
    const std::uint64_t length = old.GetLength();

    // Each entry's bytes (header, data, descriptor) run up to where the next entry in the file
    // begins, the last one's up to the directory. Going by offsets rather than list order keeps
    // an archive whose directory lists its entries in another order intact as well; entries
    // that share their bytes keep them while any of them stays.
    std::vector<std::uint64_t> offsets;
    for (const auto& h : headers)
        offsets.push_back(h->m_localHeaderOffset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // New entries behind a live tail end where the next one would go.
    std::uint64_t tail = m_centralDir.m_liveTail    ? m_centralDir.m_dataEnd
                         : m_centralDir.m_bDirOnDisk ? before + m_centralDir.m_dirOffset
                                                     : length;
    if (tail > length || (!offsets.empty() && tail < before + offsets.back()))
        tail = length;
    std::vector<bool> keep(offsets.size(), false);
    auto slot = [&offsets](std::uint64_t offset) {
        return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin());
    };
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (!std::binary_search(numbers.begin(), numbers.end(), static_cast<std::uint32_t>(i)))
            keep[slot(headers[i]->m_localHeaderOffset)] = true;

    const std::string path = RealPath(m_storage.GetArchivePath());
    TempFileGuard temp{keldor::CreateFileBeside(path)};
    if (temp.path.empty())
        throw keldor::FileError(path, errno, "cannot create a file beside");
    CZipBigFile fresh;
    fresh.OpenOrThrow(temp.path, CZipBigFile::modeReadWrite | CZipBigFile::modeNoFollow);
    // Locked before it takes the archive's name, so that the lock on the archive never lapses:
    // a writer waiting for the old file finds the new one locked in its place.
    ::flock(fresh.Descriptor(), LOCK_EX | LOCK_NB);
    struct stat st {};
    if (::fstat(old.Descriptor(), &st) == 0) {
        ::fchmod(fresh.Descriptor(), st.st_mode & 07777);
        if (::fchown(fresh.Descriptor(), st.st_uid, st.st_gid) != 0) {
            // Another owner cannot be given away; the file stays the user's.
        }
    }

    // Whatever precedes the first entry (a self-extractor stub) comes along unchanged.
    const std::uint64_t head = offsets.empty() ? std::min(tail, before) : std::min(before + offsets.front(), length);
    CopyBytes(old, 0, fresh, head, m_info.m_buffer);
    std::vector<std::uint64_t> moved(offsets.size(), 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (!keep[i])
            continue;
        const std::uint64_t from = std::min(before + offsets[i], length);
        const std::uint64_t to = i + 1 < offsets.size() ? std::min(before + offsets[i + 1], length) : tail;
        moved[i] = fresh.GetPosition() - before;
        CopyBytes(old, from, fresh, to > from ? to - from : 0, m_info.m_buffer);
    }
    // The new file gets its directory before it takes the old one's place, so that the
    // archive under the name is whole at every moment, and is on the disk before the rename.
    std::vector<CZipFileHeader> kept;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (std::binary_search(numbers.begin(), numbers.end(), static_cast<std::uint32_t>(i)))
            continue;
        kept.push_back(*headers[i]);
        kept.back().m_localHeaderOffset = moved[slot(headers[i]->m_localHeaderOffset)];
    }
    std::vector<CZipFileHeader*> listed;
    for (auto& h : kept)
        listed.push_back(&h);
    const std::uint64_t dirAt = fresh.GetPosition();
    const std::vector<std::uint8_t> directory = m_centralDir.BuildDirectory(listed, dirAt, false);
    fresh.Write(directory.data(), static_cast<std::uint32_t>(directory.size()));
    fresh.SyncData();
    if (!keldor::MoveIntoPlace(temp.path, path))
        throw keldor::FileError(path, errno, "cannot replace");
    temp.path.clear();

    // The new file is the archive now: nothing below can fail.
    for (std::uint32_t i : std::vector<std::uint32_t>(numbers.rbegin(), numbers.rend()))
        m_centralDir.RemoveEntry(i);
    for (auto& h : headers)
        h->m_localHeaderOffset = moved[slot(h->m_localHeaderOffset)];
    fresh.SetPath(old.GetFilePath());
    old = std::move(fresh);
    m_centralDir.EndLiveTail();
    m_centralDir.BuildDirectory(m_centralDir.Listed(headers.size()), dirAt, true);
    m_centralDir.m_bDirOnDisk = true;
}
