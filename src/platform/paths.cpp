/*
 * Builds each per-user folder path from an environment variable or a home-relative fallback
 * through one shared helper, and only computes the path, without creating or checking the folder.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumaret::platform {

Result<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home);
    }
    // getpwuid returns null for a user id without an account entry, and its result sits in static
    // storage that a later call may overwrite, so the folder is copied out at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return std::filesystem::path(pw->pw_dir);
    }
    return fail("No home directory found");
}

namespace {

// The XDG rule: an absolute path in the variable wins; an empty or relative one is ignored.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_under_home) {
    // An empty value fails this test too, since its first character is the terminator.
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value) / APP_IDENTIFIER;
    }
    // Home is looked up only here, so a missing home folder is no error while the variable holds
    // an absolute path.
    auto home = TRY(home_dir());
    // With HOME=/home/u and ".local/share" this gives /home/u/.local/share/com.lumaret.notes.
    return home / fallback_under_home / APP_IDENTIFIER;
}

}  // namespace

Result<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }
Result<std::filesystem::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace lumaret::platform
