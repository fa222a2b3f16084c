/*
 * Loads a file into a string after checking its type and size on the open descriptor, so that the
 * checks and the reads concern the same file.
 */
#include "platform/SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldor {

std::optional<std::string> ReadSmallFile(const std::string& path, off_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> result;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // A file that shrank after fstat ends the loop early; the zero bytes that were never
        // filled are cut off here.
        text.resize(done);
        result = std::move(text);
    }
    close(fd);
    return result;
}

} // namespace keldor
