// Runs backup operations for the backup tests in a process of its own, so that a test can kill it at
// any moment or run it under limits that the test process itself must not have.
//
//   backup_crash_worker manual    VAULT DATA                  creates manual backups in a loop
//   backup_crash_worker automatic VAULT DATA FIRST_DAY        automatic backups, one new day each
//   backup_crash_worker restore   VAULT DATA PARENT ID        restores backup ID into PARENT in a loop
//   backup_crash_worker create-limited  VAULT DATA PARENT     one manual backup under a 64 KiB file limit
//   backup_crash_worker restore-limited VAULT DATA PARENT ID  one restore under the same limit
//
// It prints "ready" before its first operation, and "error: TEXT" and ends when an operation fails.

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backups.h"

using namespace lumaret;

namespace {

constexpr int64_t NOON_MS = 1773144000000;
constexpr int64_t DAY_MS = 86400000;

int report(const Status& status) {
    if (status.ok()) {
        std::printf("ok\n");
    } else {
        std::printf("error: %s\n", status.message().c_str());
    }
    std::fflush(stdout);
    return status.ok() ? 0 : 1;
}

void limit_file_size() {
    rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: backup_crash_worker MODE VAULT DATA [PARENT|DAY] [ID]\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    auto resolved = backups::backup_paths(argv[2], argv[3]);
    if (!resolved) return report(std::move(resolved).error());
    const backups::BackupPaths paths = std::move(resolved).value();
    const backups::BackupRun run{NOON_MS, backups::new_backup_nonce};

    if (mode == "create-limited" || mode == "restore-limited") {
        limit_file_size();
        if (mode == "create-limited") {
            auto made = backups::create_backup_run(paths, false, run);
            return report(made ? Status() : Status(std::move(made).error()));
        }
        if (argc < 6) return 2;
        auto restored = backups::restore_backup_run(paths, argv[5], std::filesystem::path(argv[4]), run);
        return report(restored ? Status() : Status(std::move(restored).error()));
    }

    std::printf("ready\n");
    std::fflush(stdout);
    for (int64_t round = 0;; ++round) {
        Status status;
        if (mode == "manual") {
            auto made = backups::create_backup_run(paths, false, run);
            if (!made) status = std::move(made).error();
        } else if (mode == "automatic" && argc >= 5) {
            const int64_t day = std::atoll(argv[4]) + round;
            auto made = backups::create_backup_run(
                paths, true, backups::BackupRun{NOON_MS + day * DAY_MS, backups::new_backup_nonce});
            if (!made) status = std::move(made).error();
        } else if (mode == "restore" && argc >= 6) {
            auto restored = backups::restore_backup_run(paths, argv[5], std::filesystem::path(argv[4]), run);
            if (!restored) status = std::move(restored).error();
        } else {
            return 2;
        }
        if (!status.ok()) return report(status);
    }
}
