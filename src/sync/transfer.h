#pragma once

// The per-file step of a WebDAV run: for one path it compares the local file as the scan saw it,
// the record of the last synchronisation and the server's listing (fetching the server's copy when
// these leave a doubt), then uploads, downloads, keeps both versions as a conflict, queues a
// deletion or does nothing, and builds the path's next record.
//
// Every local change is made under the file-operations lock, from the check that the file is still
// what the scan saw to the finished write, and never across a request to the server. Uploads read
// the file without the lock and compare it with the scan's digest instead.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sync/file_scan.h"
#include "sync/propfind.h"
#include "sync/recorders.h"
#include "sync/shared.h"
#include "sync/state.h"
#include "sync/webdav.h"

namespace lumaret::sync {

inline constexpr std::string_view REMOTE_DISAPPEARED = "WebDAV file disappeared during sync: ";
inline constexpr std::string_view MISSING_EXTENSION = "Missing extension: ";

// The working state of one run, in memory only.
struct WebDavRun {
    std::filesystem::path vault;
    const VaultSyncConfig& config;
    WebDavConnection& connection;

    SyncManifest manifest;
    std::set<std::string> conflict_paths;
    std::map<std::string, FileFingerprint> scanned;
    std::set<std::string> skipped;
    std::map<std::string, RemoteEntry> listed;
    std::set<std::string> listed_folders;
    std::set<std::string> foreign_folders;
    RemoteTombstones log;
    uint64_t now = 0;
    uint64_t cutoff = 0;

    TimeMap file_deletions;
    TimeMap folder_deletions;
    std::map<std::string, SyncFileRecord> new_records;
    DeletionPlan plan;
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    uint64_t deleted = 0;
    std::vector<std::string> conflicts;
    std::vector<std::string> preserved_edits;
};

// Decides and carries out what one candidate path needs. The run stops at the first error.
Status sync_one_file(WebDavRun& run, const std::string& path);

// Whether the listed tag proves the server still holds what the record describes: a strong tag equal
// to the recorded one, recorded under the current encryption setting.
bool remote_unchanged(std::string_view listed_etag, bool e2e_enabled, const std::optional<SyncFileRecord>& record);

// Writes a downloaded file into the vault once the local file is still as scanned (or still absent),
// creating its folders. Errors: those of the check, "Cannot create folder for {path}: {error}", the
// atomic write's.
Status write_downloaded_file(const std::filesystem::path& vault, const std::string& path,
                             const std::optional<FileFingerprint>& local, std::string_view bytes);

// Keeps the server's version beside the local file as "{stem} (conflict {local time}{ suffix}).{ext}"
// and registers the pair. The copy's vault-relative path.
Result<std::string> save_conflict_copy(const std::filesystem::path& vault, const std::string& path,
                                       const FileFingerprint& local, std::string_view bytes);

}  // namespace lumaret::sync
