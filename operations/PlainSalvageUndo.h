#pragma once
// Deep recovery writes over the plain salvage of a damaged entry in place. Most of what it
// writes is what the plain extraction wrote there already (the bytes before the damage); what
// differs is kept here, so that the plain salvage can be put back when the recovery turns out
// to keep less of the entry than it did.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class PlainSalvageUndo {
public:
    // The plain salvage is the first plainSize bytes of the file open as fd.
    PlainSalvageUndo(int fd, std::uint64_t plainSize) : m_fd(fd), m_plainSize(plainSize) {}

    // Before size bytes of data are written at `at`: keeps what they replace where it differs.
    void Before(std::uint64_t at, const std::uint8_t* data, std::size_t size);

    // The first offset where what was written differs from the plain salvage; nothing when it
    // differs nowhere (so far).
    std::optional<std::uint64_t> FirstDifference() const { return m_firstDifference; }

    // Puts the plain salvage back: every replaced byte, and the file cut to its size. False
    // when that cannot be done (more was replaced than is kept, a read or write failed; errno
    // tells which for the latter).
    bool Restore() const;

private:
    // What is kept of the replaced bytes at most; past it the plain salvage cannot come back.
    static constexpr std::uint64_t kMostKept = 64u << 20;

    struct Piece {
        std::uint64_t at = 0;
        std::vector<std::uint8_t> bytes;
    };

    int m_fd;
    std::uint64_t m_plainSize;
    std::vector<Piece> m_pieces;
    std::uint64_t m_kept = 0;
    bool m_complete = true;
    std::optional<std::uint64_t> m_firstDifference;
};
