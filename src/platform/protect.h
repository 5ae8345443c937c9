#pragma once

// Protection of private bytes kept outside the vaults (the settings, drafts, index-cache shards).
//
// A blob is "LMP1", a 12-byte random nonce, the AES-256-GCM ciphertext and the 16-byte tag, under a
// per-user 256-bit key. The key sits behind `KeyStore` so that a desktop keyring can hold it later;
// the default store keeps it as `protection.key` (mode 0600) in the application-data folder (0700).
// Protecting creates the key the first time it is needed; unprotecting never creates one, so data
// whose key is missing or different fails, as data of another user would.
//
// Errors: "Settings too large" for an input of 2^32 bytes or more (either direction, before any work);
// otherwise "Data protection: " + a description + " (os error N)" with an errno-style code.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumaret::platform {

inline constexpr std::string_view PROTECT_TOO_LARGE = "Settings too large";
inline constexpr std::string_view PROTECT_ERROR_PREFIX = "Data protection: ";
inline constexpr std::string_view PROTECT_MAGIC = "LMP1";
inline constexpr std::string_view PROTECTION_KEY_FILE = "protection.key";
inline constexpr size_t PROTECT_NONCE_SIZE = 12;
inline constexpr size_t PROTECT_TAG_SIZE = 16;
inline constexpr uint64_t PROTECT_MAX_INPUT = uint64_t{1} << 32;  // inputs must be shorter

using ProtectionKey = std::array<uint8_t, 32>;

// Where the key lives. `load_key` never creates anything; `load_or_create_key` creates the key once
// when none exists, and every racing creator ends up with the same key.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    virtual Result<ProtectionKey> load_key() = 0;
    virtual Result<ProtectionKey> load_or_create_key() = 0;
};

// The key as a file. A key file of any size but 32 bytes, one that group or others may read or write,
// one that is not a regular file, or one owned by another user is refused, never used or replaced:
// silently trusting or overwriting it could expose or lose every protected file.
class FileKeyStore final : public KeyStore {
public:
    explicit FileKeyStore(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}
    Result<ProtectionKey> load_key() override;
    Result<ProtectionKey> load_or_create_key() override;
    const std::filesystem::path& key_file() const { return key_file_; }

private:
    std::filesystem::path key_file_;
};

// The store used by `protect_data` / `unprotect_data`: by default a `FileKeyStore` at
// data_dir()/protection.key, looked up at every call. Passing nullptr restores the default.
void set_key_store(std::shared_ptr<KeyStore> store);

// Protects or unprotects with an explicit store (tests, future keyrings).
Result<std::string> protect_with(KeyStore& store, std::string_view plain);
Result<std::string> unprotect_with(KeyStore& store, std::string_view blob);

Result<std::string> protect_data(std::string_view plain);
Result<std::string> unprotect_data(std::string_view blob);

}  // namespace lumaret::platform
