// WinZip AES in the read and write paths of an entry: the salt and verifier in front of the
// data, the data deciphered or enciphered as it passes, the authentication code behind it.

#include "engine/zip/ZipArchive.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/MethodNames.h"
#include "engine/zip/ZipException.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t kDrainChunk = 65536;

std::uint8_t StrengthOf(CZipArchive::Encryption encryption)
{
    switch (encryption) {
    case CZipArchive::Encryption::Aes128: return 1;
    case CZipArchive::Encryption::Aes192: return 2;
    default: return 3;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Reading

std::uint64_t CZipArchive::StartAesEntry(const CZipFileHeader& h)
{
    // The directory's field decides, as it decides the method everywhere else; the local one
    // stands in for a directory record that lost it.
    std::optional<keldor::AesField> field = keldor::FindAesField(h.m_extraField.Span());
    if (!field)
        field = keldor::FindAesField(m_centralDir.m_localExtraField.Span());
    if (!field)
        RaiseError(CZipException::unsupported);
    const std::size_t saltSize = keldor::AesSaltSize(field->strength);
    if (h.m_compressedSize < keldor::AesOverhead(field->strength))
        RaiseError(CZipException::badZipFile);
    std::vector<std::uint8_t> head(saltSize + keldor::kAesVerifierSize);
    m_storage.Read(head.data(), static_cast<std::uint32_t>(head.size()), false);
    auto cipher = std::make_unique<keldor::AesEntryCipher>(
        m_password.Span(), std::span<const std::uint8_t>(head.data(), saltSize), field->strength);
    if (!std::equal(cipher->Verifier().begin(), cipher->Verifier().end(), head.begin() + static_cast<std::ptrdiff_t>(saltSize)))
        RaiseError(CZipException::badPassword);
    m_aes = std::move(cipher);
    return h.m_compressedSize - keldor::AesOverhead(field->strength);
}

void CZipArchive::DecryptEntryData(std::uint8_t* data, std::uint32_t n)
{
    if (m_aes)
        m_aes->Decrypt(data, n);
    else
        CryptDecode(data, n);
}

void CZipArchive::CheckAesAuthCode()
{
    // The code covers every stored byte, also those behind the end of a compressed stream.
    std::vector<std::uint8_t> rest;
    while (m_info.m_uComprLeft > 0) {
        rest.resize(kDrainChunk);
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_info.m_uComprLeft, kDrainChunk));
        std::uint32_t got = m_storage.m_pFile->Read(rest.data(), want);
        if (got == 0)
            got = m_storage.Read(rest.data(), want, false);
        m_aes->Authenticate(rest.data(), got);
        m_info.m_uComprLeft -= got;
    }
    std::array<std::uint8_t, keldor::kAesAuthSize> stored{};
    std::uint32_t got = 0;
    while (got < stored.size()) {
        std::uint32_t more = m_storage.m_pFile->Read(stored.data() + got, static_cast<std::uint32_t>(stored.size() - got));
        if (more == 0)
            more = m_storage.Read(stored.data() + got, static_cast<std::uint32_t>(stored.size() - got), false);
        got += more;
    }
    if (m_aes->AuthCode() != stored)
        RaiseError(CZipException::badAuthCode);
    m_aesAuthenticated = true;
}

// ---------------------------------------------------------------------------------------
// Writing

CZipArchive::Encryption CZipArchive::EncryptionOf(const CZipFileHeader& header)
{
    if (header.m_method != keldor::kMethodAes)
        return Encryption::Traditional;
    const std::optional<keldor::AesField> field = keldor::FindAesField(header.m_extraField.Span());
    if (!field)
        return Encryption::Aes256;
    return field->strength == 1 ? Encryption::Aes128 : field->strength == 2 ? Encryption::Aes192 : Encryption::Aes256;
}

keldor::AesField CZipArchive::NewAesField(std::uint16_t method) const
{
    // AE-2: the CRC stays 0, so that it tells nothing about the plain text of small files.
    return {2, StrengthOf(m_encryption), method};
}

std::vector<std::uint8_t> CZipArchive::StartAesNewEntry(CZipFileHeader& added)
{
    const std::uint8_t strength = StrengthOf(m_encryption);
    std::vector<std::uint8_t> head = keldor::AesRandomBytes(keldor::AesSaltSize(strength));
    m_aes = std::make_unique<keldor::AesEntryCipher>(m_password.Span(), head, strength);
    head.insert(head.end(), m_aes->Verifier().begin(), m_aes->Verifier().end());
    added.m_compressedSize = keldor::AesOverhead(strength);
    added.m_versionNeeded = keldor::kAesVersionNeeded;
    added.m_versionMadeBy = static_cast<std::uint16_t>((added.m_versionMadeBy & 0xFF00) | keldor::kAesVersionNeeded);
    // Nothing of the data goes into the header check, so the local header can state the
    // sizes after the data as for a plain entry; only a split archive needs a descriptor.
    if (m_storage.GetSpanMode() == 0)
        added.m_flags = static_cast<std::uint16_t>(added.m_flags & ~CZipFileHeader::kFlagDataDescriptor);
    return head;
}

void CZipArchive::EncryptEntryData(std::uint8_t* data, std::uint32_t n)
{
    if (m_aes)
        m_aes->Encrypt(data, n);
    else
        CryptEncode(data, n);
}

void CZipArchive::FinishAesNewEntry(CZipFileHeader& entry)
{
    const std::array<std::uint8_t, keldor::kAesAuthSize> code = m_aes->AuthCode();
    m_storage.Write(code.data(), static_cast<std::uint32_t>(code.size()), false);
    m_aes.reset();
    // The data may have been stored after all (deflate could not shrink it): the field, first
    // in the extra data of both headers, names the method the data has.
    const std::uint16_t method = entry.m_method;
    CZipAutoBuffer& extra = entry.m_extraField;
    if (extra.GetSize() >= keldor::kAesFieldSize &&
        keldor::LoadU16(extra.Span(), keldor::kAesFieldMethodAt) != method) {
        keldor::StoreU16(extra.Span(), keldor::kAesFieldMethodAt, method);
        // In front of the local extra field only the ZIP64 block (two sizes) may come.
        const std::uint64_t at = entry.m_localHeaderOffset + CZipFileHeader::kLocalSize + entry.m_fileName.GetSize() +
                                 (entry.m_localZip64 ? 20 : 0) + keldor::kAesFieldMethodAt;
        std::array<std::uint8_t, 2> bytes{};
        keldor::StoreU16(bytes, 0, method);
        m_storage.Flush();
        const std::uint64_t resume = m_storage.m_pFile->GetPosition();
        m_storage.m_pFile->Seek(static_cast<std::int64_t>(at), CZipBigFile::begin);
        m_storage.Write(bytes.data(), 2, true);
        m_storage.Flush();
        m_storage.m_pFile->Seek(static_cast<std::int64_t>(resume), CZipBigFile::begin);
    }
    entry.m_method = keldor::kMethodAes;
    entry.m_crc32 = 0;
}
