/*
 * Starts an entry's zlib stream zeroed and sizes its buffer on request.
 */
#include "engine/zip/ZipInternalInfo.h"

#include <cstring>

CZipInternalInfo::CZipInternalInfo()
{
    std::memset(&m_stream, 0, sizeof m_stream);
}

void CZipInternalInfo::AllocateBuffer()
{
    m_buffer.Resize(m_iBufferSize);
}
