/*
 * Turns local creations, deletions and writes into changes of the sync manifest's time maps. A
 * deletion takes a path out of the revivals and puts it into the tombstones and pending deletions;
 * a creation goes the other way and also revives the folders above. The new time is pushed past
 * the one it replaces in the opposite map, so the later event wins even when the clock went back.
 * Recorders load, change and store the manifest, while forget_sync_record and
 * save_pending_deletions return their errors to the caller.
 */
#include "sync/recorders.h"

#include <limits>

#include "sync/conflicts.h"
#include "sync/journal.h"
#include "sync/shared.h"

namespace lumaret::sync {

namespace fs = std::filesystem;

namespace {

// Stays at the largest value instead of wrapping to 0, which would make the newest event look like
// the oldest.
uint64_t plus_one(uint64_t t) {
    return t == std::numeric_limits<uint64_t>::max() ? t : t + 1;
}

// Sets an entry to `t` unless it already holds a later time.
void raise_to(TimeMap& map, const std::string& path, uint64_t t) {
    auto [it, inserted] = map.try_emplace(path, t);
    if (!inserted && it->second < t) it->second = t;
}

// Removes the path from both maps; the time that must be exceeded afterwards (now, or a removed
// time + 1 when that is later).
uint64_t take_after(TimeMap& first, TimeMap& second, const std::string& path, uint64_t now) {
    uint64_t t = now;
    for (TimeMap* map : {&first, &second}) {
        if (auto it = map->find(path); it != map->end()) {
            // With now = 1000, a time of 1500 in the first map and 900 in the second, t becomes
            // 1501 and stays 1501.
            t = std::max(t, plus_one(it->second));
            map->erase(it);
        }
    }
    return t;
}

void revive_ancestors(SyncManifest& m, const std::string& path, uint64_t t) {
    for (const std::string& folder : path_ancestors(path)) {
        // Each folder starts from t again and does not inherit the time of the folder below it.
        // For a/b/c.md with t = 1000 and a tombstone of 2000 on a, a/b is revived at 1000 and a at
        // 2001.
        const uint64_t u = take_after(m.dir_tombstones, m.pending_dir_deletes, folder, t);
        raise_to(m.revived_dirs, folder, u);
    }
}

// The counterpart of take_after for deletions. Just the listed paths are changed, so a deleted
// folder adds nothing for its contents. With now = 1000 and a revival at 1200, the deletion gets
// 1201 and so counts as the later event.
void delete_paths(const std::vector<std::string>& paths, TimeMap& revived, TimeMap& tombstones,
                  TimeMap& pending, uint64_t now) {
    for (const std::string& raw : paths) {
        const std::string path = normalize_slashes(raw);
        if (path.empty()) continue;
        uint64_t t = now;
        if (auto it = revived.find(path); it != revived.end()) {
            t = std::max(t, plus_one(it->second));
            revived.erase(it);
        }
        raise_to(tombstones, path, t);
        raise_to(pending, path, t);
    }
}

// Holds no state and passes each report to the free function of the same name. The sync:: prefix
// is needed: inside the class the bare name finds the member itself, which would call itself
// without end.
class SyncBookkeeping final : public vault::SyncHooks {
public:
    void record_local_write(const fs::path& vault_root, const std::string& rel_path) override {
        sync::record_local_write(vault_root, rel_path);
    }
    void record_local_creations(const fs::path& vault_root, const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) override {
        sync::record_local_creations(vault_root, files, folders);
    }
    void record_local_deletions(const fs::path& vault_root, const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) override {
        sync::record_local_deletions(vault_root, files, folders);
    }
    Status register_conflict(const fs::path& vault_root, const std::string& original,
                             const std::string& copy) override {
        return sync::register_conflict(vault_root, original, copy);
    }
    Result<std::set<std::string>> conflict_paths(const fs::path& vault_root) override {
        return sync::conflict_paths(vault_root);
    }
};

}  // namespace

void record_local_deletions(const fs::path& vault, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders) {
    if (files.empty() && folders.empty()) return;
    auto manifest = load_sync_manifest(vault);
    if (!manifest) {
        mark_sync_journal(vault);
        return;
    }
    const uint64_t now = now_ms();
    delete_paths(files, manifest->revived_files, manifest->tombstones, manifest->pending_deletes, now);
    delete_paths(folders, manifest->revived_dirs, manifest->dir_tombstones, manifest->pending_dir_deletes,
                 now);
    store_sync_manifest(vault, *manifest);
}

void apply_local_creations(SyncManifest& m, const std::vector<std::string>& files,
                           const std::vector<std::string>& folders, uint64_t now) {
    for (const std::string& raw : files) {
        const std::string path = normalize_slashes(raw);
        if (path.empty()) continue;
        const uint64_t t = take_after(m.tombstones, m.pending_deletes, path, now);
        raise_to(m.revived_files, path, t);
        // The folders start from the file's final t, not from now, so none is revived earlier than
        // the file in it. For a second file in the same folder, raise_to keeps the later revival.
        revive_ancestors(m, path, t);
    }
    for (const std::string& raw : folders) {
        const std::string path = normalize_slashes(raw);
        if (path.empty()) continue;
        const uint64_t t = take_after(m.dir_tombstones, m.pending_dir_deletes, path, now);
        raise_to(m.revived_dirs, path, t);
        revive_ancestors(m, path, t);
    }
}

void record_local_creations(const fs::path& vault, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders) {
    if (files.empty() && folders.empty()) return;
    auto manifest = load_sync_manifest(vault);
    if (!manifest) {
        mark_sync_journal(vault);
        return;
    }
    apply_local_creations(*manifest, files, folders, now_ms());
    store_sync_manifest(vault, *manifest);
}

void record_local_write(const fs::path& vault, std::string_view rel_path) {
    const std::string path = normalize_slashes(rel_path);
    if (path.empty()) return;
    // Every note write comes here, so the state is only looked at until a change is needed.
    auto shared = load_sync_manifest_shared(vault);
    if (!shared) {
        mark_sync_journal(vault);
        return;
    }
    // The reference stays valid because shared keeps the manifest alive until the function
    // returns, even if the cached parse is replaced meanwhile.
    const SyncManifest& seen = **shared;
    bool deleted_before = seen.tombstones.contains(path) || seen.pending_deletes.contains(path);
    for (const std::string& folder : path_ancestors(path)) {
        if (deleted_before) break;
        deleted_before = seen.dir_tombstones.contains(folder) || seen.pending_dir_deletes.contains(folder);
    }
    // A plain write of a note that was never deleted changes nothing and creates no state.
    if (!deleted_before) return;
    // The shared manifest is const and may be in use by other callers, so the change is made on a
    // copy.
    SyncManifest manifest = seen;
    apply_local_creations(manifest, {path}, {}, now_ms());
    store_sync_manifest(vault, manifest);
}

Status forget_sync_record(const fs::path& vault, const std::string& path) {
    TRY(check_sync_journal(vault));
    auto bytes = TRY(load_sync_state(vault));
    if (!bytes) return {};
    SyncManifest manifest = TRY(parse_sync_manifest(bytes));
    // The path is dropped without a tombstone or a revival, so it ends up unknown rather than
    // deleted. The folder maps and revived_files are left as they are.
    manifest.files.erase(path);
    manifest.pending_deletes.erase(path);
    manifest.tombstones.erase(path);
    TRY(check_sync_journal(vault));
    if (auto saved = save_sync_state(vault, manifest); !saved) {
        mark_sync_journal(vault);
        return std::move(saved).error();
    }
    return {};
}

// working is changed before the lock is taken and the state compared, so after an error it still
// holds the added deletions.
Status save_pending_deletions(const fs::path& vault, const std::optional<std::string>& start_bytes,
                              SyncManifest& working, const RemoteTombstones& remote,
                              const RemoteTombstones& intended) {
    bool changed = false;
    auto keep = [&](const TimeMap& wanted, const TimeMap& published, TimeMap& pending) {
        for (const auto& [path, time] : wanted) {
            // A deletion published with another time counts as unpublished: wanted 900 against
            // published 800 becomes pending.
            if (auto it = published.find(path); it != published.end() && it->second == time) continue;
            // An entry already pending keeps its own time and does not count as a change.
            if (pending.contains(path)) continue;
            pending.emplace(path, time);
            changed = true;
        }
    };
    keep(intended.files, remote.files, working.pending_deletes);
    keep(intended.dirs, remote.dirs, working.pending_dir_deletes);
    if (!changed) return {};

    vault::FileOpsGuard guard = TRY(lock_vault_files());
    TRY(check_sync_journal(vault));
    auto current = TRY(load_sync_state(vault));
    // working replaces the stored state whole, so saving it over anything but the bytes the run
    // started from would lose what was recorded since.
    if (!same_state_bytes(current, start_bytes)) return fail(std::string(SYNC_STATE_CHANGED_SHORT));
    TRY(check_sync_journal(vault));
    if (auto saved = save_sync_state(vault, working); !saved) {
        mark_sync_journal(vault);
        return std::move(saved).error();
    }
    return {};
}

std::shared_ptr<vault::SyncHooks> make_sync_hooks() {
    return std::make_shared<SyncBookkeeping>();
}

void install_sync_bookkeeping() {
    vault::install_sync_hooks(make_sync_hooks());
}

}  // namespace lumaret::sync
