/*
 * Keeps one process-wide list of the vault folders in use, with a mutex held just long enough to
 * search or change it. acquire_vault_busy adds a folder and returns a move-only guard, whose end
 * takes the folder out again through release_vault_busy.
 */
#include "sync/busy.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/os_error.h"

namespace lumaret::sync {

namespace {

struct Registry {
    std::mutex mutex;
    bool poisoned = false;
    std::vector<std::filesystem::path> busy;
};

Registry& registry() {
    // Built on first use; the language makes that initialisation thread-safe.
    static Registry r;
    return r;
}

}  // namespace

Result<VaultBusyGuard> acquire_vault_busy(std::string_view vault_path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(vault_path), error);
    if (error) return fail(os_error_text(error));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.poisoned) return fail(std::string(POISONED_LOCK));
    PoisonOnUnwind poison(r.poisoned);
    // Path equality compares component by component, never as plain strings.
    if (std::find(r.busy.begin(), r.busy.end(), canonical) != r.busy.end()) {
        return fail(std::string(VAULT_SYNC_BUSY));
    }
    // The list gets a copy, because the guard takes the original path and later erases by it.
    r.busy.push_back(canonical);
    return VaultBusyGuard(std::move(canonical));
}

void release_vault_busy(const std::filesystem::path& canonical) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.poisoned) return;
    std::erase(r.busy, canonical);
}

void poison_busy_registry_for_tests(bool poisoned) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.poisoned = poisoned;
}

VaultBusyGuard::VaultBusyGuard(VaultBusyGuard&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

VaultBusyGuard& VaultBusyGuard::operator=(VaultBusyGuard&& other) noexcept {
    if (this != &other) {
        // The entry held so far is given up first, while path_ still names it.
        release();
        path_ = std::move(other.path_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

VaultBusyGuard::~VaultBusyGuard() {
    release();
}

void VaultBusyGuard::release() {
    if (!held_) return;
    held_ = false;
    release_vault_busy(path_);
}

}  // namespace lumaret::sync
