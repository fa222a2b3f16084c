#pragma once
// One element of the sorted name index.

#include <cstdint>

class CZipFileHeader;

struct CZipFindFast {
    CZipFileHeader* m_pHeader = nullptr; // not owned; lives in the central directory's list
    std::uint32_t m_uIndex = 0;           // the header's position in that list
};
