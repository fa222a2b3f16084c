/*
 * Translates between st_mode values and archive attribute bits, and reads and writes file times.
 * The attribute setters stat the file first, let ModeFor derive the wanted permissions and change
 * the mode when it differs. Failures of the system calls come back as false or nullopt, with errno
 * as the call left it.
 */
#include "platform/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace keldor {

std::uint32_t FileAttributesOfMode(std::uint32_t mode)
{
    // Whatever is not a folder counts as a plain file, and the owner's write bit alone decides
    // read-only: mode 0100644 gives 0x20, 0100444 gives 0x21.
    std::uint32_t attributes = S_ISDIR(mode) ? kAttributeDirectory : kAttributeArchive;
    if ((mode & S_IWUSR) == 0)
        attributes |= kAttributeReadOnly;
    return attributes;
}

std::optional<std::uint32_t> GetFileAttributes(const char* path)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0)
        return std::nullopt;
    return FileAttributesOfMode(st.st_mode);
}

namespace {

// The mode the read-only bit asks for, from the file's present mode.
mode_t ModeFor(mode_t present, std::uint32_t attributes)
{
    // The mask drops the file type but keeps the set-id and sticky bits. Setting read-only turns
    // 0664 into 0444; clearing it then gives 0644, since the group's bit is not remembered.
    mode_t mode = present & 07777;
    if ((attributes & kAttributeReadOnly) != 0)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    return mode;
}

} // namespace

bool SetFileAttributes(const char* path, std::uint32_t attributes)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0)
        return false;
    const mode_t mode = ModeFor(st.st_mode, attributes);
    // A mode that already fits succeeds without chmod, which fails for an ordinary user who does
    // not own the file.
    if (mode == (st.st_mode & 07777))
        return true;
    return chmod(path, mode) == 0;
}

bool SetFileAttributesOf(int fd, std::uint32_t attributes)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    const mode_t mode = ModeFor(st.st_mode, attributes);
    if (mode == (st.st_mode & 07777))
        return true;
    return fchmod(fd, mode) == 0;
}

std::optional<FileTimes> GetFileTimes(const char* path)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0)
        return std::nullopt;
    return FileTimes{st.st_atim, st.st_mtim};
}

bool SetFileTimes(const char* path, const FileTimes& times, bool followLinks)
{
    if (path == nullptr)
        return false;
    const timespec both[2] = {times.accessed, times.modified};
    return utimensat(AT_FDCWD, path, both, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileTimesOf(int fd, const FileTimes& times)
{
    const timespec both[2] = {times.accessed, times.modified};
    return futimens(fd, both) == 0;
}

bool SetFileModifiedTime(const char* path, std::time_t when)
{
    FileTimes times;
    times.accessed.tv_sec = when;
    times.modified.tv_sec = when;
    return SetFileTimes(path, times);
}

} // namespace keldor
