// Benchmark of the synchronisation's local work: the file scan of a vault (cold: no stored stamps;
// warm: with the stamps of the cold scan) and the cost that the sync state adds to a note write.
//
//   sync_bench generate VAULT NOTES IMAGES   writes NOTES notes of about 1 KiB and IMAGES images of 1 MiB
//   sync_bench scan VAULT                    cold scan, then warm scan; "key value" lines
//   sync_bench write VAULT RECORDS N         N note writes with a sync state of RECORDS records, then
//                                            N without a state; median latencies
//
// The script bench/sync.sh runs them beside `sha256sum` of the same files and prints the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sync/file_scan.h"
#include "sync/recorders.h"
#include "sync/state.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumaret;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int generate(const fs::path& vault, int notes, int images) {
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<char>('a' + (state >> 59));
    };
    for (int i = 0; i < notes; ++i) {
        const fs::path path =
            vault / ("folder-" + std::to_string(i % 50)) / ("note-" + std::to_string(i) + ".md");
        fs::create_directories(path.parent_path());
        std::string text = "# Note " + std::to_string(i) + "\n\n";
        while (text.size() < 1024) text += next();
        std::ofstream(path, std::ios::binary) << text;
    }
    for (int i = 0; i < images; ++i) {
        const fs::path path = vault / "images" / ("image-" + std::to_string(i) + ".png");
        fs::create_directories(path.parent_path());
        std::string bytes(1 << 20, '\0');
        for (size_t j = 0; j < bytes.size(); j += 4096) bytes[j] = next();
        std::ofstream(path, std::ios::binary) << bytes;
    }
    return 0;
}

struct ScanFigures {
    double ms = 0;
    uint64_t files = 0;
    uint64_t reads = 0;
    uint64_t stamped = 0;
};

ScanFigures scan(const fs::path& vault, std::map<std::string, sync::FileFingerprint>& records) {
    ScanFigures figures;
    sync::FileScanSeams seams;
    seams.on_read = [&](size_t) { ++figures.reads; };
    const auto start = Clock::now();
    for (auto it = fs::recursive_directory_iterator(vault); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const std::string rel = vault::vault_relative_path(vault, it->path());
        if (!vault::is_known_vault_file(rel, true)) continue;
        const auto known = records.find(rel);
        std::optional<sync::Stamp> stamp;
        std::optional<std::string> sha;
        if (known != records.end()) {
            stamp = known->second.stamp;
            sha = known->second.sha;
        }
        auto print = sync::fingerprint_file(it->path(), rel, stamp, sha, seams);
        if (!print.ok() || !std::holds_alternative<sync::FileFingerprint>(*print)) {
            std::fprintf(stderr, "%s: %s\n", rel.c_str(), print.ok() ? "too large" : print.message().c_str());
            std::exit(1);
        }
        auto& fingerprint = std::get<sync::FileFingerprint>(*print);
        figures.stamped += fingerprint.stamp ? 1 : 0;
        records[rel] = std::move(fingerprint);
        ++figures.files;
    }
    figures.ms = ms_since(start);
    return figures;
}

int run_scan(const fs::path& vault) {
    std::map<std::string, sync::FileFingerprint> records;
    const ScanFigures cold = scan(vault, records);
    // Only the images are read in chunks worth counting; notes are one read each either way.
    const ScanFigures warm = scan(vault, records);
    std::printf(
        "files %llu\ncold_scan_ms %.1f\nwarm_scan_ms %.1f\nstamped %llu\ncold_reads %llu\nwarm_reads %llu\n",
        static_cast<unsigned long long>(cold.files), cold.ms, warm.ms,
        static_cast<unsigned long long>(warm.stamped), static_cast<unsigned long long>(cold.reads),
        static_cast<unsigned long long>(warm.reads));
    return 0;
}

double median_write_ms(const fs::path& vault, int n) {
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        auto written = vault::write_note_locked(vault, "bench.md", "text " + std::to_string(i));
        times.push_back(ms_since(start));
        if (!written.ok()) {
            std::fprintf(stderr, "%s\n", written.message().c_str());
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int run_write(const fs::path& vault, int records, int n) {
    sync::install_sync_bookkeeping();
    fs::create_directories(vault);
    sync::SyncManifest m;
    for (int i = 0; i < records; ++i) {
        m.files["folder/note-" + std::to_string(i) + ".md"] = {
            std::string(64, 'a'), "\"etag-" + std::to_string(i) + "\"", false, std::nullopt};
    }
    m.tombstones["elsewhere.md"] = 1;
    const auto saved = sync::save_sync_state(vault, m);
    if (!saved.ok()) {
        std::fprintf(stderr, "%s\n", saved.message().c_str());
        return 1;
    }
    const double with_state = median_write_ms(vault, n);
    fs::remove_all(vault / ".lumaret");
    const double without_state = median_write_ms(vault, n);
    std::printf("state_bytes %zu\nwrite_with_state_ms %.3f\nwrite_without_state_ms %.3f\n", saved->size(),
                with_state, without_state);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 5) return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "scan" && argc == 3) return run_scan(argv[2]);
    if (mode == "write" && argc == 5) return run_write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: %s generate VAULT NOTES IMAGES | scan VAULT | write VAULT RECORDS N\n",
                 argv[0]);
    return 2;
}
