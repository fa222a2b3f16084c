/*
 * Answers from an entry's header alone how its data is compressed and encrypted, and whether it
 * can be decoded. Method 99 only marks WinZip AES, so the functions look into the AES extra field
 * for the real method, the key strength and the AE version. Each has its own answer for a missing
 * field.
 */
#include "engine/zip/EntryMethods.h"

#include "engine/zip/EntryDecoder.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"
#include "engine/zip/ZipAes.h"

namespace keldor {

namespace {

// "AES-256 (WinZip AE-2)" from the entry's AES field; "AES (WinZip)" when the field is not
// there or says nothing a writer uses.
std::string AesName(const CZipFileHeader& header)
{
    const std::optional<AesField> field = FindAesField(header.m_extraField.Span());
    if (!field)
        return "AES (WinZip)";
    // Strength 1 gives 64 + 64 = 128, 2 gives 192 and 3 gives 256.
    return "AES-" + std::to_string(64 + 64 * field->strength) + " (WinZip AE-" + std::to_string(field->vendorVersion) +
           ")";
}

} // namespace

std::string UndecodableReason(const CZipFileHeader& header)
{
    if (header.m_method == kMethodAes) {
        const std::optional<AesField> field = FindAesField(header.m_extraField.Span());
        if (!field)
            return "encryption " + AesName(header) + " without its AES extra field is not supported";
        // The method inside the field is judged here, since 99 itself says nothing about the
        // compression.
        return HasEntryDecoder(field->method) ? std::string() : UnsupportedMethodReason(field->method);
    }
    // Tested before the method, because a known method does not help when the cipher is
    // unsupported. Other encrypted entries go on and are judged by method alone.
    if (header.IsEncrypted() && (header.m_flags & kFlagStrongEncryption) != 0)
        return "encryption (PKWARE strong encryption) is not supported";
    // The methods the engine has a decoder for; the self-extractor keeps to the first two.
    if (HasEntryDecoder(header.m_method))
        return {};
    // Stored and deflated entries get here too, as HasEntryDecoder is false for 0 and 8.
    return UnsupportedMethodReason(header.m_method);
}

std::uint16_t DataMethod(const CZipFileHeader& header)
{
    if (header.m_method != kMethodAes)
        return header.m_method;
    const std::optional<AesField> field = FindAesField(header.m_extraField.Span());
    return field ? field->method : header.m_method;
}

std::string EncryptionName(const CZipFileHeader& header)
{
    if (header.m_method == kMethodAes)
        return AesName(header);
    if (!header.IsEncrypted())
        return {};
    // The strong encryption bit counts only on an entry already known to be encrypted; without it
    // the traditional cipher is left.
    if ((header.m_flags & kFlagStrongEncryption) != 0)
        return "PKWARE strong encryption";
    return "ZipCrypto";
}

bool IsAesWithoutCrc(const CZipFileHeader& header)
{
    if (header.m_method != kMethodAes)
        return false;
    const std::optional<AesField> field = FindAesField(header.m_extraField.Span());
    // Without the field the answer is false, so the entry's CRC is still taken to stand for its
    // data.
    return field && field->vendorVersion == 2;
}

} // namespace keldor
