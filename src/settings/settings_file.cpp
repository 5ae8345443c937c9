#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/encoding.h"
#include "common/os_error.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/protect.h"
#include "vault/atomic_write.h"

namespace lumaret::settings {

namespace fs = std::filesystem;

namespace {

std::mutex settings_mutex;
std::atomic<bool> settings_poisoned{false};

// The whole content of a file, or nothing when it does not exist. Any other failure is the system's
// error text. Only regular files are read, so that a FIFO in its place cannot block the read.
Result<std::optional<std::string>> read_if_present(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(last_os_error_text());
    }
    platform::UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(platform::NOT_A_REGULAR_FILE));
    auto bytes = TRY(platform::read_all_from(fd));
    return std::optional<std::string>(std::move(bytes));
}

bool metadata_readable(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
}

// Keeps an unreadable settings file beside itself before a save replaces it. A hard link leaves the
// file in place until the atomic write swaps it, so a failed save changes nothing; where the file
// system has no hard links the file is renamed aside instead, which the save then replaces anyway.
Status keep_aside(const fs::path& file) {
    const std::string base = file.string() + std::string(UNREADABLE_SUFFIX) + std::to_string(now_unix_ms());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside = attempt == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
        if (::link(file.c_str(), aside.c_str()) == 0) return {};
        int err = errno;
        if (err == EEXIST) continue;
        if (err == ENOENT) return {};  // gone meanwhile: nothing left to keep
        if (err != EPERM && err != EOPNOTSUPP && err != EMLINK) return fail(path_error_text(aside, err));
        Status renamed = platform::rename_no_replace(file, aside);
        if (renamed.ok()) return {};
        if (!metadata_readable(aside)) return fail(path_message(aside, renamed.message()));
    }
    return fail(path_error_text(fs::path(base), EEXIST));
}

// Before a save: a settings file that exists but does not read as settings is kept aside.
Status keep_unreadable_settings_aside(const fs::path& file) {
    auto existing = read_if_present(file);
    if (existing.ok()) {
        if (!existing->has_value()) return {};
        if (load_app_settings(**existing).ok()) return {};
    }
    return keep_aside(file);
}

}  // namespace

Result<fs::path> app_config_dir() {
    auto dir = platform::config_dir();
    if (!dir.ok()) return fail(std::string(CANNOT_RESOLVE_CONFIG_DIR) + dir.message());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return fail(std::string(CANNOT_CREATE_CONFIG_DIR) + os_error_text(ec));
    return dir;
}

Result<LoadedSettings> load_app_settings(std::string_view bytes) {
    json::Value document = TRY(json::parse_value(bytes));
    const json::Value* wrapped = document.is_object() ? document.find(PROTECTED_SETTINGS_KEY) : nullptr;
    if (!wrapped) {
        AppSettings plain = TRY(app_settings_from_value(document));
        return LoadedSettings{std::move(plain), true};
    }
    if (!wrapped->is_string()) return fail(std::string(INVALID_SETTINGS));
    std::string blob = TRY(base64_decode(wrapped->as_string()));
    std::string text = TRY(platform::unprotect_data(blob));
    AppSettings settings = TRY(app_settings_from_json(text));
    return LoadedSettings{std::move(settings), false};
}

Result<std::string> protect_app_settings(const AppSettings& settings) {
    std::string blob = TRY(platform::protect_data(write_app_settings_json(settings)));
    json::Writer writer;
    writer.begin_object();
    writer.key(PROTECTED_SETTINGS_KEY);
    writer.string(base64_encode(blob));
    writer.end_object();
    return writer.take();
}

Result<AppSettings> read_settings_file() {
    const fs::path dir = TRY(app_config_dir());
    auto current = TRY(read_if_present(dir / SETTINGS_FILE_NAME));
    if (current) {
        LoadedSettings loaded = TRY(load_app_settings(*current));
        return std::move(loaded.settings);
    }

    const fs::path legacy_file = dir / LEGACY_SETTINGS_FILE_NAME;
    auto legacy = TRY(read_if_present(legacy_file));
    if (!legacy) return default_app_settings();

    // The migration proves that the protected form reads back as the same settings before it writes
    // anything, so a fault in protection can never replace readable settings with unreadable ones.
    LoadedSettings first = TRY(load_app_settings(*legacy));
    std::string protected_bytes = TRY(protect_app_settings(first.settings));
    LoadedSettings second = TRY(load_app_settings(protected_bytes));
    if (!same_value_tree(app_settings_to_value(first.settings), app_settings_to_value(second.settings))) {
        return fail(std::string(SETTINGS_VERIFICATION_FAILED));
    }
    if (first.plain) TRY(vault::write_atomic(legacy_file, protected_bytes));
    const fs::path copy_file = dir / MIGRATION_COPY_FILE_NAME;
    if (!metadata_readable(copy_file)) TRY(vault::write_atomic(copy_file, protected_bytes));
    TRY(vault::write_atomic(dir / SETTINGS_FILE_NAME, protected_bytes));
    return std::move(first.settings);
}

Status write_settings_file(const AppSettings& settings) {
    const fs::path dir = TRY(app_config_dir());
    std::string bytes = TRY(protect_app_settings(settings));
    const fs::path file = dir / SETTINGS_FILE_NAME;
    TRY(keep_unreadable_settings_aside(file));
    return vault::write_atomic(file, bytes);
}

SettingsGuard::SettingsGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}

SettingsGuard::~SettingsGuard() {
    // A guard destroyed while an exception unwinds through its holder marks the mutex poisoned:
    // the holder may have left the files half-way through a read-change-write.
    if (lock_.owns_lock() && unwind_.unwinding()) settings_poisoned = true;
}

Result<SettingsGuard> lock_settings() {
    std::unique_lock<std::mutex> lock(settings_mutex);
    if (settings_poisoned) return fail(std::string(POISONED_LOCK));
    return SettingsGuard(std::move(lock));
}

Result<AppSettings> get_settings_locked() {
    SettingsGuard guard = TRY(lock_settings());
    return read_settings_file();
}

Status save_settings_locked(const AppSettings& settings) {
    SettingsGuard guard = TRY(lock_settings());
    return write_settings_file(settings);
}

Status record_recent_vault(std::string_view vault_path) {
    SettingsGuard guard = TRY(lock_settings());
    AppSettings settings = TRY(read_settings_file());
    add_recent_vault(settings, vault_path, now_unix_ms());
    return write_settings_file(settings);
}

void reset_settings_lock_for_tests() {
    settings_poisoned = false;
}

}  // namespace lumaret::settings
