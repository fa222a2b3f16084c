/*
 * Turns an entry's header into a sentence saying why its data cannot be decoded, or an empty
 * string when none of the checks objects. Encryption is judged before compression, and the AES
 * wording takes its details from the entry's extra field.
 */
#include "engine/EntryMethods.h"

#include "engine/LittleEndian.h"
#include "engine/Zip64Records.h"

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
    // Skips the two-byte vendor ID between the version and the strength byte at offset 4.
    r.Seek(4);
    const std::uint8_t strength = r.U8();
    std::string name = "AES";
    // Strengths 1, 2 and 3 give 128, 192 and 256 bits (64 + 64 * 3 = 256); with another value the
    // size is left out.
    if (strength >= 1 && strength <= 3)
        name += "-" + std::to_string(64 + 64 * strength);
    if (version == 1 || version == 2)
        name += " (WinZip AE-" + std::to_string(version) + ")";
    return name;
}

} // namespace

std::string MethodName(std::uint16_t method)
{
    switch (method) {
    case 0: return "stored";
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "unknown";
    }
}

std::string UndecodableReason(const CZipFileHeader& header)
{
    // AES shows up as a method number, so it must be caught before the method check below, which
    // would report it as unsupported compression.
    if (header.m_method == kMethodAes)
        return "encryption " + AesName(header) + " is not supported";
    // Both flags are needed: an entry encrypted without the strong flag goes on to be judged by
    // its method alone.
    if (header.IsEncrypted() && (header.m_flags & kFlagStrongEncryption) != 0)
        return "encryption (PKWARE strong encryption) is not supported";
    // The number is given too, since several methods share a name or are "unknown": 12 reads
    // "compression method 12 (BZip2) is not supported".
    if (header.m_method != kMethodStored && header.m_method != kMethodDeflated)
        return "compression method " + std::to_string(header.m_method) + " (" + MethodName(header.m_method) +
               ") is not supported";
    return {};
}

} // namespace keldor
