#pragma once

// SHA-256 digests (OpenSSL underneath). Used for content fingerprints, script hashes of the
// embedded pages, sync manifests and the updater's package check.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumaret {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of a whole byte string.
Sha256Digest sha256(std::string_view bytes);
// The same digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// Lower-case hexadecimal text of any byte sequence.
std::string to_hex(std::span<const uint8_t> bytes);

// A hasher for data that arrives in chunks (files read in blocks, downloads).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::string_view bytes);
    void update(std::span<const uint8_t> bytes);
    // Ends the hash and returns the digest; the hasher then starts over, empty.
    Sha256Digest finish();
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumaret
