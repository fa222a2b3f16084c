// Data that run on past the sizes their entry states. A writer that knows no ZIP64 states a
// size past 4 GiB in its low 32 bits; the data, decoded on to their end without being kept,
// show whether that is what happened (see WrappedSizes.h). The bytes read on are bounded by the
// next record the archive knows of, so no entry takes another's data; the bytes decoded, by
// what the entry's own compressed data can give.

#include "engine/zip/ZipArchive.h"
#include "engine/zip/EntryDecoder.h"

#include "engine/parallel/WholeBufferCodec.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kScratch = std::size_t{1} << 18;

// The size progress is told against while the data run on: the next size a wrap could end at.
std::uint64_t NextCheckpoint(std::uint64_t stated, std::uint64_t decoded)
{
    return stated + (decoded - stated) / keldor::kSizeWrap * keldor::kSizeWrap + keldor::kSizeWrap;
}

} // namespace

std::uint64_t CZipArchive::RoomAfter(std::uint64_t from) const
{
    const std::uint64_t length = m_storage.m_pFile->GetLength();
    std::uint64_t limit = length;
    const std::uint64_t before = m_centralDir.m_uBytesBeforeZip;
    for (const auto& h : m_centralDir.m_headers) {
        // Unsigned, as the reader counts: an entry in front of the archive proper wraps.
        const std::uint64_t at = h->m_localHeaderOffset + before;
        if (at >= from && at < limit)
            limit = at;
    }
    if (!m_centralDir.m_bHeaderDamaged) {
        const std::uint64_t dir = m_centralDir.m_dirOffset + before;
        if (dir >= from && dir < limit)
            limit = dir;
    }
    return from < limit ? limit - from : 0;
}

bool CZipArchive::CompressedMayRunOn(std::uint32_t index) const
{
    const CZipFileHeader& h = *m_centralDir.m_headers[index];
    if (h.m_compressedSize >= keldor::kSizeWrap || h.m_uncompressedSize >= keldor::kSizeWrap || h.IsEncrypted() ||
        m_storage.GetSpanMode() != 0 || (h.m_method != 0 && h.m_method != 8))
        return false;
    return RoomAfter(m_storage.m_pFile->GetPosition() + h.m_compressedSize) >= keldor::kSizeWrap;
}

void CZipArchive::TakeTrueSizes(CZipFileHeader& h, const keldor::WrappedSizes& sizes)
{
    // A list shared with the caller is read only: the thread hands the sizes back in its
    // result (m_lastWrappedSizes) and the caller takes them into its own headers.
    if (m_centralDir.m_headers.IsShared())
        return;
    h.m_compressedSize = sizes.actual.compressed;
    h.m_uncompressedSize = sizes.actual.uncompressed;
}

CZipArchive::RunOn CZipArchive::DecodeRunOn(std::uint32_t index, const ZipProgressCallback& callback)
{
    CZipFileHeader& h = *m_centralDir.m_headers[index];
    const keldor::EntrySizes stated{h.m_compressedSize, h.m_uncompressedSize};
    if (stated.compressed >= keldor::kSizeWrap || stated.uncompressed >= keldor::kSizeWrap || h.IsEncrypted() ||
        m_storage.GetSpanMode() != 0 || (h.m_method != 0 && h.m_method != 8))
        return RunOn::Damaged;
    CZipBigFile& file = *m_storage.m_pFile;
    z_stream& s = m_info.m_stream;
    // Read from the file so far: the stated compressed bytes but those left.
    const std::uint64_t taken = stated.compressed - m_info.m_uComprLeft;
    const std::uint64_t dataEnd = file.GetPosition() - taken + stated.compressed;
    // Compressed data may run on only where a whole wrap of them fits before the next record.
    const std::uint64_t room = RoomAfter(dataEnd);
    std::vector<std::uint8_t> scratch(kScratch);
    std::uint32_t crc = m_info.m_uCrc32;
    std::uint64_t decoded = stated.uncompressed;

    if (h.m_method == 0) {
        // Stored bytes have no end of their own: the CRC is looked at where each wrap ends,
        // and only when the next record lies right behind the last (a data descriptor
        // between), so that damage in front of a long stretch of other bytes reads none of them.
        constexpr std::uint64_t kLongestDescriptor = 24;
        if (m_info.m_uComprLeft != 0 || s.avail_in != 0 || room % keldor::kSizeWrap > kLongestDescriptor)
            return RunOn::Damaged;
        for (std::uint64_t wraps = 1; wraps <= room / keldor::kSizeWrap; ++wraps) {
            for (std::uint64_t left = keldor::kSizeWrap; left > 0;) {
                const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kScratch));
                const std::uint32_t got = file.Read(scratch.data(), want);
                if (got == 0)
                    return RunOn::Damaged;
                crc = keldor::Crc32(crc, scratch.data(), got);
                left -= got;
                decoded += got;
                if (callback && !callback(NextCheckpoint(stated.uncompressed, decoded - 1), decoded, nullptr))
                    return RunOn::Stopped;
            }
            if (auto sizes = keldor::MatchRunOn(stated, h.m_crc32, {decoded, decoded, crc})) {
                TakeTrueSizes(h, *sizes);
                m_info.m_uCrc32 = crc;
                m_lastWrappedSizes = sizes;
                return RunOn::Wrapped;
            }
        }
        return RunOn::Damaged;
    }

    std::uint64_t statedLeft = m_info.m_uComprLeft;
    std::uint64_t beyond = room >= keldor::kSizeWrap ? room : 0;
    std::uint64_t read = taken;
    bool ended = false;
    bool drained = false;
    std::uint8_t* in = m_info.m_buffer.GetBuffer();
    for (;;) {
        if (s.avail_in == 0) {
            std::uint64_t& left = statedLeft > 0 ? statedLeft : beyond;
            const std::uint32_t got =
                left == 0 ? 0
                          : file.Read(in, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, m_info.m_iBufferSize)));
            // The data ran out before the stream ended; the faster inflate may still hold
            // input of its own, which an empty step tells it to finish.
            if (got == 0 && (!m_info.m_decoder || drained))
                break;
            drained = got == 0;
            left -= got;
            read += got;
            s.next_in = in;
            s.avail_in = got;
        }
        int result = Z_OK;
        std::size_t got = 0;
        if (m_info.m_decoder) {
            // A big entry streamed by the faster inflate goes on through it: zlib's state has
            // seen none of the stream.
            const keldor::EntryDecoder::Step step = m_info.m_decoder->Decode({s.next_in, s.avail_in}, scratch);
            s.next_in += step.consumed;
            s.avail_in -= static_cast<uInt>(step.consumed);
            got = step.produced;
            if (got > 0)
                drained = false; // what it held is coming out: ask again
            const bool stuck = step.consumed == 0 && step.produced == 0;
            result = step.status == keldor::EntryDecoder::Status::End                 ? Z_STREAM_END
                     : step.status == keldor::EntryDecoder::Status::NeedMore && !stuck ? Z_OK
                                                                                       : Z_DATA_ERROR;
        } else {
            s.next_out = scratch.data();
            s.avail_out = static_cast<uInt>(scratch.size());
            result = inflate(&s, Z_NO_FLUSH);
            got = scratch.size() - s.avail_out;
        }
        crc = keldor::Crc32(crc, scratch.data(), got);
        decoded += got;
        if (got > 0 && callback && !callback(NextCheckpoint(stated.uncompressed, decoded - 1), decoded, nullptr))
            return RunOn::Stopped;
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (result != Z_OK && !(result == Z_BUF_ERROR && s.avail_in == 0))
            break;
    }
    if (!ended)
        return RunOn::Damaged;
    const std::uint64_t consumed = read - s.avail_in;
    auto sizes = keldor::MatchRunOn(stated, h.m_crc32, {decoded, consumed, crc});
    // Whole and sound, but for the size: the size is a lie. Otherwise the data are damaged.
    if (!sizes)
        return decoded != stated.uncompressed && crc == h.m_crc32 ? RunOn::Larger : RunOn::Damaged;
    TakeTrueSizes(h, *sizes);
    m_info.m_uCrc32 = crc;
    m_info.m_uComprLeft = 0;
    s.avail_in = 0;
    m_lastWrappedSizes = sizes;
    return RunOn::Wrapped;
}

bool CZipArchive::AdoptWrappedSizes(std::uint32_t index, const keldor::WrappedSizes& sizes)
{
    if (index >= m_centralDir.m_headers.size() || m_iFileOpened != 0)
        return false;
    CZipFileHeader& h = *m_centralDir.m_headers[index];
    if (keldor::EntrySizes{h.m_compressedSize, h.m_uncompressedSize} != sizes.stated)
        return false;
    const bool plain = sizes.actual.uncompressed == sizes.stated.uncompressed ||
                       keldor::WrapsTo(sizes.stated.uncompressed, sizes.actual.uncompressed);
    const bool packed = sizes.actual.compressed == sizes.stated.compressed ||
                        keldor::WrapsTo(sizes.stated.compressed, sizes.actual.compressed);
    if (!plain || !packed || sizes.actual == sizes.stated)
        return false;
    h.m_compressedSize = sizes.actual.compressed;
    h.m_uncompressedSize = sizes.actual.uncompressed;
    return true;
}
