// A damaged deflated entry's good front, kept as it is stored. A repair used to extract what
// decoded before the damage and deflate all of it again at level 9, which for a large entry
// took far longer than the rest of the repair. The whole blocks in front of the damage are
// valid deflate as they stand; only what follows the last of them is deflated anew.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/ZipException.h"
#include "engine/parallel/WholeBufferCodec.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t kOutChunk = 1u << 16;

} // namespace

std::optional<CZipArchive::SalvagedPrefix> CZipArchive::DecodeSalvagedPrefix(std::uint32_t index,
                                                                            ZipProgressCallback callback)
{
    if (IsClosed() || m_iFileOpened != 0 || m_storage.GetSpanMode() != 0 ||
        index >= m_centralDir.m_headers.size())
        return std::nullopt;
    {
        const CZipFileHeader& h = *m_centralDir.m_headers[index];
        if (h.m_method != 8 || h.IsEncrypted() || h.IsDirectory() || h.m_uncompressedSize == 0 ||
            h.m_compressedSize == 0)
            return std::nullopt;
    }
    if (!OpenEntry(index))
        return std::nullopt;
    // However this ends, the entry is closed again and its inflate state let go.
    struct Close {
        CZipArchive& zip;
        ~Close() { zip.AbortEntry(); }
    } close{*this};

    const CZipFileHeader& h = *m_centralDir.m_pOpenedEntry;
    CZipBigFile& file = *m_storage.m_pFile;
    SalvagedPrefix prefix;
    prefix.dataAt = file.GetPosition();
    const std::uint64_t length = file.GetLength();
    if (prefix.dataAt > length || length - prefix.dataAt < h.m_compressedSize)
        return std::nullopt;

    // As ReadEntryData reads: the stored bytes in buffer-sized pieces, the output cut at the
    // size the entry states, and everything decoded before an error kept.
    z_stream& s = m_info.m_stream;
    std::vector<std::uint8_t> out(kOutChunk);
    std::uint64_t left = h.m_uncompressedSize;
    std::uint8_t* in = m_info.m_buffer.GetBuffer();
    bool going = true;
    // The last byte of the piece read before this one: a block may end within it even when
    // inflate returns only after the next piece was read.
    std::uint8_t lastOfBefore = 0;
    while (going && left > 0) {
        if (s.avail_in == 0) {
            if (m_info.m_uComprLeft == 0)
                break;
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(m_info.m_uComprLeft, m_info.m_iBufferSize));
            if (s.next_in != nullptr && s.next_in != in)
                lastOfBefore = s.next_in[-1];
            const std::uint32_t got = file.Read(in, want);
            if (got != want)
                return std::nullopt; // the file changed under us
            m_info.m_uComprLeft -= got;
            s.next_in = in;
            s.avail_in = got;
        }
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(std::min<std::uint64_t>(left, out.size()));
        const uLong before = s.total_out;
        // Z_BLOCK returns at every block end, where the stream may be cut.
        const int result = inflate(&s, Z_BLOCK);
        const auto got = static_cast<std::size_t>(s.total_out - before);
        prefix.crc = keldor::Crc32(prefix.crc, out.data(), got);
        prefix.size += got;
        left -= got;
        prefix.cut.Output(out.data(), got);
        // At a block end inflate has only the bits of the last byte it took left over.
        const bool blockEnd = (s.data_type & 128) != 0 && (s.data_type & 63) < 8 && s.total_in > 0;
        // Called again at a block end whose code it had already read, inflate may have made
        // no progress: that is no error, and the next call goes on into the next block.
        const bool stalled = result == Z_BUF_ERROR && blockEnd && (s.avail_in > 0 || m_info.m_uComprLeft > 0);
        if (result != Z_OK && !stalled) {
            prefix.ended = result == Z_STREAM_END;
            going = false;
        } else if (blockEnd && (s.data_type & 64) == 0) {
            // Not the last block: the stream may be cut here.
            const std::uint64_t bits = std::uint64_t{s.total_in} * 8 - static_cast<unsigned>(s.data_type & 7);
            prefix.cut.BlockEnded(bits, s.next_in != in ? s.next_in[-1] : lastOfBefore);
        }
        if (prefix.cut.Tail().size() > kMaxSalvageTail)
            return std::nullopt;
        if (callback && !callback(h.m_uncompressedSize, prefix.size, nullptr))
            return std::nullopt;
    }
    return prefix;
}

bool CZipArchive::AddSalvagedPrefix(CZipArchive& source, std::uint32_t index, const SalvagedPrefix& prefix,
                                    const std::string& storedName, const std::string& comment,
                                    ZipProgressCallback callback)
{
    if (IsClosed() || m_iFileOpened != 0 || m_storage.GetSpanMode() != 0 || m_compressionLevel == 0 ||
        m_centralDir.GetCount() >= CZipCentralDir::kMaxEntries || storedName.empty())
        return false;
    if (&source == this || source.IsClosed() || source.m_iFileOpened != 0 ||
        index >= source.m_centralDir.m_headers.size() || prefix.cut.Bits() == 0)
        return false;
    const CZipFileHeader& from = *source.m_centralDir.m_headers[index];
    const std::uint64_t keptBytes = prefix.cut.Bits() / 8;
    if (keptBytes > from.m_compressedSize)
        return false;

    const std::vector<std::uint8_t> joint = keldor::recovery::CutAfterBlocks(prefix.cut.Bits(), prefix.cut.LastByte());
    std::vector<std::uint8_t> deflated;
    if (prefix.restLevel != m_compressionLevel)
        deflated = keldor::recovery::DeflateAfterWindow(prefix.cut.Window(), prefix.cut.Tail(), m_compressionLevel);
    const std::vector<std::uint8_t>& rest = prefix.restLevel == m_compressionLevel ? prefix.rest : deflated;

    CZipFileHeader facts = from;
    facts.m_extraField.Free(); // the new header carries none of the old fields
    facts.m_method = 8;
    facts.m_flags = CZipFileHeader::DeflateOptionFlags(m_compressionLevel);
    facts.m_crc32 = prefix.crc;
    facts.m_uncompressedSize = prefix.size;
    facts.m_compressedSize = keptBytes + joint.size() + rest.size();
    const bool written = WriteCopiedEntry(facts, storedName, comment, [&](std::uint64_t start) {
        if (!CopyStoredBytes(source, prefix.dataAt, keptBytes, start, facts.m_compressedSize, 0, callback))
            return false;
        m_storage.Write(joint.data(), static_cast<std::uint32_t>(joint.size()), false);
        for (std::size_t at = 0; at < rest.size();) {
            const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(rest.size() - at, 1u << 20));
            m_storage.Write(rest.data() + at, step, false);
            at += step;
        }
        return true;
    });
    if (!written)
        return false;
    if (callback)
        callback(facts.m_compressedSize, facts.m_compressedSize, nullptr);
    return true;
}
