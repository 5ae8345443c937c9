// Times the backup operations on one vault, for bench/backup.sh:
//   backup_bench --generate DIR NOTES     a vault of NOTES notes in folders of 100
//   backup_bench create VAULT DATA        one manual backup: total and gate time
//   backup_bench verify VAULT DATA ID     one verification
//   backup_bench restore VAULT DATA ID PARENT
//   backup_bench inventory VAULT
// Each prints one line of "key value" pairs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "backups.h"
#include "common/time.h"
#include "inventory.h"

using namespace lumaret;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int generate(const std::filesystem::path& dir, int notes) {
    for (int i = 0; i < notes; ++i) {
        const auto folder = dir / ("folder-" + std::to_string(i / 100));
        if (i % 100 == 0) std::filesystem::create_directories(folder);
        std::ofstream out(folder / ("note-" + std::to_string(i) + ".md"), std::ios::binary);
        out << "# Note " << i << "\n\nSee [[note-" << (i + 1) % notes << "]] and #tag" << i % 50 << ".\n";
        // Sizes from a few hundred bytes to a few KiB, and every 500th note a large one.
        out << std::string(static_cast<size_t>(200 + (i * 37) % 4000), 'x') << "\n";
        if (i % 500 == 0) out << std::string(200000, 'y');
    }
    return 0;
}

int complain(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--generate") return generate(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::string_view(argv[1]) == "inventory") {
        auto start = Clock::now();
        auto files = inventory::list_vault_files(argv[2]);
        if (!files) return complain(files.message());
        std::printf("inventory_ms %.1f files %zu\n", ms_since(start), files->size());
        return 0;
    }
    if (argc < 4) return complain("usage: backup_bench create|verify|restore VAULT DATA [ID] [PARENT]");
    const std::string_view mode = argv[1];
    auto paths = backups::backup_paths(argv[2], argv[3]);
    if (!paths) return complain(paths.message());
    const backups::BackupRun run{now_unix_ms_signed(), backups::new_backup_nonce};
    if (mode == "create") {
        Clock::time_point gate_start, gate_end;
        backups::set_backup_phase_observer_for_tests([&](backups::BackupPhase phase) {
            if (phase == backups::BackupPhase::GateHeld) gate_start = Clock::now();
            if (phase == backups::BackupPhase::GateReleased) gate_end = Clock::now();
        });
        auto start = Clock::now();
        auto made = backups::create_backup_run(*paths, false, run);
        if (!made) return complain(made.message());
        const double total = ms_since(start);
        std::printf("create_ms %.1f gate_ms %.1f files %llu bytes %llu id %s\n", total,
                    std::chrono::duration<double, std::milli>(gate_end - gate_start).count(),
                    static_cast<unsigned long long>(made->files),
                    static_cast<unsigned long long>(made->bytes), made->id.c_str());
        return 0;
    }
    if (argc < 5) return complain("missing backup id");
    if (mode == "verify") {
        auto start = Clock::now();
        auto verified = backups::verify_backup(*paths, argv[4]);
        if (!verified) return complain(verified.message());
        std::printf("verify_ms %.1f\n", ms_since(start));
        return 0;
    }
    if (mode == "restore" && argc >= 6) {
        auto start = Clock::now();
        auto restored = backups::restore_backup_run(*paths, argv[4], std::filesystem::path(argv[5]), run);
        if (!restored) return complain(restored.message());
        std::printf("restore_ms %.1f path %s\n", ms_since(start), restored->c_str());
        return 0;
    }
    return complain("unknown mode");
}
