#pragma once
// The traditional PKWARE stream cipher of ZIP entries (three keys driven by the plain text),
// as a value: an archive keeps one for its open entry, and a check of another entry's
// header can make one of its own without disturbing it.

#include <array>
#include <cstdint>
#include <span>

namespace keldor {

class TraditionalCipher {
public:
    // The keys after the password.
    explicit TraditionalCipher(std::span<const std::uint8_t> password = {});

    void Decode(std::uint8_t* data, std::uint32_t n);
    void Encode(std::uint8_t* data, std::uint32_t n);

private:
    void Update(std::uint8_t plain);
    std::uint8_t KeystreamByte() const;

    std::array<std::uint32_t, 3> m_keys{0x12345678u, 0x23456789u, 0x34567890u};
};

// What the last byte of an entry's 12-byte encryption header holds under the right password:
// the CRC's high byte, or the time's for writers that stream (the CRC was not known yet).
std::uint8_t EncryptionCheckByte(bool hasDataDescriptor, std::uint32_t crc32, std::uint16_t dosTime);

} // namespace keldor
