#pragma once
// The fuzz targets that read archives open each input like any archive on disk: by path, from
// one in-memory file reused for every input.

#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipArchive.h"
#include "platform/FileError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz {

inline const std::string& ArchivePath()
{
    static const std::string path = [] {
        const int fd = memfd_create("keldor-fuzz", 0);
        if (fd < 0)
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

// Writes the input as the archive's whole content and opens it read-only; false when the
// engine refuses it with one of its own errors.
inline bool OpenInput(CZipArchive& zip, const std::uint8_t* data, std::size_t size)
{
    static const int fd = std::stoi(ArchivePath().substr(std::string("/proc/self/fd/").size()));
    if (ftruncate(fd, 0) != 0)
        std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (w <= 0)
            std::abort();
        done += static_cast<std::size_t>(w);
    }
    try {
        zip.Open(ArchivePath(), CZipArchive::zipOpenReadOnly);
    } catch (const keldor::RebuildError&) {
        return false;
    } catch (const keldor::FileError&) {
        return false;
    }
    return true;
}

} // namespace fuzz
