#pragma once
// Builds small ZIP files byte by byte for engine tests, through the engine's own
// little-endian record writer. Each entry is stored (method 0) unless told otherwise; the
// caller can write a data descriptor, leave out the directory or the end record, and add
// raw bytes anywhere to show one rule at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace keldor::test {

struct FixtureEntry {
    std::string name;
    std::string data;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t attributes = 0x20;
    bool descriptor = false;    // flag bit 3: zeros in the local header, sizes after the data
    bool descriptorSig = true;  // the descriptor starts with 0x08074b50
    std::uint16_t diskStart = 0;
    // The local header reads 0xFFFFFFFF for both sizes and carries a ZIP64 block with them
    // (zeros under a descriptor, which then has 64-bit sizes).
    bool zip64 = false;
    // Central fields that read saturated, their values in a ZIP64 block (Zip64Field bits).
    std::uint8_t centralZip64 = 0;
    // A ZIP64 block (local and central) that states this size instead of the real one.
    std::int64_t zip64Size = -1;
    std::uint16_t madeBy = 20; // version made by; (3 << 8) | 20 for Unix, whose mode rides in attributes' high half
    std::uint16_t dosTime = 0x6000; // 12:00:00
    std::uint16_t dosDate = 0x5A21; // 2025-01-01
    std::string extra{};            // more extra blocks, the same in both headers
    // For data already compressed (another method): what it decodes to, whose CRC and size
    // the headers state. Empty: data is what the entry holds.
    std::optional<std::string> plain{};
};

enum Zip64Field : std::uint8_t {
    kZ64Uncompressed = 1,
    kZ64Compressed = 2,
    kZ64Offset = 4,
    kZ64Disk = 8,
};

// What WriteZip64End writes: which classic end-record fields read saturated, and values
// that lie.
struct Zip64EndOptions {
    bool saturateCount = true;
    bool saturateSize = true;
    bool saturateOffset = true;
    std::int64_t entries = -1;        // the ZIP64 record's count, if not the real one
    std::int64_t dirOffset = -1;      // the ZIP64 record's directory offset, if not the real one
    std::int64_t locatorOffset = -1;  // where the locator says the record is, if not there
    bool record = true;               // false: the locator points at nothing
};

class ZipBuilder {
public:
    // Appends a local header, data and (optionally) descriptor; returns the header offset.
    std::size_t AddEntry(const FixtureEntry& e);
    // A directory record for e pointing at offset, without writing any local data: with an
    // offset already used, two entries share their bytes.
    void AddListing(const FixtureEntry& e, std::size_t offset);
    void Raw(const std::string& bytes);
    void Raw(const std::vector<std::uint8_t>& bytes);
    // Writes every central header so far; returns the directory offset.
    std::size_t WriteDirectory();
    // End record describing the directory just written (offsets relative to base).
    void WriteEnd(const std::string& comment = {}, std::uint16_t thisDisk = 0,
                  std::uint16_t diskWithDir = 0);
    // ZIP64 end record, locator and classic end record for the directory just written.
    void WriteZip64End(const Zip64EndOptions& options = {});
    // Directory + end record.
    std::vector<std::uint8_t> Finish(const std::string& comment = {});

    std::vector<std::uint8_t>& Bytes() { return m_out; }
    // Offsets recorded in headers are relative to this position (bytes in front of it are
    // a stub the archive does not count).
    void SetBase(std::size_t base) { m_base = base; }

private:
    struct Central {
        FixtureEntry e;
        std::uint32_t crc;
        std::uint32_t size;
        std::size_t offset;
        std::uint32_t plainSize;
    };
    std::vector<std::uint8_t> m_out;
    std::vector<Central> m_central;
    std::size_t m_dirOffset = 0;
    std::size_t m_dirSize = 0;
    std::size_t m_base = 0;
};

std::uint32_t Crc(const std::string& data);
std::string Str(const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Runs a shell command, returns its standard output; the exit status goes to status.
std::string RunCommand(const std::string& command, int* status = nullptr);
std::string ShellQuote(const std::string& s);

} // namespace keldor::test
