/*
 * Lists a ZIP archive's entries and unpacks them piece by piece through minizip. Open walks the
 * directory once and keeps each entry's position, so that later calls reach an entry by index
 * through Select. GetItem turns one directory record into a name, attributes, size, time and
 * reason for being unreadable, while UnzipChunk decompresses one buffer per call and carries its
 * place in m_openEntry, m_expected and m_produced. Both move the same minizip cursor, so GetItem
 * ends an unpacking in progress. Nothing can be read before Open has succeeded.
 */
#include "sfx/UnzipItems.h"

#include "engine/zip/MethodNames.h"

#include "platform/CodePage.h"
#include "sfx/DirectoryCheck.h"
#include "sfx/RelativeName.h"

#include <minizip/unzip.h>

#include <sys/stat.h>

#include <cstring>
#include <exception>

namespace spindrel {

namespace {

constexpr unsigned long kEncryptedFlag = 0x0001;
constexpr unsigned long kUtf8NameFlag = 0x0800;
constexpr unsigned long kHostUnix = 3;

unsigned Le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8u);
}

// Goes from the last byte down, so the highest byte is shifted furthest: the bytes 34 12 give
// 0x1234.
std::uint64_t Le(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The modification time the central extra field states in UTC, as Keldor's engine reads it:
// the NTFS block (to 100 ns) first, then the extended timestamp, then the old Unix field.
// False when none says.
bool ExtraModTime(const unsigned char* extra, std::size_t size, timespec& out)
{
    bool found = false;
    bool oldUnix = false;
    // Each block is a 2-byte tag, a 2-byte length and that many data bytes. One that claims to run
    // past the end stops the scan, but a time found earlier still counts.
    for (std::size_t at = 0; at + 4 <= size;) {
        const unsigned tag = Le16(extra + at);
        const std::size_t length = Le16(extra + at + 2);
        const unsigned char* data = extra + at + 4;
        if (at + 4 + length > size)
            break;
        // The length checks cover every byte read below: the time occupies data bytes 8 to 15,
        // behind the inner tag and size at 4 and 6.
        if (tag == 0x000a && length >= 32 && Le16(data + 4) == 1 && Le16(data + 6) >= 24) {
            const std::uint64_t ticks = Le(data + 8, 8);
            constexpr std::uint64_t kEpoch = 116444736000000000ull;
            // The subtraction is unsigned, so a value at or below the epoch would wrap to a huge
            // time; such a block is passed over. With ticks 15000000 above kEpoch, the result is 1
            // second and 500000000 ns.
            if (ticks > kEpoch) {
                out.tv_sec = static_cast<std::time_t>((ticks - kEpoch) / 10000000ull);
                out.tv_nsec = static_cast<long>((ticks - kEpoch) % 10000000ull * 100);
                return true;
            }
        } else if (tag == 0x5455 && !found && length >= 5 && (data[0] & 1) != 0) {
            out.tv_sec = static_cast<std::time_t>(Le(data + 1, 4));
            out.tv_nsec = 0;
            found = true;
            oldUnix = false;
        } else if (tag == 0x5855 && (!found || oldUnix) && length >= 8) {
            // Info-ZIP's first Unix field, access time then modification time; the
            // extended timestamp wins over it.
            out.tv_sec = static_cast<std::time_t>(Le(data + 4, 4));
            out.tv_nsec = 0;
            found = true;
            oldUnix = true;
        }
        at += 4 + length;
    }
    return found;
}

// Unpacks the DOS fields: seconds count in twos, months from 1, years from 1980. For example
// 0x5A216000 gives tm_year 125, tm_mon 0, tm_mday 1 and tm_hour 12, which is noon on 1 January
// 2025 local time.
timespec DosTime(unsigned long dos)
{
    std::tm tm {};
    tm.tm_sec = static_cast<int>((dos & 31) * 2);
    tm.tm_min = static_cast<int>((dos >> 5) & 63);
    tm.tm_hour = static_cast<int>((dos >> 11) & 31);
    tm.tm_mday = static_cast<int>((dos >> 16) & 31);
    tm.tm_mon = static_cast<int>((dos >> 21) & 15) - 1;
    tm.tm_year = static_cast<int>((dos >> 25) & 127) + 80;
    // A negative value lets mktime work out whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    timespec t {};
    const std::time_t when = std::mktime(&tm);
    t.tv_sec = when == static_cast<std::time_t>(-1) ? 0 : when;
    return t;
}

} // namespace

struct UnzipArchive::Handle {
    unzFile file = nullptr;
};

UnzipArchive::UnzipArchive() : m_handle(std::make_unique<Handle>()) {}

// Defined here because the unique_ptr can only delete Handle where its type is complete.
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
        if (unzGetFilePos64(m_handle->file, &pos) != UNZ_OK)
            break;
        m_positions.emplace_back(pos.pos_in_zip_directory, pos.num_of_file);
    }
    std::vector<std::uint64_t> listed;
    listed.reserve(m_positions.size());
    for (const auto& position : m_positions)
        listed.push_back(position.first);
    // A fault does not make Open fail; the caller has to ask Fault() before extracting.
    m_fault = DirectoryFault(path, listed);
    return true;
}

void UnzipArchive::Close()
{
    if (m_handle->file == nullptr)
        return;
    // Must come before unzClose, while the handle is still valid. It also resets m_openEntry, so
    // the same index in the next archive is not taken for an entry already open.
    CloseEntry();
    unzClose(m_handle->file);
    m_handle->file = nullptr;
    m_positions.clear();
    m_fault.clear();
}

// Moves minizip's current entry, so callers close an open entry first.
bool UnzipArchive::Select(std::size_t index)
{
    if (m_handle->file == nullptr || index >= m_positions.size())
        return false;
    unz64_file_pos pos {};
    pos.pos_in_zip_directory = m_positions[index].first;
    pos.num_of_file = m_positions[index].second;
    return unzGoToFilePos64(m_handle->file, &pos) == UNZ_OK;
}

namespace {

// What Keldor says of the same entry, for the two things Spindrel cannot read: a method
// other than stored or deflated, and encryption (it asks for no password).
std::string UnreadableReason(const unz_file_info64& info)
{
    const auto method = static_cast<std::uint16_t>(info.compression_method);
    if (method == keldor::kMethodAes)
        return "encryption AES is not supported";
    // The method is judged before the encryption flag, so an encrypted entry with an unsupported
    // method is reported for its method.
    if (std::string why = keldor::UnsupportedMethodReason(method); !why.empty())
        return why;
    if ((info.flag & kEncryptedFlag) != 0)
        return "it is encrypted, and this self-extractor takes no password";
    return {};
}

} // namespace

// Each false return comes before the first write to item, which then keeps its old contents.
bool UnzipArchive::GetItem(std::size_t index, UnzipItem& item)
{
    // An entry being unpacked loses its place here: the next UnzipChunk for it starts again at its
    // first byte.
    if (m_openEntry != kNoEntry)
        CloseEntry();
    if (!Select(index))
        return false;
    unz_file_info64 info {};
    char name[65536 + 1];
    std::vector<unsigned char> extra(65536);
    if (unzGetCurrentFileInfo64(m_handle->file, &info, name, sizeof name - 1, extra.data(), extra.size(), nullptr,
                                0) != UNZ_OK)
        return false;
    const std::size_t length = info.size_filename < sizeof name - 1 ? info.size_filename : sizeof name - 1;
    const std::string stored(name, length);
    // Tested on the stored name, before MakeRelativeName changes it.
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
    item.unreadable = UnreadableReason(info);
    // The high byte of the version field names the host system, and for Unix the upper 16 bits of
    // the attributes are the file mode: 0xA1FF0000 gives octal 120777, a link.
    item.link = (info.version >> 8) == kHostUnix && S_ISLNK(static_cast<mode_t>(info.external_fa >> 16)) &&
                !endsInSeparator;
    if (!ExtraModTime(extra.data(), info.size_file_extra < extra.size() ? info.size_file_extra : extra.size(),
                      item.modified))
        item.modified = DosTime(info.dosDate);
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
    // Starts out as Failed with 0 bytes, which is what the early returns below report.
    ChunkResult result;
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
    // minizip may return less than asked, so reading goes on until the buffer is full or the data
    // ends. An entry of 20000 bytes gives More with 16384, then End with 3616; one of exactly
    // 16384 gives More, then End with 0 bytes.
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
