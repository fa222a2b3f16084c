/*
 * Reserves a temporary name next to a target and later puts the finished file over that target. A
 * caller takes the name from CreateFileBeside, writes the content itself, then passes both paths
 * to MoveIntoPlace. No state is kept between the two calls.
 */
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace keldor {

namespace {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    // close may overwrite errno, so the result of fsync is put back for the caller.
    errno = err;
    return ok;
}

} // namespace

std::string CreateFileBeside(const std::string& path)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 gen(seed());
    // Both bounds are inclusive and sizeof counts the terminating NUL, so 63 - 2 gives 61, the
    // index of the last character.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const std::string stem = FolderOf(path) + "/." + NameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem;
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[pick(gen)];
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

bool MoveIntoPlace(const std::string& temp, const std::string& path)
{
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (!SyncPath(temp, O_RDONLY))
        return false;
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return false;
    // A folder that cannot be flushed (some file systems refuse) still holds the rename.
    SyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY);
    return true;
}

} // namespace keldor
