#pragma once
// An archive as a writer that knows no ZIP64 leaves an entry past 4 GiB: one entry
// "big.bin" whose local and central headers state its sizes in their low 32 bits. The big
// entry is zeros but for a line at its start and one at its end, so a copy cut short or padded
// differs from it. Deflated at level 1 it takes a few MB and seconds to make, and a small
// entry "after.txt" follows it, with no ZIP64 record anywhere. Stored, its zeros are a hole in
// a sparse file, and it is the only entry: the directory behind it lies past 4 GiB, so a
// ZIP64 end record says where (the entry's own headers still have none).

#include <cstdint>
#include <string>

namespace keldor::test {

struct WrappedArchive {
    std::uint64_t size = 0; // of big.bin
    std::uint32_t crc = 0;  // of big.bin
    std::uint64_t compressed = 0;
};

// Writes the archive to path; method 8 (deflated) or 0 (stored).
WrappedArchive WriteWrappedArchive(const std::string& path, std::uint64_t size, std::uint16_t method);

inline constexpr const char* kWrappedAfterText = "a small file after the big one\n";

} // namespace keldor::test
