/*
 * Looks at a file before it is opened as an archive. HoldsZipRecord scans it in blocks for a
 * record signature, ProbeSplitVolume tells from the end record or the first four bytes whether it
 * is one volume of a set and looks for the others beside it, and UndoTextModeTransfer hands it to
 * the text-mode restoration. A file that cannot be opened raises no error here, but gets the
 * answer that leaves the matter to the later open.
 */
#include "operations/ArchiveProbe.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/TextModeTransfer.h"
#include "engine/zip/ZipBigFile.h"
#include "operations/JoinedArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

// In the file these are the bytes 'P', 'K', 7, 8, since LoadU32 reads the lowest byte first.
constexpr std::uint32_t kSpanMarker = 0x08074b50;
constexpr unsigned kMostVolumes = 999;

// A dot followed by a slash belongs to a folder, so "a.d/set" stays whole, while "a.d/set.z01"
// gives "a.d/set".
std::string Stem(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos || path.find('/', dot) != std::string::npos ? path : path.substr(0, dot);
}

bool IsFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// At least two digits: 1 gives .z01, 12 gives .z12 and 100 gives .z100.
std::string Numbered(const std::string& stem, unsigned n)
{
    return stem + (n < 10 ? ".z0" : ".z") + std::to_string(n);
}

} // namespace

bool HoldsZipRecord(const std::string& path, const std::function<bool()>& stop)
{
    CZipBigFile file;
    if (!file.Open(path, CZipBigFile::modeRead))
        return true; // unreadable: the open says why
    return HoldsZipRecord(file, stop);
}

bool HoldsZipRecord(CZipBigFile& file, const std::function<bool()>& stop)
{
    constexpr std::uint32_t kBlock = 1 << 16;
    // Room for one block behind the three bytes carried over from the one before.
    std::vector<std::uint8_t> buffer(kBlock + 3);
    std::size_t carried = 0;
    file.SeekToBegin();
    for (;;) {
        if (stop && stop())
            return true;
        const std::uint32_t got = file.Read(buffer.data() + carried, kBlock);
        const std::size_t have = carried + got;
        // A start is tried only where four bytes fit, and memchr is held to the same range, so
        // buffer[i + 3] is always filled.
        for (std::size_t i = 0; i + 4 <= have; ++i) {
            // Only a 'P' can start a record: the rest of the block is skipped to the next one.
            const void* next = std::memchr(buffer.data() + i, 'P', have - 3 - i);
            if (next == nullptr)
                break;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - buffer.data());
            if (buffer[i] == 'P' && buffer[i + 1] == 'K' &&
                ((buffer[i + 2] == 3 && buffer[i + 3] == 4) || (buffer[i + 2] == 1 && buffer[i + 3] == 2) ||
                 (buffer[i + 2] == 5 && buffer[i + 3] == 6)))
                return true;
        }
        if (got == 0)
            return false;
        // A signature may straddle two reads: its first one to three bytes are kept and completed
        // by the next block. Three bytes cannot hold a whole one, so nothing is found twice. The
        // ranges can overlap after a short read, hence memmove.
        const std::size_t keep = std::min<std::size_t>(3, have);
        std::memmove(buffer.data(), buffer.data() + have - keep, keep);
        carried = keep;
    }
}

std::optional<SplitVolumeFacts> ProbeSplitVolume(const std::string& path)
{
    CZipBigFile file;
    if (!file.Open(path, CZipBigFile::modeRead))
        return std::nullopt;
    const std::string stem = Stem(path);
    SplitVolumeFacts facts;
    std::optional<EndRecordDisks> disks;
    try {
        disks = ReadEndRecordDisks(file);
    } catch (...) {
        return std::nullopt;
    }
    // Disk numbers past what any splitter writes, or a directory said to start after the
    // last volume, are damage rather than a split set.
    if (disks && disks->thisDisk > 0 && disks->thisDisk <= kMostVolumes && disks->directoryDisk <= disks->thisDisk) {
        facts.last = true;
        // Disk numbers count from zero: thisDisk 2 means three volumes, .z01, .z02 and the opened
        // file, which goes last under its own name.
        facts.volumes = disks->thisDisk + 1u;
        for (unsigned n = 1; n < facts.volumes; ++n) {
            const std::string name = Numbered(stem, n);
            (IsFile(name) ? facts.present : facts.missing).push_back(name);
        }
        facts.present.push_back(path);
        return facts;
    }
    std::array<std::uint8_t, 4> head{};
    file.SeekToBegin();
    // An end record that did not pass the test above rules out a first volume too, as does a file
    // shorter than four bytes.
    if (disks || file.Read(head.data(), 4) != 4 || keldor::LoadU32(head, 0) != kSpanMarker)
        return std::nullopt;
    // The first volume does not know how many follow: the numbered files beside it, then
    // the last one.
    facts.present.push_back(path);
    // Stops at the first number without a file; volumes stays 0, as the total is unknown.
    for (unsigned n = 2; n <= kMostVolumes && IsFile(Numbered(stem, n)); ++n)
        facts.present.push_back(Numbered(stem, n));
    if (IsFile(stem + ".zip"))
        facts.present.push_back(stem + ".zip");
    else
        facts.missing.push_back(stem + ".zip");
    return facts;
}

keldor::TextModeRestoration UndoTextModeTransfer(const std::string& path, const std::string& tempFolder,
                                                 const std::function<bool()>& stop)
{
    CZipBigFile file;
    if (!file.Open(path, CZipBigFile::modeRead))
        return {};
    file.SetReadStop(stop);
    try {
        return keldor::RestoreTextModeTransfer(file, tempFolder);
    } catch (const std::exception&) {
        // A read that fails here fails again in the open, which says why.
        return {};
    }
}

// The file has no name in any folder, so it is reached through the descriptor, which must stay
// open until the path has been used.
std::string DescriptorPath(const keldor::UniqueFd& fd)
{
    return "/proc/self/fd/" + std::to_string(fd.Get());
}
