#pragma once

// The sync-busy registry: while a synchronisation run, a repair of the sync state or a conflict
// resolution holds a vault's entry, any of them started on the same vault fails at once with
// VAULT_SYNC_BUSY. Nothing waits. A vault is named by its canonical folder path, so two path texts
// that reach one folder are one vault.

#include <filesystem>
#include <string_view>

#include "common/poison.h"
#include "common/result.h"

namespace lumaret::sync {

inline constexpr std::string_view VAULT_SYNC_BUSY = "Vault sync is busy. Retry when it finishes.";

// The proof that the holder owns a vault's entry; ending it, on every exit, releases the entry.
class VaultBusyGuard {
public:
    VaultBusyGuard(VaultBusyGuard&& other) noexcept;
    VaultBusyGuard& operator=(VaultBusyGuard&& other) noexcept;
    VaultBusyGuard(const VaultBusyGuard&) = delete;
    VaultBusyGuard& operator=(const VaultBusyGuard&) = delete;
    ~VaultBusyGuard();

    const std::filesystem::path& canonical_path() const { return path_; }

private:
    friend Result<VaultBusyGuard> acquire_vault_busy(std::string_view vault_path);
    explicit VaultBusyGuard(std::filesystem::path path) : path_(std::move(path)), held_(true) {}
    void release();

    std::filesystem::path path_;
    bool held_ = false;
};

// Errors: the folder's canonicalisation error ("... (os error N)"), POISONED_LOCK, VAULT_SYNC_BUSY.
Result<VaultBusyGuard> acquire_vault_busy(std::string_view vault_path);
// Removes the entry of a canonical path; the guard calls it when it ends.
void release_vault_busy(const std::filesystem::path& canonical);

// Tests: marks the registry's mutex as left behind by a failed holder, or clears that mark.
void poison_busy_registry_for_tests(bool poisoned);

}  // namespace lumaret::sync
