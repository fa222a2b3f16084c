#include "operations/RepairCache.h"

#include "app/FileHelpers.h"
#include "platform/PrivateFolder.h"
#include "platform/SystemPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/file.h>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh cache folder below parent, opened and locked. The lock is waited for: a clear of
// the temporary folder that saw the new folder before it was locked holds it while it
// deletes, and a folder deleted that way is made again.
std::unique_ptr<RepairCache> MakeCacheIn(const std::string& parent, std::string& why)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string path = keldor::MakeFreshPrivateFolder(parent, kRepairCachePrefix);
        if (path.empty()) {
            why = "no folder can be made in \"" + parent + "\": " + std::strerror(errno);
            return nullptr;
        }
        keldor::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX) != 0 || ::fstat(fd.Get(), &st) != 0) {
            why = "\"" + path + "\" cannot be locked: " + std::strerror(errno);
            ::rmdir(path.c_str());
            return nullptr;
        }
        if (st.st_nlink > 0)
            return std::make_unique<RepairCache>(String(std::string_view(path)), std::move(fd));
    }
    why = "the cache folder was deleted as soon as it was made";
    return nullptr;
}

// Deletes a file, a link or a folder tree as clearing the temporary folder always has: a
// read-only file goes too.
void DeleteEntry(const String& path, bool isFolder)
{
    if (!isFolder) {
        ForceDeleteFile(path);
        return;
    }
    std::vector<String> files;
    CollectFiles(path, files, {});
    for (const auto& file : files)
        ForceDeleteFile(file);
    std::vector<String> folders;
    CollectSubfolders(path, folders);
    for (const auto& sub : folders)
        ::rmdir(sub.c_str());
    ::rmdir(path.c_str());
}

// Everything in folder but the caches in use; with cachesOnly, only the caches left behind.
void ClearFolder(const String& folder, bool cachesOnly)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    String base = folder;
    base.TrimTrailingBackslashes();
    for (const auto& [name, isFolder] : entries) {
        const String path(std::string_view(base.ToStdString() + "/" + name));
        if (!isFolder || name.rfind(kRepairCachePrefix, 0) != 0) {
            if (!cachesOnly)
                DeleteEntry(path, isFolder);
            continue;
        }
        // A cache is deleted only when its run is gone, and under its lock, so a run that
        // is just starting in it waits and makes another.
        const keldor::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            DeleteEntry(path, true);
    }
}

} // namespace

std::unique_ptr<RepairCache> RepairCache::Create(const String& tempFolder, std::string& why)
{
    String folder = tempFolder;
    folder.TrimTrailingBackslashes();
    const std::string refused = keldor::EnsurePrivateFolder(folder.ToStdString());
    if (refused.empty()) {
        // What killed runs left (decrypted data among it) goes with the next run.
        ClearFolder(folder, true);
        return MakeCacheIn(folder.ToStdString(), why);
    }
    // The system's temporary folder lets nobody take over a name another user made in it.
    std::string fallbackWhy;
    if (auto cache = MakeCacheIn(keldor::SystemTempPath(), fallbackWhy))
        return cache;
    why = refused + "; " + fallbackWhy;
    return nullptr;
}

RepairCache::~RepairCache()
{
    // Deleted while still locked, so a clear never takes it for one left behind.
    DeleteFolderTree(m_path);
}

bool IsCacheInUse(const String& folder)
{
    const keldor::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.Valid() && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void ClearTemporaryFolder(const String& folder)
{
    ClearFolder(folder, false);
}

namespace {

// The resolved folder path's file would sit in and the resolved folder; false when either
// cannot be resolved.
bool ResolveBoth(const String& path, const String& folder, std::string& p, std::string& f)
{
    std::string parent = path.ToStdString();
    const auto slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : parent.substr(0, slash));
    char resolvedParent[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    if (::realpath(parent.c_str(), resolvedParent) == nullptr ||
        ::realpath(folder.c_str(), resolvedFolder) == nullptr)
        return false;
    p = resolvedParent;
    f = resolvedFolder;
    return true;
}

} // namespace

bool IsInsideFolder(const String& path, const String& folder)
{
    std::string p;
    std::string f;
    if (!ResolveBoth(path, folder, p, f))
        return false;
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

bool IsInsideACache(const String& path, const String& tempFolder)
{
    std::string p;
    std::string f;
    if (!ResolveBoth(path, tempFolder, p, f))
        return false;
    const std::string caches = (f == "/" ? f : f + "/") + kRepairCachePrefix;
    return p.size() > caches.size() && p.compare(0, caches.size(), caches) == 0;
}
