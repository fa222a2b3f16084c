#include "operations/DamagedEntryFile.h"

#include "engine/zip/EntryTimes.h"
#include "operations/PlainSalvageUndo.h"

#include "app/Settings.h"
#include "engine/zip/ZipArchive.h"
#include "platform/SafeCreate.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of size bytes at offset; false on failure (errno set).
bool WriteAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Whether deep recovery kept less of the entry than the plain salvage: it picked nothing up
// after its first damaged spot (a stated size that cut the data short, a spot found before the
// one plain inflate met, the search's work used up) and wrote gaps over bytes the plain
// extraction had decoded there. The bytes before that spot are the same in both.
bool KeepsLessThanPlain(const DeepRecoveryResult& deep, const PlainSalvageUndo& undo)
{
    return deep.afterDamage == 0 && undo.FirstDifference().has_value();
}

} // namespace

std::optional<DeepRecoveryOptions> DeepRecoveryFromSettings()
{
    if (!theSettings.m_bDeepRecovery)
        return std::nullopt;
    DeepRecoveryOptions options;
    options.placeholder = static_cast<std::uint8_t>(theSettings.m_nPlaceholder & 0xFF);
    return options;
}

DamagedFileOutcome FinishDamagedFile(const CZipArchive& zip, const CZipFileHeader& header, const String& name,
                                     const std::string& folder, const std::string& relative,
                                     const std::optional<DeepRecoveryOptions>& deep)
{
    const auto slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string file = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const keldor::BelowResult dir = keldor::OpenFolderBelow(folder, parent);
    keldor::UniqueFd fd;
    if (dir.fd.Valid())
        fd = keldor::UniqueFd(::openat(dir.fd.Get(), file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        DamagedFileOutcome outcome;
        outcome.figures.name = name;
        outcome.figures.size = header.m_uncompressedSize;
        return outcome;
    }
    return FinishDamagedData(zip, header, name, fd.Get(), deep);
}

DamagedFileOutcome FinishDamagedData(const CZipArchive& zip, const CZipFileHeader& header, const String& name,
                                     const int fd, const std::optional<DeepRecoveryOptions>& deep)
{
    DamagedFileOutcome outcome;
    outcome.figures.name = name;
    outcome.figures.size = header.m_uncompressedSize;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return outcome;
    const auto plainSize = static_cast<std::uint64_t>(st.st_size);

    if (deep && DeepRecoveryRefusal(zip, header).empty()) {
        // The decoding starts with the same bytes the plain extraction wrote before the
        // damage, so it is written over them in place.
        std::uint64_t at = 0;
        int writeError = 0;
        PlainSalvageUndo undo(fd, plainSize);
        const DeepRecoveryResult result = RecoverDeflatedEntry(
            zip, header,
            [&](const std::uint8_t* data, std::size_t size) {
                undo.Before(at, data, size);
                if (!WriteAt(fd, at, data, size)) {
                    writeError = errno;
                    return false;
                }
                at += size;
                return true;
            },
            *deep);
        if (writeError != 0) {
            outcome.writeFailure = std::string("the recovered data could not be written: ") + std::strerror(writeError);
            return outcome;
        }
        if (result.cancelled) {
            outcome.cancelled = true;
            return outcome;
        }
        if (result.ran && KeepsLessThanPlain(result, undo)) {
            // Deep recovery never keeps less than the plain salvage: that comes back instead.
            if (!undo.Restore()) {
                outcome.writeFailure = std::string("the salvaged data could not be written back: ") +
                                       std::strerror(errno != 0 ? errno : EIO);
                return outcome;
            }
        } else if (result.ran) {
            // Past the damage, plain inflate writes what it misread there, often far more than
            // deep recovery keeps; none of it may stay behind the recovered data.
            if (result.written != plainSize && ::ftruncate(fd, static_cast<off_t>(result.written)) != 0) {
                outcome.writeFailure = std::string("the recovered data could not be written: ") + std::strerror(errno);
                return outcome;
            }
            outcome.figures.deep = true;
            outcome.figures.afterDamage = result.afterDamage;
            outcome.figures.gaps = result.gaps;
            outcome.figures.budgetCut = result.budgetCut;
        }
    }

    if (::fstat(fd, &st) == 0)
        outcome.figures.salvaged = static_cast<std::uint64_t>(st.st_size);
    // A salvaged file is dated like the entry, as an intact one is.
    try {
        timespec times[2] = {};
        times[0].tv_nsec = UTIME_NOW;
        times[1] = keldor::EntryModTime(header);
        ::futimens(fd, times);
    } catch (const std::invalid_argument&) {
    }
    return outcome;
}
