/*
 * Before compares each coming write with the file's present bytes and keeps those that differ;
 * Restore writes them back and cuts off the rest. Before must therefore run ahead of its write.
 */
#include "operations/PlainSalvageUndo.h"

#include "engine/zip/ZipBigFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/types.h>
#include <unistd.h>


void PlainSalvageUndo::Before(std::uint64_t at, const std::uint8_t* data, std::size_t size)
{
    if (at >= m_plainSize || size == 0)
        return;
    // With m_plainSize 100, at 90 and size 20, over is 10; bytes past the end need only
    // truncating.
    const auto over = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_plainSize - at));
    Piece piece{at, std::vector<std::uint8_t>(over)};
    if (!ReadExactlyAt(m_fd, at, piece.bytes.data(), over)) {
        m_complete = false;
        m_firstDifference = std::min(m_firstDifference.value_or(at), at);
        return;
    }
    const auto differs = std::mismatch(piece.bytes.begin(), piece.bytes.end(), data);
    if (differs.first == piece.bytes.end())
        return;
    const std::uint64_t first = at + static_cast<std::uint64_t>(differs.first - piece.bytes.begin());
    m_firstDifference = std::min(m_firstDifference.value_or(first), first);
    // Checked after m_firstDifference is updated, so that offset stays right even once pieces are
    // no longer kept.
    if (!m_complete || m_kept + over > kMostKept) {
        m_complete = false;
        return;
    }
    m_kept += over;
    m_pieces.push_back(std::move(piece));
}

bool PlainSalvageUndo::Restore() const
{
    if (!m_complete)
        return false;
    for (const Piece& piece : m_pieces)
        if (!WriteExactlyAt(m_fd, piece.at, piece.bytes.data(), piece.bytes.size()))
            return false;
    return ::ftruncate(m_fd, static_cast<off_t>(m_plainSize)) == 0;
}
