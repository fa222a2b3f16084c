#include "cli/ScanWalk.h"

#include "app/VisibleText.h"
#include "cli/Session.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::string Join(const std::string& folder, const char* name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

// "a/b/" and "a/b" are one folder; the paths shown are built on the latter.
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

class Walker {
public:
    explicit Walker(ScanTree& tree) : m_tree(tree) {}

    void Root(const std::string& argument)
    {
        const std::string root = WithoutTrailingSlashes(argument);
        struct stat info {};
        // A link given as an argument is what the user asked for: it is followed.
        if (::stat(root.c_str(), &info) != 0) {
            PrintError("scan: " + VisibleName(root) + ": " + std::strerror(errno));
            m_tree.failed = true;
            return;
        }
        if (S_ISREG(info.st_mode)) {
            m_tree.files.push_back(root);
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            PrintError("scan: " + VisibleName(root) + ": neither a folder nor a file");
            m_tree.failed = true;
            return;
        }
        if (!m_seen.insert({info.st_dev, info.st_ino}).second)
            return;
        if (!Folder(root, info.st_dev))
            m_tree.failed = true;
    }

private:
    // Folders are walked depth first with a stack of their own: no depth of nesting can run
    // out of call stack. False when the folder itself cannot be read.
    bool Folder(const std::string& start, dev_t device)
    {
        std::vector<std::string> pending{start};
        bool startRead = true;
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr) {
                PrintError("scan: cannot read the folder " + VisibleName(folder) + ": " + std::strerror(errno) +
                           "; skipped");
                if (folder == start)
                    startRead = false;
                else
                    ++m_tree.unreadableFolders;
                continue;
            }
            ++m_tree.folders;
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                const std::string path = Join(folder, entry->d_name);
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0)
                    continue; // gone since the folder was read
                if (S_ISREG(info.st_mode)) {
                    m_tree.files.push_back(path);
                } else if (S_ISDIR(info.st_mode)) {
                    if (info.st_dev != device) {
                        PrintError("scan: " + VisibleName(path) + ": another file system, not entered");
                        continue;
                    }
                    if (m_seen.insert({info.st_dev, info.st_ino}).second)
                        pending.push_back(path);
                }
                // Links, devices, pipes and sockets are never opened.
            }
            ::closedir(dir);
        }
        return startRead;
    }

    ScanTree& m_tree;
    std::set<FolderId> m_seen;
};

} // namespace

ScanTree WalkFolders(const std::vector<std::string>& roots)
{
    ScanTree tree;
    Walker walker(tree);
    for (const auto& root : roots)
        walker.Root(root);
    std::sort(tree.files.begin(), tree.files.end());
    // A file given twice, or below two of the folders given, is checked once.
    tree.files.erase(std::unique(tree.files.begin(), tree.files.end()), tree.files.end());
    return tree;
}
