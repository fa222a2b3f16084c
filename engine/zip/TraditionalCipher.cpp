/*
 * Encrypts and decrypts bytes in place by XOR with a keystream drawn from three 32-bit keys. The
 * plain form of each byte is mixed into the keys after use, so data must pass in order from the
 * start, though it may be split over several calls.
 */
#include "engine/zip/TraditionalCipher.h"

#include <zlib.h>

namespace keldor {

namespace {

std::uint32_t CrcByte(std::uint32_t crc, std::uint8_t c)
{
    static const z_crc_t* const table = get_crc_table();
    // The bare CRC-32 table step, without the inversions zlib's crc32() makes before and after, so
    // that function cannot stand in here.
    return static_cast<std::uint32_t>(table[(crc ^ c) & 0xFF]) ^ (crc >> 8);
}

} // namespace

TraditionalCipher::TraditionalCipher(std::span<const std::uint8_t> password)
{
    for (const std::uint8_t c : password)
        Update(c);
}

void TraditionalCipher::Update(std::uint8_t plain)
{
    m_keys[0] = CrcByte(m_keys[0], plain);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = CrcByte(m_keys[2], static_cast<std::uint8_t>(m_keys[1] >> 24));
}

std::uint8_t TraditionalCipher::KeystreamByte() const
{
    const std::uint32_t temp = (m_keys[2] | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((temp * (temp ^ 1)) >> 8);
}

void TraditionalCipher::Decode(std::uint8_t* data, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto plain = static_cast<std::uint8_t>(data[i] ^ KeystreamByte());
        Update(plain);
        data[i] = plain;
    }
}

void TraditionalCipher::Encode(std::uint8_t* data, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t k = KeystreamByte();
        // The keys take the plain byte, so this must come before data[i] is overwritten, and after
        // k is drawn.
        Update(data[i]);
        data[i] = static_cast<std::uint8_t>(data[i] ^ k);
    }
}

std::uint8_t EncryptionCheckByte(bool hasDataDescriptor, std::uint32_t crc32, std::uint16_t dosTime)
{
    return hasDataDescriptor ? static_cast<std::uint8_t>(dosTime >> 8) : static_cast<std::uint8_t>(crc32 >> 24);
}

} // namespace keldor
