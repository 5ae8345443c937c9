/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, in one call or chunk by chunk, and
 * turns bytes into hexadecimal text. The chunked hasher keeps its EVP context behind a pointer:
 * update feeds it, and finish takes the digest and prepares the same context for the next message.
 */
#include "common/digest.h"

#include <openssl/evp.h>

namespace lumaret {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

std::string to_hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(HEX_DIGITS[b >> 4]);
        out.push_back(HEX_DIGITS[b & 0x0F]);
    }
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // EVP_Digest cannot fail for SHA-256 short of memory exhaustion, in which case nothing could go on.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    return to_hex(sha256(bytes));
}

// Owns one EVP context from creation to destruction; copying is deleted because two owners would
// free it twice.
struct Sha256Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    State() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~State() { EVP_MD_CTX_free(ctx); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, since unique_ptr needs the full type to delete it.
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::string_view bytes) {
    // A moved-from hasher has no state; it gets a fresh one here and can be used again.
    if (!state_) state_ = std::make_unique<State>();
    EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

void Sha256Hasher::update(std::span<const uint8_t> bytes) {
    update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256Hasher::finish() {
    if (!state_) state_ = std::make_unique<State>();
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
    // Finalising ends the context, so it must be initialised again before another update may
    // follow.
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    return digest;
}

std::string Sha256Hasher::finish_hex() {
    return to_hex(finish());
}

}  // namespace lumaret
