// Benchmark of the git synchronisation: a first synchronisation of a vault full of new notes into an
// empty bare repository, then a synchronisation without changes.
//
//   git_bench generate VAULT NOTES   writes NOTES notes of about 1 KiB in 50 folders
//   git_bench sync VAULT REMOTE      the first and the no-change synchronisation; "key value" lines
//
// The script bench/git.sh runs the same git commands from a shell script on an identical copy and
// prints the ratios, which show what the process runner and the run's own work add to git.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/app_settings.h"
#include "sync/git.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumaret;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int generate(const fs::path& vault, int notes) {
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<char>('a' + (state >> 59));
    };
    for (int i = 0; i < notes; ++i) {
        const fs::path path = vault / ("folder-" + std::to_string(i % 50)) / ("note-" + std::to_string(i) + ".md");
        fs::create_directories(path.parent_path());
        std::string text = "# Note " + std::to_string(i) + "\n\n";
        while (text.size() < 1024) text += next();
        std::ofstream(path, std::ios::binary) << text;
    }
    return 0;
}

int sync_twice(const fs::path& vault, const std::string& remote) {
    settings::VaultSyncConfig config;
    config.provider = "git";
    config.git_remote_url = remote;
    config.git_author_name = "Bench";
    config.git_author_email = "bench@localhost";

    auto start = Clock::now();
    auto first = sync::git_sync_run(vault, config);
    const double first_ms = ms_since(start);
    if (!first.ok()) {
        std::fprintf(stderr, "first sync failed: %s\n", first.message().c_str());
        return 1;
    }
    start = Clock::now();
    auto second = sync::git_sync_run(vault, config);
    const double second_ms = ms_since(start);
    if (!second.ok()) {
        std::fprintf(stderr, "no-change sync failed: %s\n", second.message().c_str());
        return 1;
    }
    std::printf("uploaded %llu\n", static_cast<unsigned long long>(first->uploaded));
    std::printf("first_sync_ms %.1f\n", first_ms);
    std::printf("nochange_sync_ms %.1f\n", second_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) return generate(argv[2], std::atoi(argv[3]));
    if (mode == "sync" && argc == 4) return sync_twice(argv[2], argv[3]);
    std::fprintf(stderr, "usage: git_bench generate VAULT NOTES | git_bench sync VAULT REMOTE\n");
    return 2;
}
