/*
 * Tests, collects and deletes files and folder trees, resolves link files and picks the temporary
 * folder. Each tree operation opens its top folder once and then works through descriptors:
 * ListFolder reads the entries with their status, and subfolders are opened relative to their
 * parent's descriptor, so the walk does not depend on the path text staying valid. Text paths are
 * built alongside just for the results. The recursive helpers leave the descriptor they are given
 * open; whoever opened it closes it. Link files of the .desktop kind go through a small line
 * parser and a URL decoder, which accepts absolute local paths only.
 */
#include "app/FileHelpers.h"

#include "platform/FileAttributes.h"
#include "platform/PrivateFolder.h"
#include "platform/SystemPaths.h"
#include "platform/SmallFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A .desktop file larger than this is not a link file.
constexpr off_t kMaxDesktopFileSize = 64 * 1024;

// The status is that of the entry itself: for a symbolic link it describes the link, not its
// target.
struct DirEntry {
    std::string name;
    struct stat st;
};

// Lists a folder opened as dirFd without following any link; "." and ".." are skipped.
// The entries are read first and handled afterwards, so deleting while listing is safe.
std::vector<DirEntry> ListFolder(int dirFd)
{
    std::vector<DirEntry> entries;
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over
    // and dirFd stays usable for fstatat and for the caller's openat. The duplicate shares its
    // read position with dirFd, so a second listing through the same descriptor would start at the
    // end; each walk lists a descriptor once.
    const int listFd = dup(dirFd);
    if (listFd < 0)
        return entries;
    DIR* dir = fdopendir(listFd);
    if (dir == nullptr) {
        close(listFd);
        return entries;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry item{name, {}};
        // An entry that vanished since readdir, or whose status cannot be read, is left out.
        if (fstatat(dirFd, name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(item));
    }
    closedir(dir);
    return entries;
}

// Opens a folder for listing; a symbolic link (even to a folder) is refused.
int OpenFolderAt(int dirFd, const char* name)
{
    // O_NOFOLLOW guards the last part of the name only; links earlier in a path given by the
    // caller are still followed.
    return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    // Avoids a doubled separator: "/" and "a" give "/a", and an empty folder gives the bare name.
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Works depth first, because a folder can be removed only once it is empty. One descriptor stays
// open for each level of nesting.
void DeleteFolderContents(int dirFd)
{
    for (const DirEntry& entry : ListFolder(dirFd)) {
        if (S_ISDIR(entry.st.st_mode)) {
            const int subFd = OpenFolderAt(dirFd, entry.name.c_str());
            if (subFd < 0)
                continue;
            DeleteFolderContents(subFd);
            close(subFd);
            // The system refuses to remove a folder that still holds something; this is how a kept
            // file also keeps the folders above it.
            unlinkat(dirFd, entry.name.c_str(), AT_REMOVEDIR);
        } else if (S_ISREG(entry.st.st_mode) && (entry.st.st_mode & S_IWUSR) == 0) {
            // A read-only file is not made writable: it stays, and so do its folders.
            continue;
        } else {
            unlinkat(dirFd, entry.name.c_str(), 0);
        }
    }
}

// The text after the last dot, in lower case: "a.tar.GZ" gives "gz".
String LowerExtension(const std::string& name)
{
    const String text(name);
    String extension = text.Token(".", text.TokenCount("."));
    extension.MakeLower();
    return extension;
}

// Appends to out and never clears it. The paths start with folder exactly as given, so a relative
// folder gives relative paths.
void CollectFilesIn(int dirFd, const std::string& folder, std::vector<String>& out,
                    const std::vector<String>& excluded, bool emptyFolders = false)
{
    for (const DirEntry& entry : ListFolder(dirFd)) {
        const std::string path = JoinPath(folder, entry.name);
        if (S_ISDIR(entry.st.st_mode)) {
            const int subFd = OpenFolderAt(dirFd, entry.name.c_str());
            if (subFd < 0)
                continue;
            // An unchanged size after the recursion means that nothing below was collected,
            // whether the folder was empty or held just skipped items. A nested empty folder adds
            // itself, so for a/b with b empty only a/b is listed, not a.
            const std::size_t before = out.size();
            CollectFilesIn(subFd, path, out, excluded, emptyFolders);
            close(subFd);
            if (emptyFolders && out.size() == before)
                out.emplace_back(path);
            continue;
        }
        if (!S_ISREG(entry.st.st_mode) && !S_ISLNK(entry.st.st_mode))
            continue;
        if (!excluded.empty()) {
            const String extension = LowerExtension(entry.name);
            bool skip = false;
            for (const String& item : excluded) {
                // The entry's extension is already in lower case, so lowering the item too makes
                // the match ignore ASCII case.
                String lowered(item);
                lowered.MakeLower();
                skip = skip || lowered == extension;
            }
            if (skip)
                continue;
        }
        out.emplace_back(path);
    }
}

// The recursion comes before the folder's own path is added, which puts inner folders first: a/b
// is listed before a.
void CollectSubfoldersIn(int dirFd, const std::string& folder, std::vector<String>& out)
{
    for (const DirEntry& entry : ListFolder(dirFd)) {
        if (!S_ISDIR(entry.st.st_mode))
            continue;
        const std::string path = JoinPath(folder, entry.name);
        const int subFd = OpenFolderAt(dirFd, entry.name.c_str());
        if (subFd >= 0) {
            CollectSubfoldersIn(subFd, path, out);
            close(subFd);
        }
        // Reached even when the folder could not be opened; it is then listed without its
        // contents.
        out.emplace_back(path);
    }
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // The carriage return is dropped at the end so that files with CRLF line ends parse alike. For
    // a line of just "\r", last is npos and the length wraps to 0, giving an empty text.
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Undoes the escapes of a desktop-entry string value (\s \n \t \r \\).
std::string UnescapeDesktopValue(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape keeps its backslash, so "\x" stays "\x".
        default: out += '\\'; out += text[i]; break;
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path of a file: URL ("file:///p", "file://localhost/p", "file:/p").
std::optional<std::string> FileUrlPath(const std::string& url)
{
    // The scheme is compared without regard to case, and a text shorter than "file:" is refused
    // before the cut.
    if (url.size() < 5 || !String(url.substr(0, 5).c_str()).EqualsNoCase("file:"))
        return std::nullopt;
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        // The search starts behind the two slashes: in "//localhost/p" it finds position 11, so
        // the host is the nine characters from 2 and the rest becomes "/p".
        const std::size_t slash = rest.find('/', 2);
        if (slash == std::string::npos)
            return std::nullopt;
        const std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && !String(host.c_str()).EqualsNoCase("localhost"))
            return std::nullopt;
        rest = rest.substr(slash);
    }
    // Without a host part the text arrives here uncut; a relative path such as "file:p" is
    // refused.
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both hex digits must be present: "/a%4" is refused.
        if (i + 2 >= rest.size())
            return std::nullopt;
        const int hi = HexDigit(rest[i + 1]);
        const int lo = HexDigit(rest[i + 2]);
        // "%00" is refused because a NUL inside the path would cut it short for every C call.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own step passes the percent sign,
        // the extra 2 its digits.
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

std::optional<std::string> DesktopLinkTarget(const std::string& path)
{
    const std::optional<std::string> text = keldor::ReadSmallFile(path, kMaxDesktopFileSize);
    if (!text)
        return std::nullopt;
    // Becomes true at the [Desktop Entry] header and false again at the next other header, so keys
    // of other groups are ignored. If a key is repeated, its last value counts.
    bool inEntry = false;
    std::string type;
    std::string url;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = Trim(text->substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inEntry || equals == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "Type")
            type = value;
        else if (key == "URL")
            url = UnescapeDesktopValue(value);
    }
    if (type != "Link")
        return std::nullopt;
    // When no URL line was found, url is empty and FileUrlPath refuses it.
    return FileUrlPath(url);
}

bool HasDesktopSuffix(const std::string& path)
{
    static const std::string suffix = ".desktop";
    // The match is case-sensitive, and something must stand before the suffix: ".desktop" alone
    // does not count.
    return path.size() > suffix.size()
        && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool PathExists(const String& path, bool isFolder)
{
    if (path.IsEmpty())
        return false;
    struct stat st {};
    if (!isFolder)
        return lstat(path.c_str(), &st) == 0;

    std::string absolute = path.ToStdString();
    if (absolute.front() != '/') {
        // With a null buffer getcwd allocates the text itself, which is why it is freed below.
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr)
            return false;
        absolute = JoinPath(cwd, absolute);
        std::free(cwd);
    }
    // stat follows links, so a link to a folder passes here, unlike in the tree functions. The
    // X_OK test asks for the right to enter the folder.
    return stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && access(absolute.c_str(), X_OK) == 0;
}

bool ForceDeleteFile(const String& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    // Changing the mode of a link would change its target; a link is deleted as it is.
    if (S_ISREG(st.st_mode))
        keldor::SetFileAttributes(path.c_str(), keldor::kAttributeNormal);
    // The result of the mode change is not looked at; the deletion alone decides the answer.
    return unlink(path.c_str()) == 0;
}

void DeleteFolderTree(const String& folder)
{
    const int fd = OpenFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0)
        return;
    DeleteFolderContents(fd);
    close(fd);
    // Succeeds only if DeleteFolderContents left nothing behind; otherwise the folder stays with
    // what was kept.
    rmdir(folder.c_str());
}

void CollectFiles(const String& folder, std::vector<String>& out, const std::vector<String>& excluded)
{
    const int fd = OpenFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0)
        return;
    CollectFilesIn(fd, folder.ToStdString(), out, excluded);
    close(fd);
}

void CollectFilesAndEmptyFolders(const String& folder, std::vector<String>& out)
{
    const int fd = OpenFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0)
        return;
    const std::size_t before = out.size();
    CollectFilesIn(fd, folder.ToStdString(), out, {}, true);
    close(fd);
    // The recursion lists empty subfolders but not its starting folder, so that one is added here.
    if (out.size() == before)
        out.push_back(folder);
}

void CollectSubfolders(const String& folder, std::vector<String>& out)
{
    const int fd = OpenFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0)
        return;
    CollectSubfoldersIn(fd, folder.ToStdString(), out);
    close(fd);
}

String ResolveShortcut(const String& path)
{
    if (path.IsEmpty())
        return path;
    const std::string text = path.ToStdString();
    struct stat st {};
    if (lstat(text.c_str(), &st) != 0)
        return path;

    if (S_ISLNK(st.st_mode)) {
        // realpath follows a whole chain of links and yields an absolute path; it fails when the
        // final target does not exist.
        if (char* resolved = realpath(text.c_str(), nullptr)) {
            String target(resolved);
            std::free(resolved);
            return target;
        }
        // A dangling link still names its target, relative to the link's folder.
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(text.c_str(), target.data(), target.size());
        // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
        // incomplete and counts as a failure.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<std::size_t>(n));
        // For the link /a/b/l with the target ../c the result is /a/b/../c; the dots are not
        // resolved.
        if (target.front() != '/') {
            const std::size_t slash = text.rfind('/');
            if (slash != std::string::npos)
                target = text.substr(0, slash + 1) + target;
        }
        return String(target);
    }

    if (S_ISREG(st.st_mode) && HasDesktopSuffix(text)) {
        if (const std::optional<std::string> target = DesktopLinkTarget(text))
            return String(*target);
    }
    return path;
}

// A true result does not mean that folder is unchanged: after a fallback, why is non-empty and
// folder names the new place. On failure folder keeps its old value.
bool PrepareTempFolder(String& folder, String& why)
{
    // The returned text is the reason for refusal; empty means the folder is fit.
    const std::string refused = keldor::EnsurePrivateFolder(folder.ToStdString());
    if (refused.empty()) {
        why = String();
        return true;
    }
    why = String(std::string_view("The temporary folder cannot be used: " + refused));
    const std::string fresh = keldor::MakeFreshPrivateFolder(keldor::SystemTempPath(), "Trevanne Keldor-");
    if (fresh.empty() || !keldor::EnsurePrivateFolder(fresh).empty())
        return false;
    folder = String(std::string_view(fresh));
    return true;
}
