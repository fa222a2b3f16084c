#pragma once
// Helpers for the reading tests: raw deflate data, sample contents, and a folder tree read
// back as a map so that two extractions can be compared as a whole.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keldor::test {

// One entry exactly as it should appear on disk: data holds the stored bytes (compressed,
// encrypted or not), and every header field can be set to something the data does not
// bear out.
struct RawEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t attributes = 0x20;
    std::uint16_t dosTime = 0x6000; // 12:00:00
    std::uint16_t dosDate = 0x5A21; // 2025-01-01
    bool descriptor = false;        // sizes 0 in the local header, a signed descriptor after the data
};

RawEntry StoredEntry(const std::string& name, const std::string& content);
RawEntry DeflatedEntry(const std::string& name, const std::string& content);
// Local headers and data; then the directory and end record unless withDirectory is false.
std::vector<std::uint8_t> BuildArchive(const std::vector<RawEntry>& entries,
                                       bool withDirectory = true);

// Raw deflate (no zlib header), as ZIP entries store it.
std::string RawDeflate(const std::string& data, int level = 6);
// Text-like, compressible bytes mixed with stretches of noise; the same seed gives the same bytes.
std::string SampleBytes(std::size_t size, std::uint32_t seed);
// Every file and folder under root: relative path -> content ("<dir>" for a folder,
// "<link>" for a symbolic link).
std::map<std::string, std::string> ReadTree(const std::string& root);

} // namespace keldor::test
