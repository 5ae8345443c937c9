/*
 * Loads, checks and saves the sync manifest, which is kept as a JSON file and a second copy led by
 * its SHA-256 digest. Loading yields the raw bytes first and parses them afterwards, because those
 * bytes later show whether the state changed during a run. Recorders save through
 * store_sync_manifest, which reports trouble just by marking the journal; a run calls
 * finish_sync_state and then commit_sync_state, which locks, compares and returns errors. Note
 * writes use load_sync_manifest_shared, which reuses the last parse while the file still holds the
 * same text.
 */
#include "sync/state.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/digest.h"
#include "common/os_error.h"
#include "common/time.h"
#include "platform/fs.h"
#include "sync/journal.h"
#include "sync/shared.h"
#include "vault/atomic_write.h"
#include "vault/paths.h"

namespace lumaret::sync {

namespace fs = std::filesystem;

namespace {

constexpr size_t DIGEST_HEX_LENGTH = 64;

// The digest is followed by the JSON with no separator; read_verified_copy relies on this and
// splits after 64 characters.
std::string verified_copy_of(std::string_view json) {
    return sha256_hex(json) + std::string(json);
}

// An entry exactly at the cutoff stays: with a cutoff of 1000, 999 goes and 1000 is kept.
void prune_below(TimeMap& map, uint64_t cutoff) {
    std::erase_if(map, [&](const auto& entry) { return entry.second < cutoff; });
}

}  // namespace

Result<SyncManifest> sync_manifest_from_json(std::string_view bytes) {
    return json::read_text<SyncManifest>(bytes);
}

std::string sync_manifest_to_json(const SyncManifest& manifest) {
    return json::write(manifest);
}

Result<fs::path> sync_state_path(const fs::path& vault, std::string_view name) {
    const fs::path dot = vault / SYNC_DOT_FOLDER;
    TRY(vault::refuse_linked_path(dot));
    fs::path full = dot / name;
    TRY(vault::refuse_linked_path(full));
    return full;
}

Result<std::optional<std::string>> read_sync_state_file(const fs::path& vault, std::string_view name) {
    const fs::path path = TRY(sync_state_path(vault, name));
    auto stat = platform::stat_path(path, false);
    if (!stat) return fail(std::string(CANNOT_READ_SYNC_STATE) + stat.message());
    if (!stat->has_value()) return std::optional<std::string>();
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return fail(std::string(CANNOT_READ_SYNC_STATE) + bytes.message());
    return std::optional<std::string>(std::move(bytes).value());
}

Result<std::string> save_sync_state(const fs::path& vault, const SyncManifest& manifest) {
    const fs::path json_path = TRY(sync_state_path(vault, SYNC_STATE_FILE));
    const fs::path verified_path = TRY(sync_state_path(vault, SYNC_VERIFIED_FILE));
    if (auto made = platform::create_directories(json_path.parent_path()); !made) {
        return fail(path_message(json_path.parent_path(), made.message()));
    }
    std::string json = sync_manifest_to_json(manifest);
    // The JSON goes first, the copy second. A failure between the two leaves a new JSON beside an
    // old copy, which is why the callers here mark the journal on any error. The returned text is
    // exactly what was written.
    TRY(vault::write_atomic(json_path, json));
    TRY(vault::write_atomic(verified_path, verified_copy_of(json)));
    return json;
}

std::optional<SyncManifest> read_verified_copy(std::string_view content) {
    // Shorter content cannot hold a digest, and the substr below would throw when starting past
    // its end.
    if (content.size() < DIGEST_HEX_LENGTH) return std::nullopt;
    const std::string_view json = content.substr(DIGEST_HEX_LENGTH);
    // Byte for byte: a digest written in upper case is not the copy this program writes.
    if (sha256_hex(json) != content.substr(0, DIGEST_HEX_LENGTH)) return std::nullopt;
    auto manifest = sync_manifest_from_json(json);
    if (!manifest) return std::nullopt;
    return std::move(manifest).value();
}

Result<std::optional<std::string>> load_sync_state(const fs::path& vault) {
    auto bytes = TRY(read_sync_state_file(vault, SYNC_STATE_FILE));
    if (bytes) return bytes;
    // A copy without its JSON means a state once existed. Reporting "no state" would let the
    // caller start from an empty manifest, so this is an error instead.
    const fs::path verified = TRY(sync_state_path(vault, SYNC_VERIFIED_FILE));
    auto stat = platform::stat_path(verified, false);
    if (!stat) return fail(path_message(verified, stat.message()));
    if (stat->has_value()) return fail(std::string(MISSING_SYNC_STATE_REVIEW));
    return std::optional<std::string>();
}

Result<SyncManifest> parse_sync_manifest(const std::optional<std::string>& bytes) {
    if (!bytes) return empty_sync_manifest();
    auto manifest = sync_manifest_from_json(*bytes);
    if (!manifest) return fail(std::string(INVALID_SYNC_STATE) + manifest.message());
    return manifest;
}

Result<SyncManifest> load_sync_manifest(const fs::path& vault) {
    TRY(check_sync_journal(vault));
    auto bytes = TRY(load_sync_state(vault));
    return parse_sync_manifest(bytes);
}

namespace {

// The last parse of a state, with the exact text it was made from. One entry is enough: note
// writes go to the open vault.
struct LastParse {
    std::mutex mutex;
    fs::path path;
    std::string bytes;
    std::shared_ptr<const SyncManifest> manifest;
};

LastParse& last_parse() {
    static LastParse last;
    return last;
}

// Whether the open file holds exactly `expected`, read in chunks without keeping them.
bool holds_exactly(int fd, std::string_view expected) {
    auto stat = platform::stat_fd(fd);
    // A different size settles the matter without reading. Here and below a failure counts as a
    // mismatch, which merely costs the caller a full load.
    if (!stat || stat->size != expected.size()) return false;
    char buffer[65536];
    size_t at = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return at == expected.size();
        const auto got = static_cast<size_t>(n);
        // The length is tested before memcmp, because a file that grew after the stat would
        // otherwise be compared past the end of expected.
        if (at + got > expected.size() || std::memcmp(buffer, expected.data() + at, got) != 0) return false;
        at += got;
    }
}

}  // namespace

Result<std::shared_ptr<const SyncManifest>> load_sync_manifest_shared(const fs::path& vault) {
    TRY(check_sync_journal(vault));
    const fs::path path = TRY(sync_state_path(vault, SYNC_STATE_FILE));
    LastParse& last = last_parse();
    // A failed open is not reported here; load_sync_state below looks again and returns either the
    // error or no state.
    if (auto file = platform::open_regular_for_read(path); file.ok()) {
        std::lock_guard lock(last.mutex);
        // The key is the whole text, so a reuse can never hand out a state the file does not hold.
        if (last.manifest && last.path == path && holds_exactly(file->get(), last.bytes))
            return last.manifest;
    }
    auto bytes = TRY(load_sync_state(vault));
    if (!bytes) return std::make_shared<const SyncManifest>();
    auto shared = std::make_shared<const SyncManifest>(TRY(parse_sync_manifest(bytes)));
    // The parse ran without the mutex, so two threads may both do it and the later one is kept.
    // Path, bytes and manifest are replaced together, since a reuse depends on all three matching.
    std::lock_guard lock(last.mutex);
    last.path = path;
    last.bytes = std::move(*bytes);
    last.manifest = shared;
    return shared;
}

void store_sync_manifest(const fs::path& vault, const SyncManifest& manifest) {
    auto marked = is_sync_journal_marked(vault);
    // A journal that cannot be read is treated like a marked one: nothing is saved, and the mark
    // is set.
    if (!marked || *marked) {
        mark_sync_journal(vault);
        return;
    }
    if (auto saved = save_sync_state(vault, manifest); !saved) mark_sync_journal(vault);
}

bool same_state_bytes(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two missing states are equal, but a missing state differs from an empty file.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

Result<std::string> commit_sync_state(const fs::path& vault, const SyncManifest& manifest,
                                      const std::optional<std::string>& start_bytes) {
    // Held until the function returns, so the comparison and the save form one step for everyone
    // who takes this lock.
    vault::FileOpsGuard guard = TRY(lock_vault_files());
    TRY(check_sync_journal(vault));
    auto current = TRY(load_sync_state(vault));
    // A local change recorded while the run transferred files changed the state; storing now would
    // drop it, so the run is told to retry and the next one merges it.
    if (!same_state_bytes(current, start_bytes)) return fail(std::string(SYNC_STATE_CHANGED_DURING_TRANSFER));
    TRY(check_sync_journal(vault));
    auto saved = save_sync_state(vault, manifest);
    if (!saved) {
        mark_sync_journal(vault);
        return std::move(saved).error();
    }
    return saved;
}

void finish_sync_state(SyncManifest& manifest, std::map<std::string, SyncFileRecord> files,
                       const std::pair<TimeMap, TimeMap>& tombstones, uint64_t cutoff_ms, uint64_t run_ms,
                       std::string_view summary) {
    manifest.last_sync_ms = run_ms;
    manifest.files = std::move(files);
    // Both tombstone maps are replaced, not merged, and the pending deletions are cleared below.
    // The passed pair must therefore already contain each deletion that is to be remembered.
    manifest.tombstones = tombstones.first;
    manifest.dir_tombstones = tombstones.second;
    manifest.pending_deletes.clear();
    manifest.pending_dir_deletes.clear();
    prune_below(manifest.revived_files, cutoff_ms);
    prune_below(manifest.revived_dirs, cutoff_ms);
    // The id carries the run's time, while the readable time is taken now, so the two can differ
    // by the length of the run.
    SyncHistoryEntry entry{"dav-" + std::to_string(run_ms),
                           format_local_time(static_cast<int64_t>(now_ms()), "%Y-%m-%d %H:%M:%S"),
                           "WebDAV: " + std::string(summary)};
    manifest.history.insert(manifest.history.begin(), std::move(entry));
    // New entries go to the front, so cutting the end drops the oldest.
    if (manifest.history.size() > SYNC_HISTORY_LIMIT) manifest.history.resize(SYNC_HISTORY_LIMIT);
}

}  // namespace lumaret::sync
