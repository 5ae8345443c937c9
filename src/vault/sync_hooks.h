#pragma once

// What the vault store tells the synchronisation. After a note write, a creation, a deletion to the
// trash, a restore or a move has succeeded, the store reports the vault-relative paths that appeared
// or left; the bookkeeping never fails or delays the command. The checked write registers its
// conflict copies, and rename and move ask which paths take part in an unresolved conflict.
//
// The synchronisation installs its implementation with `install_sync_hooks`; until then the record
// calls do nothing, while conflicts go to the vault's conflict registry (`.lumaret/conflicts.json`).

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumaret::vault {

class SyncHooks {
public:
    virtual ~SyncHooks() = default;
    // A file was just written (every note write).
    virtual void record_local_write(const std::filesystem::path& vault_root, const std::string& rel_path) = 0;
    // Files and folders appeared (note and folder creation, the new paths of a move, a trash restore).
    virtual void record_local_creations(const std::filesystem::path& vault_root,
                                        const std::vector<std::string>& files,
                                        const std::vector<std::string>& folders) = 0;
    // Files and folders left (deletion to the trash, the old paths of a move, the demo clean-up).
    virtual void record_local_deletions(const std::filesystem::path& vault_root,
                                        const std::vector<std::string>& files,
                                        const std::vector<std::string>& folders) = 0;
    // Registers a conflict copy beside its original; the error text goes back to the caller unchanged.
    virtual Status register_conflict(const std::filesystem::path& vault_root, const std::string& original,
                                     const std::string& copy) = 0;
    // The paths named by registered conflicts (originals and copies), or the registry's error.
    virtual Result<std::set<std::string>> conflict_paths(const std::filesystem::path& vault_root) = 0;
};

// Installs the synchronisation's implementation (replacing any earlier one); null restores the
// default that records nothing.
void install_sync_hooks(std::shared_ptr<SyncHooks> hooks);

// The calls the vault store makes. The three record calls never report anything.
void record_local_write(const std::filesystem::path& vault_root, const std::string& rel_path);
void record_local_creations(const std::filesystem::path& vault_root, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders);
void record_local_deletions(const std::filesystem::path& vault_root, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders);
Status register_conflict(const std::filesystem::path& vault_root, const std::string& original,
                         const std::string& copy);
Result<std::set<std::string>> conflict_paths(const std::filesystem::path& vault_root);

}  // namespace lumaret::vault
