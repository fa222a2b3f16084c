#pragma once
// Stream state of the one entry being read or written.

#include "engine/zip/EntryDecoder.h"
#include "engine/zip/ZipAutoBuffer.h"

#include <zlib.h>

#include <cstdint>
#include <exception>
#include <memory>

class CZipInternalInfo {
public:
    CZipInternalInfo();
    CZipInternalInfo(const CZipInternalInfo&) = delete;
    CZipInternalInfo& operator=(const CZipInternalInfo&) = delete;

    // Sizes m_buffer to m_iBufferSize.
    void AllocateBuffer();

    std::uint32_t m_iBufferSize = 16384;
    z_stream m_stream;
    std::uint64_t m_uUncomprLeft = 0;
    std::uint64_t m_uComprLeft = 0;
    std::uint32_t m_uCrc32 = 0;
    CZipAutoBuffer m_buffer;
    // The decoder of an entry neither stored nor deflated; none for those two.
    std::unique_ptr<keldor::EntryDecoder> m_decoder;
    // An error met after some bytes of a read were produced: those bytes are handed out
    // first, and the error is raised by the next read or by the close.
    std::exception_ptr m_pendingError;
};
