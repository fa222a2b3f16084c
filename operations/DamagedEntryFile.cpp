#include "operations/DamagedEntryFile.h"

#include "engine/zip/EntryTimes.h"
#include "operations/PlainSalvageUndo.h"

#include "app/Settings.h"
#include "engine/zip/ZipArchive.h"
#include "platform/SafeCreate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Whether deep recovery kept less of the entry than the plain salvage: it picked nothing up
// after its first damaged spot (a stated size that cut the data short, a spot found before the
// one plain inflate met, the search's work used up) and wrote gaps over bytes the plain
// extraction had decoded there. The bytes before that spot are the same in both.
bool KeepsLessThanPlain(const DeepRecoveryResult& deep, const PlainSalvageUndo& undo)
{
    return deep.afterDamage == 0 && undo.FirstDifference().has_value();
}

// A recovery made ahead, given to the sink as the recovery would have given it (and the bar
// moved on the same way); readError is set when its file cannot be read back.
DeepRecoveryResult Replay(const DeepRecovered& ready, const keldor::recovery::InflateSink& sink,
                          const DeepRecoveryOptions& options, std::uint64_t total, int& readError)
{
    DeepRecoveryResult result = ready.result;
    std::vector<std::uint8_t> chunk(1u << 16);
    for (std::uint64_t done = 0; done < ready.result.written;) {
        if (options.shouldStop && options.shouldStop()) {
            result.cancelled = true;
            return result;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), ready.result.written - done));
        const ssize_t got = ::pread(ready.data.Get(), chunk.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            readError = got < 0 ? errno : EIO;
            return result;
        }
        if (!sink(chunk.data(), static_cast<std::size_t>(got)))
            return result;
        done += static_cast<std::uint64_t>(got);
        if (options.progress && total != 0)
            options.progress(total, std::min(done, total));
    }
    return result;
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
                                     const int fd, const std::optional<DeepRecoveryOptions>& deep,
                                     std::optional<DeepRecovered> ready)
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
        const keldor::recovery::InflateSink sink = [&](const std::uint8_t* data, std::size_t size) {
            undo.Before(at, data, size);
            if (!WriteExactlyAt(fd, at, data, size)) {
                writeError = errno;
                return false;
            }
            at += size;
            return true;
        };
        int readError = 0;
        const DeepRecoveryResult result = ready ? Replay(*ready, sink, *deep, header.m_uncompressedSize, readError)
                                                : RecoverDeflatedEntry(zip, header, sink, *deep);
        if (readError != 0) {
            outcome.writeFailure = std::string("the recovered data could not be read back: ") + std::strerror(readError);
            return outcome;
        }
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
            // A search cut short by its budget is still said, with nothing come back.
            outcome.figures.deep = result.budgetCut;
            outcome.figures.budgetCut = result.budgetCut;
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
