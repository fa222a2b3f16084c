#pragma once
// Building self-extractors for tests: archives written with minizip's zip layer (an
// independent writer), trailers byte by byte, scratch folders that clean up after themselves.

#include <cstdint>
#include <string>
#include <vector>

namespace sfxtest {

struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    bool folder = false;
    const char* password = nullptr;
    std::uint32_t unixMode = 0; // nonzero: made on Unix, this mode in the attributes' high half
    std::string extra{};        // extra blocks, in both headers
};

// Writes an archive with these entries, in order; returns its bytes.
std::string BuildZip(const std::string& scratchFile, const std::vector<ZipItem>& items);

// Trailer bytes and the 4-byte offset, as Keldor appends them after the archive. kind 0
// writes the destination; the lengths are written as given (tests lie about them).
std::string TrailerBytes(unsigned char kind, const std::string& destination, const std::string& openName);
std::string LengthPrefixed(std::uint32_t length, const std::string& text);
std::string U32(std::uint32_t value);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
bool Exists(const std::string& path);

// A fresh folder below $TMPDIR, removed with everything in it when the object goes.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace sfxtest
