/*
 * Forwards the store's reports and conflict questions to one process-wide `SyncHooks` object.
 * `current` copies the shared pointer under the mutex, and the hook then runs outside it. A slow
 * hook therefore blocks neither an install nor other callers, and an object replaced during a call
 * lives until that call returns.
 */
#include "vault/sync_hooks.h"

#include <mutex>

#include "sync/conflicts.h"

namespace lumaret::vault {

namespace {

// Until the synchronisation installs its bookkeeping nothing is recorded. Conflicts are a different
// matter: checked writes register real conflict copies even without synchronisation, so the default
// keeps them in the vault's conflict registry and a rename still refuses to move a note whose
// conflict is unresolved.
class NoSyncHooks final : public SyncHooks {
public:
    void record_local_write(const std::filesystem::path&, const std::string&) override {}
    void record_local_creations(const std::filesystem::path&, const std::vector<std::string>&,
                                const std::vector<std::string>&) override {}
    void record_local_deletions(const std::filesystem::path&, const std::vector<std::string>&,
                                const std::vector<std::string>&) override {}
    Status register_conflict(const std::filesystem::path& vault_root, const std::string& original,
                             const std::string& copy) override {
        // The `sync::` qualifier is needed: the bare name would find this member function and
        // recurse without end.
        return sync::register_conflict(vault_root, original, copy);
    }
    Result<std::set<std::string>> conflict_paths(const std::filesystem::path& vault_root) override {
        return sync::conflict_paths(vault_root);
    }
};

// Function-local statics are built on first use, so code that runs during static initialisation
// elsewhere finds them ready.
std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}

// Hands out the shared slot itself, so callers hold `hooks_mutex()` while they use the reference.
std::shared_ptr<SyncHooks>& installed() {
    static std::shared_ptr<SyncHooks> hooks = std::make_shared<NoSyncHooks>();
    return hooks;
}

std::shared_ptr<SyncHooks> current() {
    std::lock_guard lock(hooks_mutex());
    return installed();
}

}  // namespace

void install_sync_hooks(std::shared_ptr<SyncHooks> hooks) {
    std::lock_guard lock(hooks_mutex());
    // Null is replaced before it is stored, so `current()` can be dereferenced without a test.
    installed() = hooks ? std::move(hooks) : std::make_shared<NoSyncHooks>();
}

void record_local_write(const std::filesystem::path& vault_root, const std::string& rel_path) {
    current()->record_local_write(vault_root, rel_path);
}

void record_local_creations(const std::filesystem::path& vault_root, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders) {
    // A report with nothing in it stops here; one that names only folders still goes on.
    if (files.empty() && folders.empty()) return;
    current()->record_local_creations(vault_root, files, folders);
}

void record_local_deletions(const std::filesystem::path& vault_root, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders) {
    if (files.empty() && folders.empty()) return;
    current()->record_local_deletions(vault_root, files, folders);
}

Status register_conflict(const std::filesystem::path& vault_root, const std::string& original,
                         const std::string& copy) {
    return current()->register_conflict(vault_root, original, copy);
}

Result<std::set<std::string>> conflict_paths(const std::filesystem::path& vault_root) {
    return current()->conflict_paths(vault_root);
}

}  // namespace lumaret::vault
