// A wrong password passes the one-byte check of a traditionally encrypted entry once in 256
// times, and the data behind it then fail as damage would. The archive's other encrypted
// entries tell the two apart: a password that fails most of their checks is wrong here too,
// while the right one passes every check of an entry that is not damaged itself.

#include "engine/zip/EntryMethods.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/TraditionalCipher.h"
#include "engine/zip/ZipArchive.h"

#include <array>

bool CZipArchive::PasswordFailsOtherChecks(std::uint32_t index) const
{
    // A few entries are enough: a wrong password passes two checks by chance once in 65,536.
    constexpr int kLookAt = 8;
    if (m_storage.GetSpanMode() != 0 || m_storage.m_pFile == nullptr || m_password.IsEmpty())
        return false;
    const int fd = m_storage.m_pFile->Descriptor();
    int looked = 0;
    int failed = 0;
    for (std::uint32_t i = 0; i < m_centralDir.m_headers.size() && looked < kLookAt; ++i) {
        const CZipFileHeader& h = *m_centralDir.m_headers[i];
        if (i == index || !h.IsEncrypted() || h.m_method == keldor::kMethodAes || h.IsDirectory() ||
            h.m_compressedSize < 12 ||
            !keldor::UndecodableReason(h).empty())
            continue;
        // Read through the descriptor at fixed offsets: the open entry's position stays.
        std::array<std::uint8_t, CZipFileHeader::kLocalSize> local{};
        const std::uint64_t at = h.m_localHeaderOffset + m_centralDir.m_uBytesBeforeZip;
        if (!ReadExactlyAt(fd, at, local.data(), local.size()) || keldor::LoadU32(local, 0) != CZipFileHeader::kLocalSignature)
            continue;
        const std::uint64_t data = at + local.size() + keldor::LoadU16(local, 26) + keldor::LoadU16(local, 28);
        std::array<std::uint8_t, 12> header{};
        if (!ReadExactlyAt(fd, data, header.data(), header.size()))
            continue;
        keldor::TraditionalCipher cipher(m_password.Span());
        cipher.Decode(header.data(), static_cast<std::uint32_t>(header.size()));
        ++looked;
        if (header[11] != keldor::EncryptionCheckByte(h.HasDataDescriptor(), h.m_crc32, h.m_dosTime))
            ++failed;
    }
    return looked > 0 && 2 * failed > looked;
}
