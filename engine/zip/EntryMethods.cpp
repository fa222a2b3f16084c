#include "engine/zip/EntryMethods.h"

#include "engine/zip/EntryDecoder.h"
#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"

namespace keldor {

namespace {

constexpr std::uint16_t kAesExtraTag = 0x9901;

// "AES-256 (WinZip AE-2)" from the entry's AES field; "AES" when the field is not there (an
// entry rebuilt from its local header keeps no extra field).
std::string AesName(const CZipFileHeader& header)
{
    const auto field = FindExtraBlock(header.m_extraField.Span(), kAesExtraTag);
    if (!field || field->size() < 7)
        return "AES";
    LeReader r(*field);
    const std::uint16_t version = r.U16();
    r.Seek(4);
    const std::uint8_t strength = r.U8();
    std::string name = "AES";
    if (strength >= 1 && strength <= 3)
        name += "-" + std::to_string(64 + 64 * strength);
    if (version == 1 || version == 2)
        name += " (WinZip AE-" + std::to_string(version) + ")";
    return name;
}

} // namespace

std::string UndecodableReason(const CZipFileHeader& header)
{
    if (header.m_method == kMethodAes)
        return "encryption " + AesName(header) + " is not supported";
    if (header.IsEncrypted() && (header.m_flags & kFlagStrongEncryption) != 0)
        return "encryption (PKWARE strong encryption) is not supported";
    // The methods the engine has a decoder for; the self-extractor keeps to the first two.
    if (MakeEntryDecoder(header.m_method, header.m_flags))
        return {};
    return UnsupportedMethodReason(header.m_method);
}

} // namespace keldor
