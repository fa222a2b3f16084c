#pragma once
// WinZip's AES encryption of ZIP entries: the 0x9901 extra field, the keys PBKDF2 derives from
// the password and salt, the CTR stream with WinZip's little-endian counter, and the 10-byte
// HMAC-SHA1 over the encrypted data. The cipher and the hashes are OpenSSL's.
//
// An entry's stored data: salt (8, 12 or 16 bytes), a 2-byte password verifier, the
// encrypted data, the authentication code.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace keldor {

class LeWriter;

constexpr std::uint16_t kAesExtraTag = 0x9901;
constexpr std::uint16_t kAesVersionNeeded = 51;
constexpr std::size_t kAesVerifierSize = 2;
constexpr std::size_t kAesAuthSize = 10;

// What the 0x9901 field says: AE-1 (the CRC is kept and checked) or AE-2 (the CRC is 0), the
// key strength (1 = 128, 2 = 192, 3 = 256 bits) and the method of the data under the cipher.
struct AesField {
    std::uint16_t vendorVersion = 2;
    std::uint8_t strength = 3;
    std::uint16_t method = 8;
};

// The field of an extra-field area; nothing when it is absent, short, not "AE", or of a
// version or strength no writer uses.
std::optional<AesField> FindAesField(std::span<const std::uint8_t> extra);
// The whole block (tag, length, 7 bytes of data).
void AppendAesField(LeWriter& out, const AesField& field);
constexpr std::size_t kAesFieldSize = 11;
// Where the method sits inside the whole block.
constexpr std::size_t kAesFieldMethodAt = 9;

constexpr std::size_t AesSaltSize(std::uint8_t strength) { return 4 + 4 * std::size_t{strength}; }
constexpr std::size_t AesKeySize(std::uint8_t strength) { return 8 + 8 * std::size_t{strength}; }
// The bytes the encryption adds to the data: salt, verifier and authentication code.
constexpr std::size_t AesOverhead(std::uint8_t strength) { return AesSaltSize(strength) + kAesVerifierSize + kAesAuthSize; }

// One entry's encryption state: the CTR keystream and the HMAC over the encrypted bytes.
// Decrypt authenticates then deciphers; Encrypt the other way round.
class AesEntryCipher {
public:
    // The keys from password and salt (AesSaltSize(strength) bytes); the verifier the
    // password gives is Verifier().
    AesEntryCipher(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, std::uint8_t strength);
    ~AesEntryCipher();
    AesEntryCipher(const AesEntryCipher&) = delete;
    AesEntryCipher& operator=(const AesEntryCipher&) = delete;

    const std::array<std::uint8_t, kAesVerifierSize>& Verifier() const { return m_verifier; }
    void Decrypt(std::uint8_t* data, std::size_t n);
    void Encrypt(std::uint8_t* data, std::size_t n);
    // Authenticates bytes that are not deciphered (what follows the end of a stream).
    void Authenticate(const std::uint8_t* data, std::size_t n);
    // The first 10 bytes of the HMAC of everything so far; once only.
    std::array<std::uint8_t, kAesAuthSize> AuthCode();

private:
    void Crypt(std::uint8_t* data, std::size_t n);

    struct Contexts;
    std::unique_ptr<Contexts> m_ctx;
    std::array<std::uint8_t, kAesVerifierSize> m_verifier{};
    std::array<std::uint8_t, 16> m_keystream{};
    std::size_t m_used = 16; // keystream bytes of the current block used
    std::uint64_t m_counter = 0;
};

// Fresh random bytes from OpenSSL's generator (salts).
std::vector<std::uint8_t> AesRandomBytes(std::size_t n);

} // namespace keldor
