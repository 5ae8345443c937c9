#pragma once

// The layout of the embedded front-end table. The build step (tools/embed_frontend.cpp) writes one
// such table into a generated source file; the run time only reads it. Both sides share the hash
// below, so the perfect-hash index built at build time finds every key at run time.

#include <cstdint>
#include <cstring>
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

// The key's bytes are taken eight at a time (the last word overlapping the one before it), each
// word mixed in with a multiply, and the result is finished with a 64-bit mixer so that the high
// and low halves are both well spread (the bucket uses one, the slot the other). Build step and
// run time run on the same machine, so reading the words in its byte order is safe.
inline uint64_t embedded_key_word(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline uint64_t embedded_key_hash(std::string_view key) {
    const char* p = key.data();
    const size_t n = key.size();
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<uint64_t>(n) * 0xff51afd7ed558ccdULL);
    if (n >= 8) {
        const char* last = p + n - 8;
        for (; p < last; p += 8) {
            h = (h ^ embedded_key_word(p)) * 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 29;
        }
        h = (h ^ embedded_key_word(last)) * 0x94d049bb133111ebULL;
    } else {
        uint64_t tail = 0;
        for (size_t i = 0; i < n; ++i) tail |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
        h = (h ^ tail) * 0x94d049bb133111ebULL;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

// Maps 32 well-mixed bits onto [0, n) with a multiply instead of a division.
constexpr uint32_t embedded_reduce(uint32_t bits, uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(bits) * n) >> 32);
}

constexpr uint32_t embedded_bucket_of(uint64_t hash, uint32_t bucket_count) {
    return embedded_reduce(static_cast<uint32_t>(hash >> 32), bucket_count);
}

constexpr uint32_t embedded_slot_of(uint64_t hash, uint32_t seed, uint32_t slot_count) {
    uint64_t x = hash + (static_cast<uint64_t>(seed) + 1) * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return embedded_reduce(static_cast<uint32_t>(x), slot_count);
}

// The table that the build embedded into this executable.
const EmbeddedTable& embedded_files();

}  // namespace lumaret::shell
