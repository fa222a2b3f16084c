/*
 * Reads and writes the AES extra field of a ZIP entry and runs the encryption of its data on
 * libcrypto. The AesEntryCipher constructor derives the AES key, the HMAC key and the verifier
 * from password and salt. Decrypt and Encrypt then work in place through Crypt and Authenticate,
 * in pieces of any size but in stream order, since the counter, the unused keystream and the HMAC
 * carry over between calls. AuthCode closes the HMAC and comes last. Failing libcrypto calls raise
 * std::runtime_error.
 */
#include "engine/zip/ZipAes.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/Zip64Records.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace keldor {

namespace {

// Part of the format: another count derives other keys, and existing entries would no longer open.
constexpr int kPbkdf2Rounds = 1000;
constexpr std::size_t kBlock = 16;
// Counter blocks enciphered in one call.
constexpr std::size_t kBatchBlocks = 256;

[[noreturn]] void CryptoFailure(const char* what)
{
    throw std::runtime_error(std::string("libcrypto: ") + what + " failed");
}

// Plain ECB, because Crypt builds the counter blocks itself: OpenSSL's own CTR mode counts
// big-endian, which gives another keystream from the second block on. The default case serves
// strength 3, as the constructor rejects anything outside 1 to 3 first.
const EVP_CIPHER* EcbCipher(std::uint8_t strength)
{
    switch (strength) {
    case 1: return EVP_aes_128_ecb();
    case 2: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
    }
}

} // namespace

std::optional<AesField> FindAesField(std::span<const std::uint8_t> extra)
{
    const auto data = FindExtraBlock(extra, kAesExtraTag);
    // Seven bytes are the version (2), the letters (2), the strength (1) and the method (2); a
    // longer block is accepted and its surplus ignored.
    if (!data || data->size() < 7)
        return std::nullopt;
    LeReader r(*data);
    AesField field;
    field.vendorVersion = r.U16();
    const std::uint8_t a = r.U8();
    const std::uint8_t e = r.U8();
    field.strength = r.U8();
    field.method = r.U16();
    if (a != 'A' || e != 'E' || field.vendorVersion < 1 || field.vendorVersion > 2 || field.strength < 1 ||
        field.strength > 3)
        return std::nullopt;
    return field;
}

void AppendAesField(LeWriter& out, const AesField& field)
{
    out.U16(kAesExtraTag);
    out.U16(7);
    out.U16(field.vendorVersion);
    out.U8('A');
    out.U8('E');
    out.U8(field.strength);
    // The method comes last, after 4 + 2 + 2 + 1 = 9 bytes, which is what kAesFieldMethodAt
    // states; keep the two in step.
    out.U16(field.method);
}

// Owns the libcrypto objects. The free functions accept null, so a constructor that throws
// half-way still releases what it had made, through m_ctx.
struct AesEntryCipher::Contexts {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* hmac = nullptr;
    ~Contexts()
    {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
    }
};

AesEntryCipher::AesEntryCipher(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                               std::uint8_t strength)
    : m_ctx(std::make_unique<Contexts>())
{
    if (strength < 1 || strength > 3 || salt.size() != AesSaltSize(strength))
        throw std::invalid_argument("AES strength or salt size out of range");
    const std::size_t keySize = AesKeySize(strength);
    // One PBKDF2 output is cut into three parts: for strength 3 its 66 bytes are the AES key (0 to
    // 31), the HMAC key (32 to 63) and the verifier (64 and 65).
    std::vector<std::uint8_t> derived(2 * keySize + kAesVerifierSize);
    // An empty span may have no data pointer; PBKDF2 wants one.
    static const char kNothing = 0;
    const char* pass = password.empty() ? &kNothing : reinterpret_cast<const char*>(password.data());
    if (PKCS5_PBKDF2_HMAC_SHA1(pass, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                               kPbkdf2Rounds, static_cast<int>(derived.size()), derived.data()) != 1)
        CryptoFailure("PBKDF2");
    // The verifier is only stored here; comparing it with the entry's is left to the caller.
    std::copy_n(derived.begin() + static_cast<std::ptrdiff_t>(2 * keySize), kAesVerifierSize, m_verifier.begin());

    m_ctx->cipher = EVP_CIPHER_CTX_new();
    if (m_ctx->cipher == nullptr ||
        EVP_EncryptInit_ex(m_ctx->cipher, EcbCipher(strength), nullptr, derived.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_ctx->cipher, 0) != 1)
        CryptoFailure("AES");
    m_ctx->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    m_ctx->hmac = m_ctx->mac != nullptr ? EVP_MAC_CTX_new(m_ctx->mac) : nullptr;
    char digest[] = "SHA1";
    // Length 0 makes libcrypto measure the string itself. The parameter points at digest, which
    // must therefore live until EVP_MAC_init has read it.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (m_ctx->hmac == nullptr || EVP_MAC_init(m_ctx->hmac, derived.data() + keySize, keySize, params) != 1)
        CryptoFailure("HMAC-SHA1");
    OPENSSL_cleanse(derived.data(), derived.size());
}

AesEntryCipher::~AesEntryCipher()
{
    OPENSSL_cleanse(m_keystream.data(), m_keystream.size());
}

// XORs the keystream over the data, so the same code enciphers and deciphers. A first call with 20
// bytes makes blocks 1 and 2, uses 4 bytes of the second and leaves m_used at 4; a next call with
// 12 bytes uses up that block without making another.
void AesEntryCipher::Crypt(std::uint8_t* data, std::size_t n)
{
    std::size_t done = 0;
    // What is left of the current keystream block first.
    while (done < n && m_used < kBlock)
        data[done++] ^= m_keystream[m_used++];
    std::array<std::uint8_t, kBatchBlocks * kBlock> counters{};
    std::array<std::uint8_t, kBatchBlocks * kBlock> stream{};
    while (done < n) {
        // Rounded up, so a partial last block still gets a full block of keystream.
        const std::size_t blocks = std::min(kBatchBlocks, (n - done + kBlock - 1) / kBlock);
        // WinZip's counter: a little-endian block number from 1, in the block's first bytes.
        for (std::size_t b = 0; b < blocks; ++b) {
            ++m_counter;
            std::uint8_t* block = counters.data() + b * kBlock;
            // Only the low 8 bytes are set; the upper 8 stay zero from the array's initialisation.
            for (std::size_t i = 0; i < 8; ++i)
                block[i] = static_cast<std::uint8_t>(m_counter >> (8 * i));
        }
        int made = 0;
        if (EVP_EncryptUpdate(m_ctx->cipher, stream.data(), &made, counters.data(), static_cast<int>(blocks * kBlock)) != 1 ||
            made != static_cast<int>(blocks * kBlock))
            CryptoFailure("AES");
        const std::size_t take = std::min(blocks * kBlock, n - done);
        for (std::size_t i = 0; i < take; ++i)
            data[done + i] ^= stream[i];
        done += take;
        // When the batch is used up exactly, m_used needs no change: this loop is entered only
        // with m_used at 16.
        if (take < blocks * kBlock) {
            // A block used in part: the rest serves the next call.
            const std::size_t from = (blocks - 1) * kBlock;
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(from), kBlock, m_keystream.begin());
            m_used = take - from;
        }
    }
    OPENSSL_cleanse(stream.data(), stream.size());
}

void AesEntryCipher::Authenticate(const std::uint8_t* data, std::size_t n)
{
    if (n > 0 && EVP_MAC_update(m_ctx->hmac, data, n) != 1)
        CryptoFailure("HMAC-SHA1");
}

void AesEntryCipher::Decrypt(std::uint8_t* data, std::size_t n)
{
    // The HMAC covers the encrypted bytes, so it must see them before Crypt overwrites them in
    // place.
    Authenticate(data, n);
    Crypt(data, n);
}

void AesEntryCipher::Encrypt(std::uint8_t* data, std::size_t n)
{
    // Encipher first, so that the HMAC runs over the bytes that are stored.
    Crypt(data, n);
    Authenticate(data, n);
}

std::array<std::uint8_t, kAesAuthSize> AesEntryCipher::AuthCode()
{
    // SHA-1 gives 20 bytes, of which the format stores the first 10.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> full{};
    std::size_t size = 0;
    if (EVP_MAC_final(m_ctx->hmac, full.data(), &size, full.size()) != 1 || size < kAesAuthSize)
        CryptoFailure("HMAC-SHA1");
    std::array<std::uint8_t, kAesAuthSize> code{};
    std::copy_n(full.begin(), kAesAuthSize, code.begin());
    return code;
}

std::vector<std::uint8_t> AesRandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> out(n);
    // A request for no bytes gives an empty vector without calling the generator.
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        CryptoFailure("RAND_bytes");
    return out;
}

} // namespace keldor
