#pragma once

// End-to-end encryption of the files a vault stores on its WebDAV server. A payload is
//
//     "LUMARET1" | salt (16) | nonce (12) | AES-256-GCM ciphertext | tag (16)
//
// with the key derived by PBKDF2-HMAC-SHA-256 (100,000 iterations) from the passphrase exactly as
// the user stored it. Salt and nonce are fresh for every payload, so equal files never give equal
// payloads. Data without the magic is not a payload and passes through decryption unchanged.

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumaret::sync {

inline constexpr std::string_view E2E_MAGIC = "LUMARET1";
inline constexpr size_t E2E_SALT_BYTES = 16;
inline constexpr size_t E2E_NONCE_BYTES = 12;
inline constexpr size_t E2E_TAG_BYTES = 16;
inline constexpr size_t E2E_HEADER_BYTES = 8 + E2E_SALT_BYTES + E2E_NONCE_BYTES;  // 36
inline constexpr int E2E_PBKDF2_ITERATIONS = 100'000;

inline constexpr std::string_view E2E_PASSPHRASE_EMPTY = "E2E passphrase cannot be empty";
inline constexpr std::string_view E2E_ENCRYPTION_FAILED = "E2E encryption failed";
inline constexpr std::string_view E2E_PASSPHRASE_NEEDED =
    "Remote vault is E2E encrypted; enter your E2E passphrase";
inline constexpr std::string_view E2E_CORRUPTED = "Corrupted E2E payload";
inline constexpr std::string_view E2E_DECRYPTION_FAILED =
    "E2E decryption failed: wrong passphrase or corrupted data";

// Errors: E2E_PASSPHRASE_EMPTY, "RNG error: {}", E2E_ENCRYPTION_FAILED.
Result<std::string> encrypt_e2e_payload(std::string_view plaintext, std::string_view passphrase);
// Errors: E2E_PASSPHRASE_NEEDED, E2E_CORRUPTED, E2E_DECRYPTION_FAILED.
Result<std::string> decrypt_e2e_payload(std::string_view data, std::string_view passphrase);

}  // namespace lumaret::sync
