#include "app/DirectoryChain.h"

#include <cstring>
#include <sys/stat.h>

bool CreateDirectoryChain(const char* path, mode_t mode)
{
    if (path == nullptr || *path == '\0')
        return false;
    const std::string full(path);
    // Every prefix that ends before a '/' (except the leading one), then the whole path; a
    // trailing '/' makes the last step name the folder created just before.
    for (std::size_t slash = full.find('/', 1);; slash = full.find('/', slash + 1)) {
        const std::string prefix = full.substr(0, slash);
        struct stat st {};
        if (lstat(prefix.c_str(), &st) != 0)
            mkdir(prefix.c_str(), mode);
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
