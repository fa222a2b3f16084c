/*
 * Builds the raw material for the self-extractor tests: ZIP archives, trailer bytes and scratch
 * folders. BuildZip writes through minizip to a file and hands back its bytes, which tests join
 * with a stub and a trailer. Setup failures in BuildZip, WriteFile and Scratch are thrown as
 * runtime_error.
 */
#include "SfxFixtures.h"

#include <minizip/zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace sfxtest {

std::string BuildZip(const std::string& scratchFile, const std::vector<ZipItem>& items)
{
    zipFile zf = zipOpen64(scratchFile.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr)
        throw std::runtime_error("cannot create " + scratchFile);
    for (const ZipItem& item : items) {
        zip_fileinfo info {};
        // The low byte holds the DOS attributes, 0x10 for a folder and 0x20 for a file, and the
        // high half the Unix mode. A link of mode 0120777 gives 0xA1FF0020.
        info.external_fa = (item.folder ? 0x10 : 0x20) | (static_cast<uLong>(item.unixMode) << 16);
        // ZIP password encryption takes the CRC into its header, which precedes the data, so it is
        // computed before the entry is opened.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                static_cast<uInt>(item.data.size()));
        const int method = item.deflate && !item.folder ? Z_DEFLATED : 0;
        const auto extraSize = static_cast<uInt>(item.extra.size());
        const int rc = zipOpenNewFileInZip4_64(zf, item.name.c_str(), &info, item.extra.data(), extraSize,
                                               item.extra.data(), extraSize, nullptr, method, method != 0 ? 9 : 0, 0,
                                               -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, item.password, crc,
                                               item.unixMode != 0 ? (3u << 8) | 20u : 0u, 0, 0);
        if (rc != ZIP_OK)
            throw std::runtime_error("cannot add " + item.name);
        if (!item.data.empty())
            zipWriteInFileInZip(zf, item.data.data(), static_cast<unsigned>(item.data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    return ReadFile(scratchFile);
}

std::string U32(std::uint32_t value)
{
    std::string out(4, '\0');
    // Lowest byte first whatever the host's byte order: 5004 is 0x138C and becomes 8C 13 00 00.
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string LengthPrefixed(std::uint32_t length, const std::string& text)
{
    return U32(length) + text;
}

std::string TrailerBytes(unsigned char kind, const std::string& destination, const std::string& openName)
{
    std::string out(1, static_cast<char>(kind));
    if (kind == 0)
        out += LengthPrefixed(static_cast<std::uint32_t>(destination.size()), destination);
    out += LengthPrefixed(static_cast<std::uint32_t>(openName.size()), openName);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A path that cannot be opened reads the same as an empty file.
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    // Sets the exact mode, which the umask would otherwise narrow at creation.
    chmod(path.c_str(), mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // A dangling link counts as existing, since lstat does not follow it.
    return lstat(path.c_str(), &st) == 0;
}

Scratch::Scratch()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/spindrel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the string must be modifiable.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

Scratch::~Scratch()
{
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace sfxtest
