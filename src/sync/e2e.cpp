/*
 * Seals a text under a passphrase and opens it again, as one byte string laid out as magic, salt,
 * nonce, ciphertext, tag. Encryption draws a new salt and nonce, derives an AES-256-GCM key from
 * passphrase and salt, and stores both in front of the ciphertext so that decryption can derive
 * the same key. Decryption first looks for the magic and hands back data without it unchanged, so
 * plain and encrypted content can go through the same call. The derived key lives only for one
 * call and is wiped on success and failure alike.
 */
#include "sync/e2e.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "common/text.h"
#include "platform/random.h"

namespace lumaret::sync {

namespace {

using Key = std::array<uint8_t, 32>;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The key of one payload; it is wiped by the caller once used.
bool derive_key(std::string_view passphrase, const uint8_t* salt, Key& key) {
    // Passphrase, salt, iteration count and hash all shape the key, so changing the count or the
    // hash makes stored payloads undecryptable: neither is written in the payload.
    return PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt,
                             static_cast<int>(E2E_SALT_BYTES), E2E_PBKDF2_ITERATIONS, EVP_sha256(),
                             static_cast<int>(key.size()), key.data()) == 1;
}

// Trimming serves this test only. The key comes from the untrimmed passphrase, so "abc" and "abc "
// give different keys.
bool blank(std::string_view passphrase) {
    return text::trim(passphrase).empty();
}

const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace

Result<std::string> encrypt_e2e_payload(std::string_view plaintext, std::string_view passphrase) {
    if (blank(passphrase)) return fail(std::string(E2E_PASSPHRASE_EMPTY));
    std::array<uint8_t, E2E_SALT_BYTES> salt{};
    std::array<uint8_t, E2E_NONCE_BYTES> nonce{};
    // GCM must not see a nonce twice under one key. With both values drawn per call, the same text
    // encrypted twice gives different payloads.
    if (auto drawn = platform::fill_random(salt); !drawn) return fail("RNG error: " + drawn.message());
    if (auto drawn = platform::fill_random(nonce); !drawn) return fail("RNG error: " + drawn.message());
    // One EVP call takes an int length; larger inputs are refused rather than cut.
    if (plaintext.size() > static_cast<size_t>(std::numeric_limits<int>::max() - 64)) {
        return fail(std::string(E2E_ENCRYPTION_FAILED));
    }

    Key key{};
    const bool derived = derive_key(passphrase, salt.data(), key);
    std::string out;
    out.reserve(E2E_HEADER_BYTES + plaintext.size() + E2E_TAG_BYTES);
    out.append(E2E_MAGIC);
    out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // Grows the string to its final size so the cipher writes ciphertext and tag in place behind
    // the header.
    out.resize(E2E_HEADER_BYTES + plaintext.size() + E2E_TAG_BYTES);
    auto* cipher_out = reinterpret_cast<uint8_t*>(out.data()) + E2E_HEADER_BYTES;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0, final_len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then key and
    // nonce are loaded. The tag exists only after the final call. GCM adds no padding, so 10 bytes
    // of plaintext must give exactly 10 of ciphertext.
    const bool sealed =
        derived && ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(E2E_NONCE_BYTES), nullptr) ==
            1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher_out, &written, bytes_of(plaintext),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher_out + written, &final_len) == 1 &&
        static_cast<size_t>(written + final_len) == plaintext.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(E2E_TAG_BYTES),
                            cipher_out + plaintext.size()) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!sealed) return fail(std::string(E2E_ENCRYPTION_FAILED));
    return out;
}

Result<std::string> decrypt_e2e_payload(std::string_view data, std::string_view passphrase) {
    if (data.size() < E2E_MAGIC.size() || data.substr(0, E2E_MAGIC.size()) != E2E_MAGIC) {
        return std::string(data);
    }
    // Checked after the magic, so unencrypted data needs no passphrase.
    if (blank(passphrase)) return fail(std::string(E2E_PASSPHRASE_NEEDED));
    if (data.size() < E2E_HEADER_BYTES) return fail(std::string(E2E_CORRUPTED));
    // A payload too short to hold its tag cannot authenticate; checking here also keeps the
    // ciphertext length below from going negative.
    if (data.size() < E2E_HEADER_BYTES + E2E_TAG_BYTES ||
        data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return fail(std::string(E2E_DECRYPTION_FAILED));
    }
    const uint8_t* salt = bytes_of(data) + E2E_MAGIC.size();
    const uint8_t* nonce = salt + E2E_SALT_BYTES;
    const uint8_t* cipher = bytes_of(data) + E2E_HEADER_BYTES;
    // A payload of exactly header plus tag gives 0 here and, once authenticated, opens to an empty
    // text.
    const size_t cipher_len = data.size() - E2E_HEADER_BYTES - E2E_TAG_BYTES;
    std::array<uint8_t, E2E_TAG_BYTES> tag{};
    // Copied out because the OpenSSL control call takes a non-const pointer.
    std::copy(cipher + cipher_len, cipher + cipher_len + E2E_TAG_BYTES, tag.begin());

    Key key{};
    const bool derived = derive_key(passphrase, salt, key);
    std::string plain(cipher_len, '\0');
    auto* plain_out = reinterpret_cast<uint8_t*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0, final_len = 0;
    // The update call writes plaintext before anything is verified; the final call compares the
    // tag, which must be set before it. A wrong passphrase and altered ciphertext both fail there,
    // with the same error.
    const bool opened =
        derived && ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(E2E_NONCE_BYTES), nullptr) ==
            1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain_out, &written, cipher, static_cast<int>(cipher_len)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(E2E_TAG_BYTES), tag.data()) ==
            1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain_out + written, &final_len) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!opened) {
        // Nothing of an unauthenticated plaintext leaves this function.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(std::string(E2E_DECRYPTION_FAILED));
    }
    return plain;
}

}  // namespace lumaret::sync
