#pragma once
// Keldor's own I/O error: what the file layer throws when the operating system refuses an
// open, read, write, seek or truncate. Callers can tell it apart from CZipException (damage
// in the archive) and from keldor::RebuildError (nothing left to rebuild).

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace keldor {

class FileError : public std::runtime_error {
public:
    FileError(std::string path, int err, const std::string& what)
        : std::runtime_error(what + " \"" + path + "\": " + std::strerror(err)),
          m_path(std::move(path)), m_errno(err)
    {
    }

    const std::string& Path() const { return m_path; }
    int Errno() const { return m_errno; }

private:
    std::string m_path;
    int m_errno;
};

} // namespace keldor
