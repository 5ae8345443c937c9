#pragma once

// The layout of the embedded front-end table. The build step (tools/embed_frontend.cpp) writes one
// such table into a generated source file; the run time only reads it. Both sides share the hash
// below, so the perfect-hash index built at build time finds every key at run time.

#include <cstdint>
#include <string_view>

namespace lumaret::shell {

struct EmbeddedEntry {
    std::string_view key;     // "/" + path relative to the front-end's build output
    std::string_view stored;  // the file's bytes as one Brotli stream
    uint32_t original_size;   // the uncompressed size, a hint for the decompression buffer
};

// A static perfect-hash map: a key's hash picks a bucket, the bucket's seed picks the key's slot,
// and the slot names the one entry that can hold the key. A lookup is one hash of the key, a few
// integer operations and one comparison; nothing is allocated and nothing is set up at start-up.
struct EmbeddedTable {
    const EmbeddedEntry* entries;
    uint32_t entry_count;
    const uint32_t* seeds;  // one per bucket
    uint32_t bucket_count;
    const uint32_t* slots;  // entry index + 1, or 0 for an empty slot
    uint32_t slot_count;
    const std::string_view* script_hashes;  // "'sha256-…'" of every ".js" file, sorted
    uint32_t script_hash_count;
};

// FNV-1a over the key's bytes, finished with a 64-bit mixer so that the high and low halves are
// both well spread (the bucket uses one, the slot the other).
constexpr uint64_t embedded_key_hash(std::string_view key) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : key) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

constexpr uint32_t embedded_bucket_of(uint64_t hash, uint32_t bucket_count) {
    return static_cast<uint32_t>((hash >> 32) % bucket_count);
}

constexpr uint32_t embedded_slot_of(uint64_t hash, uint32_t seed, uint32_t slot_count) {
    uint64_t x = hash + (static_cast<uint64_t>(seed) + 1) * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return static_cast<uint32_t>(x % slot_count);
}

// The table that the build embedded into this executable.
const EmbeddedTable& embedded_files();

}  // namespace lumaret::shell
