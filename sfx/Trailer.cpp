#include "sfx/Trailer.h"

#include "sfx/DefaultDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace spindrel {

namespace {

// Closes the descriptor on every way out.
class FileCloser {
public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    ~FileCloser()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int m_fd;
};

bool ReadExactly(int fd, void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd, out, size);
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint32_t> ReadU32(int fd)
{
    unsigned char b[4];
    if (!ReadExactly(fd, b, sizeof b))
        return std::nullopt;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
        | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// One length-prefixed text; nullopt when it is cut short or longer than a trailer allows.
std::optional<std::string> ReadText(int fd)
{
    const std::optional<std::uint32_t> length = ReadU32(fd);
    if (!length || *length > kMaxTrailerText)
        return std::nullopt;
    std::string text(*length, '\0');
    if (!ReadExactly(fd, text.data(), text.size()))
        return std::nullopt;
    // The text is kept in a zero-filled buffer: an embedded NUL ends it.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

} // namespace

TrailerOptions ReadTrailer(const std::string& path, const std::string& selfPath)
{
    TrailerOptions options;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return options;
    FileCloser closer(fd);
    options.destination = DefaultDestination(selfPath);

    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 4 || lseek(fd, st.st_size - 4, SEEK_SET) < 0)
        return options;
    const std::optional<std::uint32_t> offset = ReadU32(fd);
    // Positioning must land on a byte before the offset field itself; Linux would let a seek
    // go past the end where the Windows reader failed.
    if (!offset || *offset > kMaxTrailerOffset || static_cast<off_t>(*offset) >= st.st_size - 4
        || lseek(fd, static_cast<off_t>(*offset), SEEK_SET) < 0)
        return options;

    unsigned char kind = 1;
    if (!ReadExactly(fd, &kind, 1))
        return options;
    std::string destination = options.destination;
    if (kind == 0) {
        const std::optional<std::string> path0 = ReadText(fd);
        if (!path0)
            return options;
        destination = *path0;
    }
    const std::optional<std::string> name = ReadText(fd);
    if (!name)
        return options;
    options.destination = destination;
    if (*name != kNoFileName)
        options.openAfter = *name;
    return options;
}

} // namespace spindrel
