#include "vault/index_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "common/json.h"
#include "parser.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "vault/atomic_write.h"
#include "vault/paths.h"

namespace lumaret::json {

// The native stamp inside a shard: {"device":…,"id":…,"changed":…,"modified":…,"size":…}, or the
// five values as an array in this order.
template <>
struct Record<vault::NativeStamp> {
    static constexpr std::string_view name = "Native";
    static constexpr std::string_view short_array = "struct Native with 5 elements";
    static constexpr auto fields = std::make_tuple(field("device", &vault::NativeStamp::device, REQUIRED),
                                                   field("id", &vault::NativeStamp::id, REQUIRED),
                                                   field("changed", &vault::NativeStamp::changed, REQUIRED),
                                                   field("modified", &vault::NativeStamp::modified, REQUIRED),
                                                   field("size", &vault::NativeStamp::size, REQUIRED));
};

}  // namespace lumaret::json

namespace lumaret::vault {
namespace {

// A stored `Version`: an object whose one key names the variant. Both variants are read as optional
// members and the result must hold exactly one; the member names are the stored keys.
struct StoredVersion {
    std::optional<NativeStamp> Native;
    std::optional<std::vector<uint8_t>> Digest;
};

// A shard's snapshot: [format version, vault digest, shard number, [[Version, NoteMeta], ...]].
struct StoredSnapshot {
    uint64_t version = 0;
    std::vector<uint8_t> digest;
    uint64_t shard = 0;
    std::vector<std::pair<StoredVersion, NoteMeta>> entries;
};

}  // namespace
}  // namespace lumaret::vault

namespace lumaret::json {

template <>
struct Record<vault::StoredVersion> {
    static constexpr std::string_view name = "Version";
    static constexpr auto fields =
        std::make_tuple(field("Native", &vault::StoredVersion::Native, FIELD_DEFAULT),
                        field("Digest", &vault::StoredVersion::Digest, FIELD_DEFAULT));
};

template <>
struct Record<vault::StoredSnapshot> {
    static constexpr std::string_view name = "Snapshot";
    static constexpr auto fields =
        std::make_tuple(field("version", &vault::StoredSnapshot::version, REQUIRED),
                        field("digest", &vault::StoredSnapshot::digest, REQUIRED),
                        field("shard", &vault::StoredSnapshot::shard, REQUIRED),
                        field("entries", &vault::StoredSnapshot::entries, REQUIRED));
};

}  // namespace lumaret::json

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NATIVE_KEY = "Native";
constexpr std::string_view DIGEST_KEY = "Digest";
constexpr mode_t CACHE_DIR_MODE = 0700;

// Whether `inner` equals `outer` or lies below it, compared name by name.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator adds an empty last name
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool exists_without_following(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

std::optional<fs::path> canonical_of(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) return std::nullopt;
    return canonical;
}

// ---- Reading a shard ----

std::optional<Version> version_of(StoredVersion& stored) {
    if (stored.Native.has_value() == stored.Digest.has_value()) return std::nullopt;
    if (stored.Native) return Version(*stored.Native);
    Sha256Digest digest{};
    if (stored.Digest->size() != digest.size()) return std::nullopt;
    std::copy(stored.Digest->begin(), stored.Digest->end(), digest.begin());
    return Version(digest);
}

struct CachedEntry {
    Version stamp;
    NoteMeta meta;
};

// The entries of one shard's JSON text, or none when anything about the shard is wrong. The text is
// read straight into records, without a tree in between: a restart reads up to 32 of these.
std::optional<std::vector<CachedEntry>> read_snapshot(std::string_view text, uint32_t shard,
                                                      const Sha256Digest& vault_digest) {
    auto parsed = json::read_text<StoredSnapshot>(text);
    if (!parsed.ok()) return std::nullopt;
    StoredSnapshot& snapshot = *parsed;
    if (snapshot.version != SNAPSHOT_FORMAT_VERSION || snapshot.shard != shard) return std::nullopt;
    if (!std::equal(snapshot.digest.begin(), snapshot.digest.end(), vault_digest.begin(),
                    vault_digest.end())) {
        return std::nullopt;
    }
    if (snapshot.entries.size() > MAX_INDEX_ENTRIES) return std::nullopt;

    std::vector<CachedEntry> entries;
    entries.reserve(snapshot.entries.size());
    for (auto& [stored, meta] : snapshot.entries) {
        auto stamp = version_of(stored);
        if (!stamp || !is_cacheable_entry(meta, shard)) return std::nullopt;
        entries.push_back(CachedEntry{*stamp, std::move(meta)});
    }
    return entries;
}

// The JSON text inside one shard file as it lies on disk, or none when the file is missing, a link,
// oversized or cannot be unprotected.
std::optional<std::string> read_shard_text(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;

    auto opened = platform::open_regular_for_read(path, /*no_follow=*/true);
    if (!opened.ok()) return std::nullopt;
    auto blob = platform::read_file_limited(std::move(opened).value(), MAX_SHARD_FILE_BYTES);
    if (!blob.ok() || !*blob) return std::nullopt;

    auto plain = platform::unprotect_data(**blob);
    if (!plain.ok() || plain->size() > MAX_SHARD_JSON_BYTES) return std::nullopt;
    return std::move(plain).value();
}

size_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// What a shard file holding a text of this length and hash is known by; none when the file cannot
// be looked at.
std::optional<ShardFingerprints::Known> fingerprint_of(const fs::path& file, size_t text_length,
                                                       size_t text_hash) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ShardFingerprints::Known{text_length, text_hash, static_cast<uint64_t>(st.st_ino),
                                    static_cast<uint64_t>(st.st_size)};
}

std::optional<std::vector<CachedEntry>> load_shard(const IndexCacheLocation& location, uint32_t shard) {
    location.on_disk->shards[shard].reset();
    const auto path = index_shard_path(location.folder, shard);
    if (!path) return std::nullopt;
    const auto plain = read_shard_text(*path);
    if (!plain) return std::nullopt;
    location.on_disk->shards[shard] = fingerprint_of(*path, plain->size(), hash_of(*plain));
    return read_snapshot(*plain, shard, location.vault_digest);
}

// The checks of `is_cacheable_entry` but the size: the path is a plain vault-relative note path of
// that shard and the title follows from it.
bool has_cacheable_path(const NoteMeta& meta, uint32_t shard) {
    const std::string& path = meta.path;
    if (path.size() > MAX_CACHED_PATH_BYTES) return false;
    // ":" is an ordinary character in Linux file names and is accepted; "\" and NUL are not.
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    size_t start = 0;
    std::string_view last;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view segment = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment.front() == '.') return false;
        last = segment;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (!is_note_file_name(last)) return false;
    if (shard_of_path(path) != shard) return false;
    return meta.title == note_title_from_path(path);
}

// ---- Writing a shard ----

void write_version(json::Writer& w, const Version& stamp) {
    w.begin_object();
    if (const auto* native = std::get_if<NativeStamp>(&stamp)) {
        w.key(NATIVE_KEY);
        json::write_to(w, *native);
    } else {
        w.key(DIGEST_KEY);
        w.begin_array();
        for (uint8_t byte : std::get<Sha256Digest>(stamp)) w.unsigned_integer(byte);
        w.end_array();
    }
    w.end_object();
}

// No entry's text is shorter than its brackets, its stamp and the nine keys of its note.
constexpr size_t SHORTEST_ENTRY_TEXT = 96;

// A length that the compact JSON of an entry with this note cannot fall below: the structure every
// entry has, and each text with its quotes (escaping only makes a text longer).
size_t entry_text_at_least(const NoteMeta& meta) {
    auto quoted = [](const std::string& text) { return text.size() + 2; };
    size_t length = SHORTEST_ENTRY_TEXT + quoted(meta.path) + quoted(meta.title);
    for (const auto& heading : meta.headings) length += quoted(heading.text);
    for (const auto& link : meta.wikilinks) {
        length += quoted(link.target) + quoted(link.context);
        if (link.alias) length += quoted(*link.alias);
        if (link.heading) length += quoted(*link.heading);
    }
    for (const auto& tag : meta.tags) length += quoted(tag);
    for (const auto& alias : meta.aliases) length += quoted(alias);
    for (const auto& [key, value] : meta.frontmatter) length += quoted(key) + quoted(value);
    return length;
}

// The compact JSON snapshot of one shard, holding as many of `entries` as fit within
// MAX_SHARD_JSON_BYTES, in their order: an entry too long for the room left is left out (it stays in
// memory and is parsed again after a restart) and the later ones are still tried, as the entry budget
// does. Cutting the list to a half instead would throw away entries that fit, and a shard cut that
// way would differ from one scan to the next and be rewritten every time.
std::string shard_snapshot_text(const Sha256Digest& vault_digest, uint32_t shard,
                                const std::vector<const IndexEntry*>& entries) {
    json::Writer head;
    head.begin_array();
    head.unsigned_integer(SNAPSHOT_FORMAT_VERSION);
    head.begin_array();
    for (uint8_t byte : vault_digest) head.unsigned_integer(byte);
    head.end_array();
    head.unsigned_integer(shard);
    std::string text = head.take();
    text += ",[";
    constexpr size_t CLOSING = 2;  // "]]"
    bool first = true;
    for (const IndexEntry* entry : entries) {
        const size_t room = MAX_SHARD_JSON_BYTES - CLOSING - text.size();
        if (room < SHORTEST_ENTRY_TEXT) break;
        // Most entries that follow a full shard are too long for what is left; they are passed over
        // without being written out.
        if (entry_text_at_least(entry->note->meta) + (first ? 0 : 1) > room) continue;
        json::Writer w;
        w.begin_array();
        write_version(w, entry->stamp);
        json::write_to(w, entry->note->meta);
        w.end_array();
        const std::string& item = w.text();
        if (item.size() + (first ? 0 : 1) > room) continue;
        if (!first) text += ',';
        text += item;
        first = false;
    }
    text += "]]";
    return text;
}

// The entries a shard file takes of its candidates. They are taken in path order, not in the hash
// table's order, which depends on how the table was filled: the same notes then make the same
// snapshot, before a restart and after it, and a full shard leaves out the same entries every time.
std::vector<const IndexEntry*> choose_shard_entries(uint32_t shard,
                                                    std::vector<const IndexEntry*>& candidates) {
    std::sort(candidates.begin(), candidates.end(), [](const IndexEntry* a, const IndexEntry* b) {
        return a->note->meta.path < b->note->meta.path;
    });
    std::vector<const IndexEntry*> chosen;
    uint64_t budget = 0;
    for (const IndexEntry* entry : candidates) {
        // The entry's size is the estimate of its note, so the size check needs no estimate again.
        if (entry->size > MAX_INDEX_ENTRY_SIZE || !has_cacheable_path(entry->note->meta, shard)) continue;
        // An entry that does not fit stays in memory only; later entries may still fit.
        if (budget + entry->size > MAX_SHARD_ENTRY_BUDGET) continue;
        budget += entry->size;
        chosen.push_back(entry);
    }
    return chosen;
}

// A dirty shard's file to write: none when the file already holds exactly this snapshot (a scan
// that parsed again the notes a full shard leaves out finds the same snapshot and writes nothing),
// else the new text's length and hash and its protected bytes.
struct PreparedShard {
    size_t text_length = 0;
    size_t text_hash = 0;
    std::string blob;
};

Result<std::optional<PreparedShard>> prepare_shard(const IndexCacheLocation& location, uint32_t shard,
                                                   const std::vector<const IndexEntry*>& entries) {
    const std::string text = shard_snapshot_text(location.vault_digest, shard, entries);
    const size_t text_hash = hash_of(text);
    if (const auto& known = location.on_disk->shards[shard]) {
        const auto path = index_shard_path(location.folder, shard);
        if (path && fingerprint_of(*path, text.size(), text_hash) == known)
            return std::optional<PreparedShard>();
    }
    auto blob = platform::protect_data(text);
    if (!blob.ok()) return fail(blob.message());
    if (blob->size() > MAX_SHARD_FILE_BYTES) return fail("index cache shard too large");
    return std::optional<PreparedShard>(PreparedShard{text.size(), text_hash, std::move(blob).value()});
}

std::string shard_file_name(uint32_t shard) {
    char name[32];
    std::snprintf(name, sizeof name, "index-%02u.bin", shard);
    return name;
}

}  // namespace

bool is_cacheable_entry(const NoteMeta& meta, uint32_t shard) {
    return has_cacheable_path(meta, shard) && estimate_entry_size(meta) <= MAX_INDEX_ENTRY_SIZE;
}

std::optional<IndexCacheLocation> locate_index_cache_dir(const fs::path& vault_canonical,
                                                         const fs::path& cache_base) {
    if (!cache_base.is_absolute()) return std::nullopt;

    // The nearest existing ancestor tells where the base would be created; a base inside the vault
    // would put the cache among the notes, where it could be synced or shared.
    fs::path ancestor = cache_base;
    while (!exists_without_following(ancestor)) {
        const fs::path parent = ancestor.parent_path();
        if (parent == ancestor) return std::nullopt;
        ancestor = parent;
    }
    const auto canonical_ancestor = canonical_of(ancestor);
    if (!canonical_ancestor || lies_within(*canonical_ancestor, vault_canonical)) return std::nullopt;

    if (!platform::create_directories(cache_base).ok()) return std::nullopt;
    const auto canonical_base = canonical_of(cache_base);
    if (!canonical_base || lies_within(*canonical_base, vault_canonical)) return std::nullopt;

    const fs::path folder = *canonical_base / INDEX_CACHE_DIR_NAME;
    if (lies_within(vault_canonical, folder)) return std::nullopt;

    if (!refuse_linked_path(folder).ok()) return std::nullopt;
    if (::mkdir(folder.c_str(), CACHE_DIR_MODE) != 0 && errno != EEXIST) return std::nullopt;
    if (!refuse_linked_path(folder).ok()) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)) || error) return std::nullopt;
    // No link may lie on the way either.
    if (canonical_of(folder) != folder) return std::nullopt;

    return IndexCacheLocation{folder, sha256(vault_canonical.native())};
}

std::optional<fs::path> index_shard_path(const fs::path& cache_folder, uint32_t shard) {
    if (!refuse_linked_path(cache_folder).ok()) return std::nullopt;
    fs::path path = cache_folder / shard_file_name(shard);
    if (!refuse_linked_path(path).ok()) return std::nullopt;
    return path;
}

void load_index_snapshot(const IndexCacheLocation& location, NoteIndex& index, unsigned threads) {
    // Decoding (unprotecting and reading the JSON) is the costly part and shards are independent;
    // inserting stays in shard order, so the table's caps drop the same entries as ever.
    std::vector<std::optional<std::vector<CachedEntry>>> decoded(INDEX_SHARD_COUNT);
    std::atomic<uint32_t> next{0};
    run_on_threads(std::max(1u, threads), [&] {
        for (uint32_t shard = next++; shard < INDEX_SHARD_COUNT; shard = next++) {
            decoded[shard] = load_shard(location, shard);
        }
    });
    // Room for every entry at once spares the table its rehashing while tens of thousands arrive.
    size_t arriving = 0;
    for (const auto& entries : decoded) arriving += entries ? entries->size() : 0;
    index.entries.reserve(index.entries.size() + arriving);
    for (auto& entries : decoded) {
        if (!entries) continue;
        for (auto& entry : *entries) {
            if (index.entries.contains(entry.meta.path)) continue;
            index.memo_insert_entry(make_indexed_note(std::move(entry.meta)), entry.stamp, /*seen=*/false,
                                    /*persist=*/true);
        }
    }
}

Status save_index_snapshot(const IndexCacheLocation& location, const NoteIndex& index, unsigned threads) {
    if (index.dirty == 0) return {};

    // Only the shard of each entry is found here; choosing the entries of a shard is part of the work
    // done for each shard on the preparing threads.
    std::vector<std::vector<const IndexEntry*>> candidates(INDEX_SHARD_COUNT);
    for (const auto& [path, entry] : index.entries) {
        if (!entry.persist) continue;
        const uint32_t shard = shard_of_path(path);
        if (index.dirty & (uint32_t{1} << shard)) candidates[shard].push_back(&entry);
    }

    std::vector<uint32_t> dirty_shards;
    for (uint32_t shard = 0; shard < INDEX_SHARD_COUNT; ++shard) {
        if (index.dirty & (uint32_t{1} << shard)) dirty_shards.push_back(shard);
    }
    // Writing the JSON and protecting it is the costly part, so the shards are prepared on several
    // threads at once, each taking the next shard as it finishes one, with no wait for the slowest
    // of a group; the files are then written one by one in ascending order, and the first failure
    // ends the save with the shards before it written. A shard whose file already holds its text
    // keeps nothing, so after a restart the prepared files take little memory.
    const size_t count = dirty_shards.size();
    std::vector<Result<std::optional<PreparedShard>>> blobs(
        count, Result<std::optional<PreparedShard>>(std::optional<PreparedShard>()));
    std::atomic<size_t> next{0};
    run_on_threads(static_cast<unsigned>(std::min<size_t>(std::max(1u, threads), count)), [&] {
        for (size_t k = next++; k < count; k = next++) {
            const uint32_t shard = dirty_shards[k];
            blobs[k] = prepare_shard(location, shard, choose_shard_entries(shard, candidates[shard]));
        }
    });
    for (size_t k = 0; k < count; ++k) {
        const uint32_t shard = dirty_shards[k];
        const auto path = index_shard_path(location.folder, shard);
        if (!path) return fail("index cache shard path refused");
        if (!blobs[k].ok()) return std::move(blobs[k]).error();
        if (!*blobs[k]) continue;  // the file already holds this snapshot
        // Until the write is known to have happened, nothing is known of the file.
        location.on_disk->shards[shard].reset();
        TRY(write_atomic(*path, (*blobs[k])->blob));
        location.on_disk->shards[shard] =
            fingerprint_of(*path, (*blobs[k])->text_length, (*blobs[k])->text_hash);
        (*blobs[k])->blob = std::string();  // written: its memory goes back at once
    }
    return {};
}

}  // namespace lumaret::vault
