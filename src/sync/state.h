#pragma once

// The local sync state of a vault: what the last run knew of every file, the endpoint the state
// belongs to, the bookkeeping of deletions and re-creations between runs, and the history of runs.
// It lives in the vault's `.lumaret` folder as `sync_state.json` (compact JSON) and its
// self-verifying copy `sync_state.verified` (64 lower-case hexadecimal digits of the JSON's SHA-256,
// then the same JSON bytes). Every save writes both, the JSON first, each through the atomic write,
// so a crash leaves each file whole; the copy lets a repair recover a state whose JSON was damaged.
//
// Whoever stores a state must hold the file-operations lock: `commit_sync_state` takes it itself,
// the local-change recorders run inside vault-store operations that hold it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "settings/replies.h"
#include "sync/file_scan.h"

namespace lumaret::sync {

inline constexpr std::string_view SYNC_DOT_FOLDER = ".lumaret";
inline constexpr std::string_view SYNC_STATE_FILE = "sync_state.json";
inline constexpr std::string_view SYNC_VERIFIED_FILE = "sync_state.verified";

inline constexpr std::string_view CANNOT_READ_SYNC_STATE = "Cannot read sync state: ";
inline constexpr std::string_view INVALID_SYNC_STATE = "Invalid sync state: ";
inline constexpr std::string_view MISSING_SYNC_STATE_REVIEW = "Missing sync state. Review the verified copy.";
inline constexpr std::string_view SYNC_STATE_CHANGED_DURING_TRANSFER =
    "Local sync state changed during transfer. Retry to merge changes.";

// At most this many runs are kept in the history, newest first.
inline constexpr size_t SYNC_HISTORY_LIMIT = 20;

struct SyncFileRecord {
    std::string local_sha256;
    std::string remote_etag;
    bool encrypted = false;
    std::optional<Stamp> stamp;  // written only when present
    bool operator==(const SyncFileRecord&) const = default;
};

// One synchronisation in the vault's history; the reply record the commands answer with.
using SyncHistoryEntry = lumaret::SyncHistoryEntry;

using TimeMap = std::map<std::string, uint64_t>;

struct SyncManifest {
    std::string endpoint_id;
    uint64_t last_sync_ms = 0;
    std::map<std::string, SyncFileRecord> files;
    std::vector<SyncHistoryEntry> history;
    TimeMap tombstones;
    TimeMap dir_tombstones;
    TimeMap pending_deletes;
    TimeMap pending_dir_deletes;
    TimeMap revived_files;
    TimeMap revived_dirs;
    bool operator==(const SyncManifest&) const = default;
};

inline SyncManifest empty_sync_manifest() {
    return {};
}

// The reader of a stored state: the record rules, nesting up to 128 levels, only white space after
// the document. A failure is the JSON reader's message.
Result<SyncManifest> sync_manifest_from_json(std::string_view bytes);
std::string sync_manifest_to_json(const SyncManifest& manifest);

// The path of a file in the vault's `.lumaret`; the folder and then the file are refused when they
// are links ("Refusing linked path: {path}", or "{path}: {error}"). A missing one passes.
Result<std::filesystem::path> sync_state_path(const std::filesystem::path& vault, std::string_view name);
// A state file's bytes, none when it is missing. Errors: CANNOT_READ_SYNC_STATE + the system's
// text, or the path's refusal.
Result<std::optional<std::string>> read_sync_state_file(const std::filesystem::path& vault,
                                                        std::string_view name);
// Writes both files (creating `.lumaret`) and returns the JSON bytes written.
Result<std::string> save_sync_state(const std::filesystem::path& vault, const SyncManifest& manifest);
// The manifest a verified copy carries, when its digest is right (lower case) and its JSON reads.
std::optional<SyncManifest> read_verified_copy(std::string_view content);
// The raw bytes of `sync_state.json`, none when the vault has no state. A missing JSON beside a
// verified copy fails with MISSING_SYNC_STATE_REVIEW.
Result<std::optional<std::string>> load_sync_state(const std::filesystem::path& vault);
// No bytes: the empty manifest. Errors: INVALID_SYNC_STATE + the reader's message.
Result<SyncManifest> parse_sync_manifest(const std::optional<std::string>& bytes);
// The journal test, the load and the parse in one.
Result<SyncManifest> load_sync_manifest(const std::filesystem::path& vault);
// The same, shared and read-only. The last parse is kept with the bytes it was made from and reused
// while the file holds exactly those bytes, so a caller that only looks (every note write does)
// pays for reading and comparing the file, not for parsing it again.
Result<std::shared_ptr<const SyncManifest>> load_sync_manifest_shared(const std::filesystem::path& vault);
// The recorders' save: it never reports; a journal that cannot be tested or is marked, or a save
// that fails, marks the journal instead.
void store_sync_manifest(const std::filesystem::path& vault, const SyncManifest& manifest);
// Compare-and-save: stores `manifest` only while `sync_state.json` still holds `start_bytes` (or is
// still absent when they are none). Takes the file-operations lock. Returns the bytes written, which
// replace the run's start bytes for a later commit of the same run.
Result<std::string> commit_sync_state(const std::filesystem::path& vault, const SyncManifest& manifest,
                                      const std::optional<std::string>& start_bytes);
// True when the two optional byte strings are both absent or hold the same bytes.
bool same_state_bytes(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The after-run update: new file records and tombstones, no pending deletions, revivals older than
// the cutoff pruned, and a history entry "dav-{time}" in front, at most SYNC_HISTORY_LIMIT kept.
void finish_sync_state(SyncManifest& manifest, std::map<std::string, SyncFileRecord> files,
                       const std::pair<TimeMap, TimeMap>& tombstones, uint64_t cutoff_ms, uint64_t run_ms,
                       std::string_view summary);

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::SyncFileRecord> {
    static constexpr std::string_view name = "SyncFileRecord";
    static constexpr auto fields =
        std::make_tuple(field("local_sha256", &sync::SyncFileRecord::local_sha256, FIELD_DEFAULT),
                        field("remote_etag", &sync::SyncFileRecord::remote_etag, FIELD_DEFAULT),
                        field("encrypted", &sync::SyncFileRecord::encrypted, FIELD_DEFAULT),
                        field("stamp", &sync::SyncFileRecord::stamp, FIELD_DEFAULT));
    // The stamp key is left out entirely when there is no stamp (never written as null).
    static void write(Writer& w, const sync::SyncFileRecord& r) {
        w.begin_object();
        w.key("local_sha256");
        w.string(r.local_sha256);
        w.key("remote_etag");
        w.string(r.remote_etag);
        w.key("encrypted");
        w.boolean(r.encrypted);
        if (r.stamp) {
            w.key("stamp");
            write_to(w, *r.stamp);
        }
        w.end_object();
    }
};

template <>
struct Record<sync::SyncManifest> {
    using M = sync::SyncManifest;
    static constexpr std::string_view name = "SyncManifest";
    static constexpr auto fields = std::make_tuple(
        field("endpoint_id", &M::endpoint_id, FIELD_DEFAULT),
        field("last_sync_ms", &M::last_sync_ms, FIELD_DEFAULT), field("files", &M::files, FIELD_DEFAULT),
        field("history", &M::history, FIELD_DEFAULT), field("tombstones", &M::tombstones, FIELD_DEFAULT),
        field("dir_tombstones", &M::dir_tombstones, FIELD_DEFAULT),
        field("pending_deletes", &M::pending_deletes, FIELD_DEFAULT),
        field("pending_dir_deletes", &M::pending_dir_deletes, FIELD_DEFAULT),
        field("revived_files", &M::revived_files, FIELD_DEFAULT),
        field("revived_dirs", &M::revived_dirs, FIELD_DEFAULT));
};

}  // namespace lumaret::json
