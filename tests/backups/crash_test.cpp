// A backup or restore killed at any moment leaves nothing that looks like a backup but is not: a
// worker process creates backups (manual, and automatic with a new day each time so that retention
// runs) or restores one, in a loop, and is killed with SIGKILL at random moments. After each kill
// every identifier-named folder verifies, the only other leftovers are the dot-named temporary
// folders, every restored folder equals its backup, and the vault is untouched.
//
// LUMARET_BACKUP_CRASH_KILLS sets the number of kills (the soak script runs 1,000).

#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>

#include "backup_fixture.h"
#include "support/child_process.h"

namespace lumaret::backups {
namespace {

using namespace backup_testing;

int kill_count() {
    const char* text = std::getenv("LUMARET_BACKUP_CRASH_KILLS");
    const int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : 200;
}

bool is_identifier(const std::string& name) {
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class Crash : public BackupTest {};

TEST_F(Crash, KilledBackupsAndRestoresLeaveOnlyWholeResults) {
    for (int i = 0; i < 24; ++i) {
        write_file(vault() / ("folder-" + std::to_string(i % 4)) / ("note-" + std::to_string(i) + ".md"),
                   "note " + std::to_string(i) + "\n" + std::string(static_cast<size_t>(i) * 300, 'x'));
    }
    write_file(vault() / "large.bin", std::string(300000, 'L'));
    std::filesystem::create_directories(vault() / "empty");
    auto snapshot = copy_backup_tree(vault(), std::nullopt, TreeCopyMode::Verify, nullptr);
    ASSERT_TRUE(snapshot.ok()) << snapshot.message();
    const BackupEntry base = backup_at(NOON_MS, false);
    const BackupPaths p = paths();
    const auto restores = root() / "restores";
    std::filesystem::create_directories(restores);
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/backup_crash_worker";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;

    std::mt19937 random(20261226);
    // A restore flushes every file it writes and so takes longer than a backup of the same vault.
    std::uniform_int_distribution<int> backup_delay_us(0, 40000);
    std::uniform_int_distribution<int> restore_delay_us(0, 200000);
    const int kills = kill_count();
    int verified = 0, leftovers = 0, expiring = 0, restored = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> arguments;
        switch (round % 3) {
            case 0:
                arguments = {"manual", vault().string(), data_dir().string()};
                break;
            case 1:
                arguments = {"automatic", vault().string(), data_dir().string(), std::to_string(round * 100)};
                break;
            default:
                arguments = {"restore", vault().string(), data_dir().string(), restores.string(), base.id};
                break;
        }
        test_support::ChildProcess worker(program, arguments);
        ASSERT_TRUE(worker.started());
        ASSERT_TRUE(worker.read_until([](const std::string& out) {
            return out.find("ready\n") != std::string::npos;
        })) << worker.output();
        const int status = worker.kill_after(
            std::chrono::microseconds(round % 3 == 2 ? restore_delay_us(random) : backup_delay_us(random)));
        worker.read_to_end();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker stopped by itself: " << worker.output();

        for (const auto& name : names_in(p.vault_backup_dir)) {
            const auto folder = p.vault_backup_dir / name;
            if (is_identifier(name)) {
                auto manifest = verify_backup(p, name);
                ASSERT_TRUE(manifest.ok()) << name << ": " << manifest.message();
                ++verified;
                // Manual backups other than the base one are cleared away to keep each check short.
                if (!manifest->automatic && name != base.id) std::filesystem::remove_all(folder);
                continue;
            }
            ASSERT_TRUE(name.starts_with(CREATING_PREFIX) || name.starts_with(EXPIRING_PREFIX)) << name;
            ++leftovers;
            if (name.starts_with(EXPIRING_PREFIX)) ++expiring;
            std::filesystem::remove_all(folder);
        }
        for (const auto& name : names_in(restores)) {
            const auto folder = restores / name;
            if (name.starts_with(RESTORED_PREFIX)) {
                auto contents = copy_backup_tree(folder, std::nullopt, TreeCopyMode::Verify, nullptr);
                ASSERT_TRUE(contents.ok()) << name << ": " << contents.message();
                ASSERT_EQ(*contents, *snapshot) << name;
                ++restored;
            } else {
                ASSERT_TRUE(name.starts_with(RESTORING_PREFIX)) << name;
                ++leftovers;
            }
            std::filesystem::remove_all(folder);
        }
        auto now = copy_backup_tree(vault(), std::nullopt, TreeCopyMode::Verify, nullptr);
        ASSERT_TRUE(now.ok()) << now.message();
        ASSERT_EQ(*now, *snapshot) << "the vault changed";
    }
    // The kills landed both between and inside operations.
    EXPECT_GT(verified, 0);
    EXPECT_GT(leftovers, 0);
    EXPECT_GT(restored, 0);
    std::cout << "[ crash    ] " << kills << " kills: " << verified << " backups verified, " << restored
              << " restored folders checked, " << leftovers << " temporary folders left (" << expiring
              << " of expired backups)\n";
}

}  // namespace
}  // namespace lumaret::backups
