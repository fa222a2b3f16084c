#pragma once
// Stream state of the one entry being read or written.

#include "engine/ZipAutoBuffer.h"

#include <zlib.h>

#include <cstdint>

class CZipInternalInfo {
public:
    CZipInternalInfo();
    CZipInternalInfo(const CZipInternalInfo&) = delete;
    CZipInternalInfo& operator=(const CZipInternalInfo&) = delete;

    // Sizes m_buffer to m_iBufferSize.
    void AllocateBuffer();

    std::uint32_t m_iBufferSize = 16384;
    z_stream m_stream;
    std::uint32_t m_uUncomprLeft = 0;
    std::uint32_t m_uComprLeft = 0;
    std::uint32_t m_uCrc32 = 0;
    CZipAutoBuffer m_buffer;
};
