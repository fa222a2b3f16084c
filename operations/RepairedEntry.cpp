#include "operations/RepairedEntry.h"

#include "platform/SafeCreate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kChunk = 1u << 16;
constexpr std::size_t kMaxComment = 0xFFFF;

// A fresh header carrying the source entry's time, attributes and comment.
CZipFileHeader FactsOf(const CZipFileHeader& source, const std::string& storedName, const std::string& comment)
{
    CZipFileHeader header;
    header.SetName(storedName);
    header.m_dosTime = source.m_dosTime;
    header.m_dosDate = source.m_dosDate;
    header.m_externalAttributes = source.m_externalAttributes;
    // A zip entry stores its comment length in 16 bits, so a longer comment is cut at 65,535
    // bytes.
    const std::size_t length = std::min(comment.size(), kMaxComment);
    if (length > 0)
        header.m_comment.Assign(comment.data(), static_cast<std::uint32_t>(length));
    return header;
}

// The attributes' high half means something only to a reader that knows which system made
// them; the new entry says the same system as the old one did.
void KeepMadeBy(CZipArchive& target, const CZipFileHeader& source)
{
    CZipFileHeader* added = target.m_centralDir.m_pOpenedEntry;
    // Only the high byte, the system, comes from the source; the low byte stays as the target set
    // it. A source of 0x031E and a new value of 0x0014 give 0x0314.
    if (added != nullptr)
        added->m_versionMadeBy =
            static_cast<std::uint16_t>((source.m_versionMadeBy & 0xFF00) | (added->m_versionMadeBy & 0x00FF));
}

} // namespace

std::string EntryComment(const CZipFileHeader& header)
{
    // An entry without a comment may have no buffer, and a null pointer must not reach the string
    // constructor.
    const std::uint8_t* bytes = header.m_comment.GetBuffer();
    return bytes == nullptr ? std::string() : std::string(bytes, bytes + header.m_comment.GetSize());
}

std::string SalvageComment(const DamagedEntry& figures, std::string_view original)
{
    // Gaps are written but did not come back: they count as lost, never as salvaged.
    const std::uint64_t recovered = figures.salvaged - std::min(figures.gaps, figures.salvaged);
    std::string text = "salvaged, " + std::to_string(recovered) + " of " + std::to_string(figures.size) + " bytes";
    if (figures.deep) {
        text += " (deep recovery: " + std::to_string(figures.afterDamage) + " of them after the damage";
        const std::uint64_t lost = figures.size > recovered ? figures.size - recovered : 0;
        text += "; " + std::to_string(lost) + " bytes lost";
        if (figures.gaps > 0)
            text += ", " + std::to_string(figures.gaps) + " of them written as placeholder bytes";
        text += ")";
    }
    if (!original.empty()) {
        text += "; ";
        text += original;
    }
    return text;
}

std::string AddWithSourceFacts(CZipArchive& target, const CZipFileHeader& source, const std::string& storedName,
                               const std::string& cachePath, const std::string& comment,
                               const ZipProgressCallback& callback)
{
    const keldor::UniqueFd fd(::open(cachePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return std::string("the salvaged data cannot be read back from the cache: ") + std::strerror(errno);
    return AddWithSourceFacts(target, source, storedName, fd.Get(), comment, callback);
}

std::string AddWithSourceFacts(CZipArchive& target, const CZipFileHeader& source, const std::string& storedName,
                               const int fd, const std::string& comment, const ZipProgressCallback& callback)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::string("the salvaged data cannot be read back from the cache: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "the salvaged data in the cache is not a file";

    CZipFileHeader header = FactsOf(source, storedName, comment);
    // A file whose attributes said folder would be taken for one; it is a file here.
    header.m_externalAttributes &= ~CZipFileHeader::kAttrDirectory;
    header.m_method = 8;
    if (!target.OpenNewEntry(header, std::string()))
        return "the repaired Zip File takes no more entries";
    KeepMadeBy(target, source);

    const auto total = static_cast<std::uint64_t>(st.st_size);
    // Deflating a large salvaged file in big pieces takes seconds; a cancel stops that too.
    target.StopNewEntryWhen([&callback, total] { return callback && !callback(total, total, nullptr); });
    std::uint64_t done = 0;
    std::vector<std::uint8_t> chunk(kChunk);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(std::string("the salvaged data cannot be read back from the cache: ") +
                                     std::strerror(errno));
        if (got == 0)
            break;
        target.WriteNewEntryData(chunk.data(), static_cast<std::uint32_t>(got));
        done += static_cast<std::uint64_t>(got);
        // Stopped, the entry is left open and unfinished, for the caller to drop.
        if (callback && !callback(total, done, nullptr))
            return "the add was stopped";
    }
    if (!target.CloseNewEntry())
        return "the entry could not be finished in the repaired Zip File";
    return {};
}

bool AddFolderWithSourceFacts(CZipArchive& target, const CZipFileHeader& source, const std::string& storedName)
{
    CZipFileHeader header = FactsOf(source, storedName, EntryComment(source));
    // Known as a folder by its attributes too, so that it is stored without data.
    header.m_externalAttributes |= CZipFileHeader::kAttrDirectory;
    // Method 0 means stored, which suits an entry that has no data to compress.
    header.m_method = 0;
    if (!target.OpenNewEntry(header, std::string()))
        return false;
    KeepMadeBy(target, source);
    return target.CloseNewEntry();
}
