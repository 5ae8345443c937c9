// Benchmark of the note index: generates vaults and times cold scans, rescans and scans after a
// restart (a new process that finds only the disk cache).
//
//   index_bench generate VAULT COUNT     writes COUNT notes into VAULT
//   index_bench scan VAULT CACHE_BASE [N]  cold scan (or a scan after restart, when the cache
//                                          exists), then N rescans (5); one "key value" line per figure
//
// The script bench/index.sh runs both beside `cat` of every note and prints the comparison.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "vault/index.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A small deterministic generator, so every run indexes the same vault.
struct Lcg {
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

const char* const WORDS[] = {"note",  "vault", "idea",   "draft",  "link",   "graph", "garden", "thought",
                             "plan",  "meet",  "review", "market", "design", "paper", "river",  "stone",
                             "cloud", "north", "quiet",  "lumen",  "задача", "идея",  "über",   "café"};

std::string sentence(Lcg& rng, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += WORDS[rng.below(sizeof WORDS / sizeof *WORDS)];
    }
    return out;
}

// A note of about 1 KiB, shaped like a typical personal note: a little front matter, a title and
// two sections, short paragraphs with four wiki links and a few tags, a task list, and in every
// fourth note a code fence.
std::string make_note(Lcg& rng, int index, int count) {
    auto link = [&] { return "[[Note " + std::to_string(rng.below(static_cast<uint32_t>(count))) + "]]"; };
    std::string text = "---\ntags: [bench, t" + std::to_string(index % 50) + "]\naliases: N" +
                       std::to_string(index) + "\n---\n";
    text += "# Note " + std::to_string(index) + "\n\n";
    for (int section = 0; section < 2; ++section) {
        text += "## " + sentence(rng, 3) + "\n\n";
        text += sentence(rng, 14) + " " + link() + " " + sentence(rng, 8) + ".\n";
        text += sentence(rng, 12) + " #" + WORDS[rng.below(20)] + "\n" + sentence(rng, 14) + ".\n\n";
    }
    // A closing paragraph with one more link brings the cache entry to about 1.3 KB, while the
    // estimated size stays low enough for 50,000 notes to fit the in-memory index.
    text += sentence(rng, 24) + " " + link() + ".\n\n";
    if (index % 4 == 0) text += "```js\nconst x = '#not-a-tag [[nor a link]]';\n```\n";
    text += "- [ ] " + sentence(rng, 5) + "\n- [x] " + sentence(rng, 4) + " [[Note " +
            std::to_string(rng.below(static_cast<uint32_t>(count))) + "|alias]]\n";
    return text;
}

int generate(const fs::path& vault, int count) {
    Lcg rng;
    fs::create_directories(vault);
    for (int i = 0; i < count; ++i) {
        const fs::path folder =
            vault / ("area " + std::to_string(i % 20)) / ("topic " + std::to_string(i % 200));
        if (i < 200) fs::create_directories(folder);
        std::ofstream out(folder / ("Note " + std::to_string(i) + ".md"), std::ios::binary);
        const std::string text = make_note(rng, i, count);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return 0;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shard files of the cache by name with their inodes: a shard is only ever replaced whole, so a
// new inode means the scan rewrote that shard.
std::map<std::string, ino_t> shard_inodes(const fs::path& cache_base) {
    std::map<std::string, ino_t> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache_base / ".lumaret-index-v1", error)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) out[entry.path().filename()] = st.st_ino;
    }
    return out;
}

size_t rewritten_between(const std::map<std::string, ino_t>& before, const std::map<std::string, ino_t>& after) {
    size_t count = 0;
    for (const auto& [name, inode] : after) {
        auto found = before.find(name);
        if (found == before.end() || found->second != inode) ++count;
    }
    return count;
}

// The average length of a note's cache entry: its stamp (a digest, the longer form) and its
// metadata as the cache writes them.
size_t average_cache_entry_bytes(const std::vector<lumaret::vault::SharedNote>& notes) {
    if (notes.empty()) return 0;
    size_t total = 0;
    for (const auto& note : notes) {
        lumaret::json::Writer w;
        lumaret::json::write_to(w, note->meta);
        total += w.text().size() + 140;  // [{"Digest":[32 numbers]},...]
    }
    return total / notes.size();
}

size_t average_estimated_size(const std::vector<lumaret::vault::SharedNote>& notes) {
    if (notes.empty()) return 0;
    size_t total = 0;
    for (const auto& note : notes) total += lumaret::vault::estimate_entry_size(note->meta);
    return total / notes.size();
}

long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int scan(const fs::path& vault, const fs::path& cache_base, int rescan_count) {
    const bool had_cache = fs::exists(cache_base / ".lumaret-index-v1");
    const auto inodes_before = shard_inodes(cache_base);
    auto start = Clock::now();
    auto first = lumaret::vault::scan_note_index(vault.string(), cache_base);
    const double first_ms = ms_since(start);
    if (!first.ok()) {
        std::fprintf(stderr, "scan failed: %s\n", first.message().c_str());
        return 1;
    }
    const auto inodes_after = shard_inodes(cache_base);
    std::printf("first_scan_ms %.1f\n", first_ms);
    std::printf("first_scan_kind %s\n", had_cache ? "restart" : "cold");
    std::printf("first_scan_reused %llu\n", static_cast<unsigned long long>(first->reused));
    std::printf("first_scan_shards_written %zu\n", rewritten_between(inodes_before, inodes_after));
    std::printf("notes %zu\n", first->notes.size());
    std::printf("cache_entry_bytes %zu\n", average_cache_entry_bytes(first->notes));
    std::printf("estimated_entry_size %zu\n", average_estimated_size(first->notes));

    start = Clock::now();
    const std::string reply = first->to_json();
    std::printf("reply_encode_ms %.1f\nreply_bytes %zu\n", ms_since(start), reply.size());

    // The rescans are timed as the command runs them: the scan itself; the reply's JSON is reported
    // apart above.
    std::vector<double> rescans;
    for (int i = 0; i < rescan_count; ++i) {
        start = Clock::now();
        auto again = lumaret::vault::scan_note_index(vault.string(), cache_base);
        rescans.push_back(ms_since(start));
        if (!again.ok() || again->reused != again->notes.size()) {
            std::fprintf(stderr, "rescan did not reuse every note\n");
            return 1;
        }
    }
    std::printf("rescan_shards_written %zu\n", rewritten_between(inodes_after, shard_inodes(cache_base)));
    std::sort(rescans.begin(), rescans.end());
    std::printf("rescan_ms_min %.1f\nrescan_ms_median %.1f\n", rescans.front(), rescans[rescans.size() / 2]);
    std::printf("peak_rss_mib %ld\n", peak_rss_mib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::atoi(argv[3]));
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "scan") {
        return scan(argv[2], argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 5);
    }
    std::fprintf(stderr,
                 "usage: index_bench generate VAULT COUNT | index_bench scan VAULT CACHE_BASE [RESCANS]\n");
    return 2;
}
