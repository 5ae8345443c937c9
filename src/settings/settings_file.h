#pragma once

// The settings file: `lumaret_config.v2.json` in the configuration folder, a compact JSON object
// whose only member "lumaret_protected_v1" holds the Base64 text of the protected settings JSON.
//
// Nothing is cached: every read reads the file, every save writes the whole document through the
// atomic write. While the settings file is absent, the older `lumaret_config.json` is migrated on
// every read that finds it. One process-wide mutex orders every read-change-write of these files;
// a holder that fails inside it (an exception escaping) poisons it for the rest of the process.
//
// A settings file that cannot be read is never replaced unseen: before a save overwrites it, it is
// kept beside itself as `lumaret_config.v2.json.unreadable-<ms>`, so the user's settings (and
// secrets) stay recoverable, for instance once a lost protection key is put back.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/poison.h"
#include "common/result.h"
#include "settings/app_settings.h"

namespace lumaret::settings {

inline constexpr std::string_view SETTINGS_FILE_NAME = "lumaret_config.v2.json";
inline constexpr std::string_view LEGACY_SETTINGS_FILE_NAME = "lumaret_config.json";
inline constexpr std::string_view MIGRATION_COPY_FILE_NAME = "lumaret_config.migration.bak";
inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable-";
inline constexpr std::string_view PROTECTED_SETTINGS_KEY = "lumaret_protected_v1";

inline constexpr std::string_view CANNOT_RESOLVE_CONFIG_DIR = "Cannot resolve config dir: ";
inline constexpr std::string_view CANNOT_CREATE_CONFIG_DIR = "Cannot create config dir: ";
inline constexpr std::string_view INVALID_SETTINGS = "Invalid settings";
inline constexpr std::string_view SETTINGS_VERIFICATION_FAILED = "Settings verification failed";
using lumaret::POISONED_LOCK;

// The configuration folder, created when missing.
Result<std::filesystem::path> app_config_dir();

struct LoadedSettings {
    AppSettings settings;
    bool plain = false;  // the document was not the protected form
};

// Reads the bytes of a settings document, protected or plain.
Result<LoadedSettings> load_app_settings(std::string_view bytes);
// The bytes of the protected form of the settings.
Result<std::string> protect_app_settings(const AppSettings& settings);

// Reads the settings (migrating the older file when needed). Takes no lock: hold the settings lock.
Result<AppSettings> read_settings_file();
// Replaces the settings file with the protected form. Takes no lock: hold the settings lock.
Status write_settings_file(const AppSettings& settings);

// The settings mutex, held for as long as the guard lives.
class SettingsGuard {
public:
    SettingsGuard(SettingsGuard&& other) noexcept = default;
    SettingsGuard& operator=(SettingsGuard&&) = delete;
    SettingsGuard(const SettingsGuard&) = delete;
    ~SettingsGuard();

private:
    friend Result<SettingsGuard> lock_settings();
    explicit SettingsGuard(std::unique_lock<std::mutex> lock);
    std::unique_lock<std::mutex> lock_;
    UnwindCheck unwind_;
};

// Takes the settings mutex, or fails with POISONED_LOCK (released again) when a holder failed inside.
Result<SettingsGuard> lock_settings();

// The bodies of `get_app_settings` and `save_app_settings`.
Result<AppSettings> get_settings_locked();
Status save_settings_locked(const AppSettings& settings);

// Records an opened vault among the recent vaults, under the settings mutex, for the vault opening.
// Any failure (a poisoned lock, an unreadable settings file, a failed write) leaves the settings as
// they were; the result says why, but opening the vault never depends on it.
Status record_recent_vault(std::string_view vault_path);

// Tests only: clears the poison mark of the settings mutex.
void reset_settings_lock_for_tests();

}  // namespace lumaret::settings
