#include "operations/RepairCache.h"

#include "app/FileHelpers.h"
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerOnly = 0700;

} // namespace

std::string PrepareCacheFolder(const String& cache)
{
    String parent = cache;
    parent.TrimTrailingBackslashes();
    if (parent.RemoveLastComponent() && parent.IsNotEmpty()) {
        const std::string why = keldor::EnsurePrivateFolder(parent.ToStdString());
        if (!why.empty())
            return why;
    }
    struct stat st {};
    if (::lstat(cache.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(cache.c_str());
    DeleteFolderTree(cache);
    return keldor::EnsurePrivateFolder(cache.ToStdString());
}

CacheRemover::~CacheRemover()
{
    DeleteFolderTree(m_cache);
}

bool IsInsideFolder(const String& path, const String& folder)
{
    std::string parent = path.ToStdString();
    const auto slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : parent.substr(0, slash));
    char resolvedParent[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    if (::realpath(parent.c_str(), resolvedParent) == nullptr ||
        ::realpath(folder.c_str(), resolvedFolder) == nullptr)
        return false;
    const std::string p(resolvedParent);
    const std::string f(resolvedFolder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

std::string CreateEmptyCacheFile(const String& path)
{
    String folder = path;
    if (folder.RemoveLastComponent() && folder.IsNotEmpty())
        CreateDirectoryChain(folder, kOwnerOnly);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string("the empty file cannot be created in the cache: ") + std::strerror(errno);
    ::close(fd);
    return {};
}
