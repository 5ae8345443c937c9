#pragma once

// The local-change recorders: the vault store reports every deletion, creation, re-creation by
// writing and move, and these keep the vault's sync state up to date between runs. They never fail
// their caller; a state that cannot be loaded or saved marks the sync journal instead.
//
// They take no lock: their callers hold the file-operations lock, so that a recorder's load, change
// and save cannot fall between a run's final comparison and its save, or between two recorders.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sync/state.h"
#include "vault/sync_hooks.h"

namespace lumaret::sync {

inline constexpr std::string_view SYNC_STATE_CHANGED_SHORT = "Local sync state changed during transfer";

// The shared deletion log as a run read or meant to publish it: path -> deletion time.
struct RemoteTombstones {
    TimeMap files;
    TimeMap dirs;
    bool operator==(const RemoteTombstones&) const = default;
};

void record_local_deletions(const std::filesystem::path& vault, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders);
void record_local_creations(const std::filesystem::path& vault, const std::vector<std::string>& files,
                            const std::vector<std::string>& folders);
void record_local_write(const std::filesystem::path& vault, std::string_view rel_path);
// The map work of a creation: each path leaves the tombstones and enters the revivals with a time
// later than any deletion it replaces; every ancestor folder is revived too.
void apply_local_creations(SyncManifest& manifest, const std::vector<std::string>& files,
                           const std::vector<std::string>& folders, uint64_t now);

// Drops a file's record (the path as given, not normalised). Errors: SYNC_JOURNAL_NEEDS_ATTENTION,
// the state's load, parse or save errors (a failed save marks the journal).
Status forget_sync_record(const std::filesystem::path& vault, const std::string& path);

// Keeps the deletions a run failed to publish as pending, for the next run. Writes nothing when
// nothing is new. Errors: FILE_OPERATIONS_LOCK_FAILED, SYNC_JOURNAL_NEEDS_ATTENTION,
// SYNC_STATE_CHANGED_SHORT, the state's load or save errors.
Status save_pending_deletions(const std::filesystem::path& vault,
                              const std::optional<std::string>& start_bytes, SyncManifest& working,
                              const RemoteTombstones& remote, const RemoteTombstones& intended);

// The synchronisation's answers to the vault store's reports, installed by the start-up.
std::shared_ptr<vault::SyncHooks> make_sync_hooks();
void install_sync_bookkeeping();

}  // namespace lumaret::sync
