#pragma once

// The disk cache of the note index: 32 shard files "index-00.bin" to "index-31.bin" in the folder
// ".lumaret-index-v1" of the application cache directory, outside every vault. Each file is a
// protected blob (platform/protect.h) of a compact JSON snapshot
//
//     [1, [32 digest bytes], shard number, [[Version, NoteMeta], ...]]
//
// holding the entries of one vault whose paths fall into that shard; the digest (SHA-256 of the
// vault's canonical path) tells which vault wrote the file. One set of files serves all vaults: a
// file written for another vault is ignored when read.
//
// Every problem with the cache is silent. A shard that is missing, a link, oversized, foreign
// (another key, vault or shard number), damaged or holding any entry that fails a check is ignored as
// a whole; a failed save makes the index memory-only. No scan ever fails because of the cache.
// Everything the saver writes passes the loader's checks, so a shard is never rewritten only to be
// refused again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vault/index.h"

namespace lumaret::vault {

inline constexpr std::string_view INDEX_CACHE_DIR_NAME = ".lumaret-index-v1";
inline constexpr uint32_t SNAPSHOT_FORMAT_VERSION = 1;
// Limits of one shard: the protected file, the JSON text inside it, and the summed estimated sizes
// of the entries written into it.
inline constexpr uint64_t MAX_SHARD_FILE_BYTES = 1581056;
inline constexpr uint64_t MAX_SHARD_JSON_BYTES = 1572864;
inline constexpr uint64_t MAX_SHARD_ENTRY_BUDGET = 4718592;
inline constexpr size_t MAX_CACHED_PATH_BYTES = 32768;
inline constexpr int SNAPSHOT_NESTING_LIMIT = 128;

// Finds (and creates) the cache folder for a vault under the application cache folder `cache_base`.
// None when the base is relative, would lie inside the vault or hold it, is a link, or cannot be
// created or canonicalized.
std::optional<IndexCacheLocation> locate_index_cache_dir(const std::filesystem::path& vault_canonical,
                                                         const std::filesystem::path& cache_base);

// The file of one shard, none when the folder or the file is a link.
std::optional<std::filesystem::path> index_shard_path(const std::filesystem::path& cache_folder,
                                                      uint32_t shard);

// Inserts the entries of every valid shard of this vault into the table (as unseen, persisted), in
// shard order. The shards are read and decoded on up to `threads` threads.
void load_index_snapshot(const IndexCacheLocation& location, NoteIndex& index, unsigned threads = 1);

// Rewrites every shard whose dirty bit is set, in ascending order, preparing up to `threads` shards
// at once. Fails (with a text only tests look at) at the first shard that cannot be written; the
// shards before it stay written.
Status save_index_snapshot(const IndexCacheLocation& location, const NoteIndex& index, unsigned threads = 1);

// Whether an entry may be stored in shard `shard` and accepted when read back: its path is a
// plain vault-relative note path of that shard, its title follows from the path, its size fits.
bool is_cacheable_entry(const NoteMeta& meta, uint32_t shard);

}  // namespace lumaret::vault
