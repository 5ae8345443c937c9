#pragma once

// One WebDAV synchronisation of a vault: scan, listing, the shared deletion log, the per-file
// decisions, the deletions, and the compare-and-save of the sync state.
//
// A run records nothing of its decisions until its final commit, apart from deletions that must
// not be lost; a failed or interrupted run is simply run again, and the decisions are re-derived
// from digests and entity tags.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "settings/replies.h"
#include "sync/e2e.h"
#include "sync/progress.h"
#include "sync/transfer.h"
#include "sync/webdav.h"

namespace lumaret::sync {

inline constexpr std::string_view WEBDAV_URL_EMPTY = "WebDAV URL is empty";
inline constexpr std::string_view CANNOT_SCAN_VAULT = "Cannot scan vault: ";
inline constexpr std::string_view CANNOT_SYNC_SYMLINK = "Cannot sync a symbolic link: ";
inline constexpr std::string_view COULD_NOT_SAVE_PENDING = " Could not save pending deletions: ";
// Deletions older than this are dropped from the shared log.
inline constexpr uint64_t DELETION_RETENTION_MS = 7'776'000'000;

// Builds the run's client, reports the start and runs; a failed run sends the last progress again.
Result<SyncResult> run_webdav_sync(const std::string& vault_path, const VaultSyncConfig& config,
                                   ProgressReporter& progress);

// The run itself, over a connection the caller built.
Result<SyncResult> sync_with_webdav(const std::string& vault_path, const VaultSyncConfig& config,
                                    WebDavConnection& connection);

// Queues the deletion of recorded files that are still on the server but vanished here without the
// vault store noticing (while the application was closed). True when it queued anything.
bool queue_unrecorded_deletions(SyncManifest& manifest, const std::map<std::string, FileFingerprint>& scanned,
                                const std::map<std::string, RemoteEntry>& listed,
                                const std::set<std::string>& conflict_paths, const std::set<std::string>& skipped,
                                uint64_t now);

// The run's file and folder deletions: its own pending ones and the shared log's, the older ones
// dropped, and those that a later local re-creation revived removed.
std::pair<TimeMap, TimeMap> merge_deletions(const SyncManifest& manifest, const RemoteTombstones& log,
                                            bool include_attachments, uint64_t cutoff);

// Adds the listed folders that the run's server deletions leave empty, unless protected or holding
// entries the run does not manage.
void add_emptied_folders(const DeletionPlan& plan, const std::set<std::string>& listed_folders,
                         const std::set<std::string>& protected_folders, const std::set<std::string>& foreign_folders,
                         TimeMap& folder_deletions);

}  // namespace lumaret::sync
