#include "vault/index_cache.h"

#include <sys/stat.h>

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

std::optional<uint64_t> read_unsigned(const json::Value& v) {
    if (v.kind() == json::Value::Kind::UInt) return v.as_uint();
    if (v.kind() == json::Value::Kind::Int && v.as_int() >= 0) return v.as_uint();
    return std::nullopt;
}

std::optional<Sha256Digest> read_digest(const json::Value& v) {
    if (!v.is_array() || v.as_array().size() != Sha256Digest().size()) return std::nullopt;
    Sha256Digest digest{};
    for (size_t i = 0; i < digest.size(); ++i) {
        const auto byte = read_unsigned(v.as_array()[i]);
        if (!byte || *byte > 255) return std::nullopt;
        digest[i] = static_cast<uint8_t>(*byte);
    }
    return digest;
}

// A stored `Version`: an object with exactly one key, the variant's name.
std::optional<Version> read_version(const json::Value& v) {
    if (!v.is_object() || v.as_object().size() != 1) return std::nullopt;
    const json::Member& member = v.as_object().front();
    if (member.key == NATIVE_KEY) {
        auto native = json::read_record<NativeStamp>(member.value, json::Source::Text);
        if (!native.ok()) return std::nullopt;
        return Version(*native);
    }
    if (member.key == DIGEST_KEY) {
        auto digest = read_digest(member.value);
        if (!digest) return std::nullopt;
        return Version(*digest);
    }
    return std::nullopt;
}

struct CachedEntry {
    Version stamp;
    NoteMeta meta;
};

// The entries of one shard's JSON text, or none when anything about the shard is wrong.
std::optional<std::vector<CachedEntry>> read_snapshot(std::string_view text, uint32_t shard,
                                                      const Sha256Digest& vault_digest) {
    auto parsed = json::parse(text);
    if (!parsed.ok()) return std::nullopt;
    const json::Value& root = *parsed;
    if (!root.is_array() || root.as_array().size() != 4) return std::nullopt;
    const json::Array& parts = root.as_array();
    if (read_unsigned(parts[0]) != SNAPSHOT_FORMAT_VERSION) return std::nullopt;
    if (read_digest(parts[1]) != vault_digest) return std::nullopt;
    if (read_unsigned(parts[2]) != shard) return std::nullopt;
    if (!parts[3].is_array() || parts[3].as_array().size() > MAX_INDEX_ENTRIES) return std::nullopt;

    std::vector<CachedEntry> entries;
    entries.reserve(parts[3].as_array().size());
    for (const json::Value& item : parts[3].as_array()) {
        if (!item.is_array() || item.as_array().size() != 2) return std::nullopt;
        auto stamp = read_version(item.as_array()[0]);
        if (!stamp) return std::nullopt;
        auto meta = json::read_record<NoteMeta>(item.as_array()[1], json::Source::Text);
        if (!meta.ok() || !is_cacheable_entry(*meta, shard)) return std::nullopt;
        entries.push_back(CachedEntry{*stamp, std::move(meta).value()});
    }
    return entries;
}

std::optional<std::vector<CachedEntry>> load_shard(const IndexCacheLocation& location, uint32_t shard) {
    const auto path = index_shard_path(location.folder, shard);
    if (!path) return std::nullopt;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(*path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;

    auto opened = platform::open_regular_for_read(*path, /*no_follow=*/true);
    if (!opened.ok()) return std::nullopt;
    auto blob = platform::read_file_limited(std::move(opened).value(), MAX_SHARD_FILE_BYTES);
    if (!blob.ok() || !*blob) return std::nullopt;

    auto plain = platform::unprotect_data(**blob);
    if (!plain.ok() || plain->size() > MAX_SHARD_JSON_BYTES) return std::nullopt;
    return read_snapshot(*plain, shard, location.vault_digest);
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

std::string write_snapshot(const Sha256Digest& vault_digest, uint32_t shard,
                           const std::vector<const IndexEntry*>& entries, size_t count) {
    json::Writer w;
    w.begin_array();
    w.unsigned_integer(SNAPSHOT_FORMAT_VERSION);
    w.begin_array();
    for (uint8_t byte : vault_digest) w.unsigned_integer(byte);
    w.end_array();
    w.unsigned_integer(shard);
    w.begin_array();
    for (size_t i = 0; i < count; ++i) {
        w.begin_array();
        write_version(w, entries[i]->stamp);
        json::write_to(w, entries[i]->meta);
        w.end_array();
    }
    w.end_array();
    w.end_array();
    return w.take();
}

std::string shard_file_name(uint32_t shard) {
    char name[32];
    std::snprintf(name, sizeof name, "index-%02u.bin", shard);
    return name;
}

}  // namespace

bool is_cacheable_entry(const NoteMeta& meta, uint32_t shard) {
    const std::string& path = meta.path;
    if (path.size() > MAX_CACHED_PATH_BYTES) return false;
    // ":" is an ordinary character in Linux file names and is accepted; "\" and NUL are not.
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    size_t start = 0;
    std::string_view last;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view segment =
            std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment.front() == '.') return false;
        last = segment;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (!is_note_file_name(last)) return false;
    if (shard_of_path(path) != shard) return false;
    if (meta.title != note_title_from_path(path)) return false;
    return estimate_entry_size(meta) <= MAX_INDEX_ENTRY_SIZE;
}

std::optional<IndexCacheLocation> locate_index_cache_dir(const fs::path& vault_canonical, const fs::path& cache_base) {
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

void load_index_snapshot(const IndexCacheLocation& location, NoteIndex& index) {
    for (uint32_t shard = 0; shard < INDEX_SHARD_COUNT; ++shard) {
        auto entries = load_shard(location, shard);
        if (!entries) continue;
        for (auto& entry : *entries) {
            if (index.entries.contains(entry.meta.path)) continue;
            index.memo_insert_entry(std::move(entry.meta), entry.stamp, /*seen=*/false, /*persist=*/true);
        }
    }
}

Status save_index_snapshot(const IndexCacheLocation& location, const NoteIndex& index) {
    if (index.dirty == 0) return {};

    std::vector<std::vector<const IndexEntry*>> shards(INDEX_SHARD_COUNT);
    std::vector<uint64_t> budget(INDEX_SHARD_COUNT, 0);
    for (const auto& [path, entry] : index.entries) {
        const uint32_t shard = shard_of_path(path);
        if (!entry.persist || !(index.dirty & (uint32_t{1} << shard))) continue;
        // An entry that does not fit stays in memory only; later entries may still fit.
        if (budget[shard] + entry.size > MAX_SHARD_ENTRY_BUDGET) continue;
        if (!is_cacheable_entry(entry.meta, shard)) continue;
        budget[shard] += entry.size;
        shards[shard].push_back(&entry);
    }

    for (uint32_t shard = 0; shard < INDEX_SHARD_COUNT; ++shard) {
        if (!(index.dirty & (uint32_t{1} << shard))) continue;
        const auto path = index_shard_path(location.folder, shard);
        if (!path) return fail("index cache shard path refused");
        size_t count = shards[shard].size();
        std::string text = write_snapshot(location.vault_digest, shard, shards[shard], count);
        while (text.size() > MAX_SHARD_JSON_BYTES) {
            // The entries left out stay in memory and are parsed again after a restart.
            count /= 2;
            text = write_snapshot(location.vault_digest, shard, shards[shard], count);
        }
        auto blob = platform::protect_data(text);
        if (!blob.ok()) return fail(blob.message());
        if (blob->size() > MAX_SHARD_FILE_BYTES) return fail("index cache shard too large");
        TRY(write_atomic(*path, *blob));
    }
    return {};
}

}  // namespace lumaret::vault
