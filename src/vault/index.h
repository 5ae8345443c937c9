#pragma once

// The note index: the `NoteMeta` of every note of a vault, kept process-wide for the vault scanned
// last so that a repeated scan is cheap.
//
// A note whose native stamp is unchanged is taken over without being opened; a note identified by
// the digest of its bytes is read and hashed but not parsed again while the digest holds. The rest
// is parsed, on up to four worker threads when enough notes wait. The in-memory table is bounded in
// entries and bytes and is backed by a protected, sharded disk cache (vault/index_cache.h), so that
// a restart does not parse everything again. Progress goes to the page as "index-progress" events.
//
// One mutex guards the index for a whole scan. A fault inside a scan leaves the index unusable
// ("Cannot access note index") until the application restarts, rather than letting later scans
// work on a half-updated table.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/digest.h"
#include "common/result.h"
#include "settings/replies.h"
#include "vault/note_walk.h"

namespace lumaret::vault {

inline constexpr std::string_view CANNOT_ACCESS_NOTE_INDEX = "Cannot access note index";
inline constexpr std::string_view CANNOT_OPEN_VAULT = "Cannot open vault: ";
inline constexpr std::string_view EXPECTED_VAULT_DIRECTORY = "Expected a vault directory";
inline constexpr std::string_view INDEX_PROGRESS_EVENT = "index-progress";

inline constexpr size_t INDEX_SHARD_COUNT = 32;
inline constexpr size_t MAX_INDEX_ENTRIES = 131072;
inline constexpr uint64_t MAX_INDEX_TOTAL_SIZE = 134217728;  // 128 MiB of estimated size
inline constexpr uint64_t MAX_INDEX_ENTRY_SIZE = 524288;     // 512 KiB
// A wiki link's context longer than this keeps its note out of the disk cache: contexts are whole
// lines of the note, and the cache should not become a second copy of the notes' text.
inline constexpr size_t MAX_PERSISTED_CONTEXT_BYTES = 256;
inline constexpr size_t PARALLEL_PARSE_MIN_JOBS = 128;
inline constexpr unsigned MAX_PARSE_WORKERS = 4;
// From this many walked notes on, the table is searched on several threads.
inline constexpr size_t PARALLEL_LOOKUP_MIN_NOTES = 4096;
inline constexpr uint64_t PROGRESS_INTERVAL_NS = 150000000;

// A parsed note as the index shares it between its table and the results of its scans: a rescan
// hands out the same immutable notes instead of copying every one of them.
struct IndexedNote {
    NoteMeta meta;
    std::string sort_key;  // the lower-cased path, by which results are ordered
};
using SharedNote = std::shared_ptr<const IndexedNote>;
SharedNote make_indexed_note(NoteMeta meta);

// One remembered note.
struct IndexEntry {
    SharedNote note;
    Version stamp;
    uint64_t size = 0;     // estimate_entry_size(meta) when inserted
    uint64_t seen_in = 0;  // the scan that confirmed it (see NoteIndex::scan); 0: none
    bool persist = false;  // may be written to the disk cache
};

// What this process last read from or wrote to each shard file of a cache folder: the length and a
// hash of the JSON text inside, and the file's inode and size then, or none when it knows nothing of
// the file. A save compares a shard's new text with it instead of reading the file back, and skips a
// file that is still the one it knows and already holds that text. A wrong match (a hash collision)
// costs nothing but speed: every cached entry is checked against its note's stamp when it is used.
struct ShardFingerprints {
    struct Known {
        size_t text_length = 0;
        size_t text_hash = 0;
        uint64_t inode = 0;
        uint64_t file_size = 0;
        bool operator==(const Known&) const = default;
    };
    std::array<std::optional<Known>, INDEX_SHARD_COUNT> shards;
};

// The disk cache of one vault: its folder and the SHA-256 of the vault's canonical path, and what
// the shard files hold as far as this process knows (shared by the copies of the location).
struct IndexCacheLocation {
    std::filesystem::path folder;
    Sha256Digest vault_digest{};
    std::shared_ptr<ShardFingerprints> on_disk = std::make_shared<ShardFingerprints>();
};

// The in-memory index of one vault.
struct NoteIndex {
    std::optional<std::filesystem::path> vault;
    std::optional<IndexCacheLocation> cache;
    std::unordered_map<std::string, IndexEntry> entries;  // keyed by the exact vault-relative path
    uint64_t total_size = 0;
    uint64_t reused = 0;
    uint32_t dirty = 0;  // bit n: shard n of the disk cache must be rewritten
    // The number of the running scan (from 1; 0 marks no scan) and how many entries it confirmed so
    // far. Numbering the scans spares a pass over the whole table to clear the marks of the last one.
    uint64_t scan = 1;
    size_t seen_count = 0;
    // The notes of the last scan in result order, kept only while they are exactly the table's
    // notes: a rescan that changes nothing returns this order instead of sorting again. Every
    // change to the table forgets it.
    std::vector<SharedNote> sorted;

    // Inserts an entry unless a cap is reached (count, total size, or an entry above
    // MAX_INDEX_ENTRY_SIZE); `seen` marks it confirmed by the running scan. Callers remove an earlier
    // entry for the path first. Returns whether the entry was inserted; a note left out is still
    // returned by its scan and read again next time.
    bool memo_insert_entry(SharedNote note, Version stamp, bool seen, bool persist);
    // Removes the entry for a path, marking its shard dirty when it was persisted.
    void remove_entry(const std::string& rel_path);
    void mark_dirty(std::string_view rel_path);
    // Marks an entry confirmed by the running scan.
    void mark_seen(IndexEntry& entry);
    // Drops every entry and forgets the vault and its cache.
    void clear();
};

// The shard (0 to 31) of a vault-relative path: an FNV-1a-style hash of its bytes starting from 0.
uint32_t shard_of_path(std::string_view rel_path);

// The estimated memory of one entry in bytes; the caps of the table count in this unit.
uint64_t estimate_entry_size(const NoteMeta& meta);

// The result of one scan with the notes shared with the index.
struct IndexScan {
    std::vector<SharedNote> notes;  // sorted by lower-cased path
    uint64_t skipped_count = 0;
    std::vector<std::string> skipped_files;
    uint64_t reused = 0;

    // The reply record, notes copied.
    IndexScanResult to_result() const;
    // The reply's compact JSON, the same text as json::write(to_result()) without the copies.
    std::string to_json() const;
};

// Scans the vault at `vault_path` (as the front-end gave it): every note's `NoteMeta`, sorted by
// lower-cased path, with the skipped notes and the number taken over from earlier scans.
// `cache_base` is the application cache folder; without it the index keeps no disk cache. Fails
// with CANNOT_ACCESS_NOTE_INDEX, CANNOT_OPEN_VAULT + system text, EXPECTED_VAULT_DIRECTORY or the
// walker's CANNOT_LIST_VAULT + system text.
Result<IndexScan> scan_note_index(std::string_view vault_path,
                                  const std::optional<std::filesystem::path>& cache_base);

// The same scan as a reply record.
Result<IndexScanResult> refresh_vault_index(std::string_view vault_path,
                                            const std::optional<std::filesystem::path>& cache_base);

// ---- Test hooks ----

struct IndexTestHooks {
    // Called (on any thread) right before a note file is opened for reading.
    std::function<void(const std::filesystem::path&)> on_note_open;
    // Replaces the number of processors that decides on parallel parsing.
    std::optional<unsigned> available_parallelism;
    // Called on the scanning thread with the number of threads parsing (0: the scanning thread
    // alone, without helpers).
    std::function<void(unsigned)> on_parse_workers;
    // Replaces the walk's start time (0: no note gets a native stamp).
    std::optional<uint64_t> walk_scan_start_ms;
};
// Installs hooks for the following scans; an empty set removes them.
void set_index_test_hooks(IndexTestHooks hooks);
// Forgets the in-memory index, as a restart of the application would (the disk cache stays).
// Also clears a fault left by an earlier scan.
void reset_note_index_for_tests();

}  // namespace lumaret::vault
