// Failures of the world around a backup: a full disk, unreadable files and folders, and a poisoned
// backup mutex.

#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <stdexcept>

#include "backup_fixture.h"
#include "support/child_process.h"
#include "support/unprivileged.h"

namespace lumaret::backups {
namespace {

using namespace backup_testing;
using ::testing::HasSubstr;

// Backups and restores are made to fail by their surroundings, and the tests compare the reported
// text and check that no temporary folder stays behind. Limits that would disturb the test process
// itself are put elsewhere: the file-size limit in a worker program, the missing permissions in an
// unprivileged child. The full disk is a small tmpfs mounted for one test. The backup mutex is
// shared by the whole process, so the test that poisons it has to reset it before it ends.
class Failures : public BackupTest {};

TEST_F(Failures, AFailedWriteIsReportedAndTheTemporaryFolderRemoved) {
    // The small file of 1,000 bytes fits under the limit of 65,536 and the large one of 300,000
    // does not, so the failure comes from a single file within an otherwise good vault.
    write_file(vault() / "small.md", std::string(1000, 's'));
    write_file(vault() / "large.md", std::string(300000, 'l'));
    // The worker writes under a file-size limit of 64 KiB with SIGXFSZ ignored, so the large copy fails
    // with the system's "File too large".
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/backup_crash_worker";
    std::filesystem::create_directories(root() / "out");
    for (const char* kind : {"create-limited", "restore-limited"}) {
        SCOPED_TRACE(kind);
        std::string id;
        // A restore needs a finished backup, which this process makes without the limit. For the
        // creating worker the identifier stays empty.
        if (std::string_view(kind) == "restore-limited") id = backup_at(NOON_MS, false).id;
        test_support::ChildProcess worker(
            program, {kind, vault().string(), data_dir().string(), (root() / "out").string(), id});
        ASSERT_TRUE(worker.started());
        worker.read_to_end();
        // The worker has to end by itself. Death by a signal would mean that the write error was
        // not returned and that no cleanup ran.
        EXPECT_TRUE(WIFEXITED(worker.wait()));
        EXPECT_THAT(worker.output(), HasSubstr("File too large (os error 27)"));
        // The message begins with an absolute path, so the user learns which file could not be
        // written.
        EXPECT_THAT(worker.output(), ::testing::StartsWith("error: /"));
        for (const auto& name : names_in(paths().vault_backup_dir)) EXPECT_EQ(name.size(), 64u) << name;
        EXPECT_TRUE(names_in(root() / "out").empty());
    }
}

TEST_F(Failures, AFullDiskIsReportedAndTheTemporaryFoldersRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const auto small = root() / "small-disk";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount here";
    // Unmounts when the test body ends, also after a failed ASSERT, and before the fixture is torn
    // down. MNT_DETACH lets it succeed even while something on the disk is still in use.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    write_file(vault() / "a.md", "a");
    // 3 << 20 is 3,145,728 bytes, three times the size of the disk, so the copy cannot fit
    // whatever else is stored there.
    write_file(vault() / "big.bin", std::string(3 << 20, 'b'));
    // The backup storage on the small disk: creation runs out of room.
    auto resolved = backup_paths(vault(), small / "data");
    ASSERT_TRUE(resolved.ok()) << resolved.message();
    auto made = create_backup_run(*resolved, false, at(NOON_MS));
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(made.message(), HasSubstr("No space left on device (os error 28)"));
    EXPECT_TRUE(names_in(resolved->vault_backup_dir).empty());
    // A restore onto the small disk runs out of room as well.
    const BackupEntry backup = backup_at(NOON_MS, false);
    // The backup just made lies in the ordinary data folder, so it succeeds and the small disk is
    // the target of the restore alone.
    std::filesystem::create_directories(small / "restores");
    auto restored = restore_backup_run(paths(), backup.id, small / "restores", at(NOON_MS));
    ASSERT_FALSE(restored.ok());
    EXPECT_THAT(restored.message(), HasSubstr("No space left on device (os error 28)"));
    EXPECT_TRUE(names_in(small / "restores").empty());
}

TEST_F(Failures, UnreadableFilesAndFoldersGiveTheirTexts) {
    write_file(vault() / "open.md", "o");
    write_file(vault() / "closed.md", "c");
    write_file(vault() / "locked" / "inner.md", "i");
    // The unprivileged child must be able to reach the vault and its own data folder.
    for (auto folder : {root(), vault()}) std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::create_directories(data_dir());
    const auto owned_data = root() / "nobody-data";
    std::filesystem::create_directories(owned_data);
    ASSERT_EQ(::chown(owned_data.c_str(), 65534, 65534), 0);
    ::chmod((vault() / "closed.md").c_str(), 0000);
    // Tries one backup as an unprivileged user, since permission bits do not stop root. The report
    // is the message, a bar, and the names left in the backup folder, so a report that ends with
    // the bar means that nothing was left.
    auto attempt = [&]() {
        return test_support::run_unprivileged([&]() -> std::string {
            auto resolved = backup_paths(vault(), owned_data);
            if (!resolved) return "paths: " + resolved.message();
            auto made = create_backup_run(*resolved, false, BackupRun{NOON_MS, counting_nonces()});
            std::string leftovers;
            for (const auto& name : names_in(resolved->vault_backup_dir)) leftovers += " " + name;
            return (made ? std::string("made") : made.message()) + "|" + leftovers;
        });
    };
    auto run = attempt();
    ASSERT_TRUE(run.exited) << run.report;
    EXPECT_EQ(run.report, (vault() / "closed.md").string() + ": Permission denied (os error 13)|");
    ::chmod((vault() / "closed.md").c_str(), 0644);
    ::chmod((vault() / "locked").c_str(), 0000);
    // The file is readable again by now, so the locked folder is the only obstacle. A folder that
    // cannot be listed fails during the scan and gets its own prefix, while an unreadable file is
    // reported by path alone.
    run = attempt();
    ASSERT_TRUE(run.exited) << run.report;
    EXPECT_EQ(run.report,
              "Backup scan failed: " + (vault() / "locked").string() + ": Permission denied (os error 13)|");
    ::chmod((vault() / "locked").c_str(), 0755);
}

TEST_F(Failures, APoisonedBackupMutexFailsLaterBackupCommandsButNotTheInventory) {
    write_file(vault() / "a.md", "a");
    try {
        // The exception leaves the block while the guard is held, and releasing the guard during
        // unwinding is what poisons the mutex.
        auto guard = lock_backups();
        ASSERT_TRUE(guard.ok());
        throw std::runtime_error("failure inside a backup");
    } catch (const std::runtime_error&) {
    }
    const std::string v = vault().string();
    EXPECT_EQ(call_command("list_backups", args_of({{"vaultPath", v}})).error, POISONED_LOCK);
    EXPECT_EQ(call_command("create_backup", args_of({{"vaultPath", v}, {"automatic", true}})).error,
              POISONED_LOCK);
    // No backup has this identifier, yet the answer is the lock error: the mutex comes before any
    // search for the backup.
    EXPECT_EQ(call_command("restore_backup", args_of({{"vaultPath", v}, {"id", std::string(64, 'a')}})).error,
              POISONED_LOCK);
    EXPECT_EQ(call_command("restore_backup_into",
                           args_of({{"vaultPath", v}, {"id", std::string(64, 'a')}, {"parentPath", "/tmp"}}))
                  .error,
              POISONED_LOCK);
    CommandAnswer inventory = call_command("vault_inventory", args_of({{"vaultPath", v}}));
    EXPECT_EQ(inventory.body, R"(["a.md"])");
    // Without the reset the mutex would stay poisoned for every later test in this process.
    reset_backup_mutex_for_tests();
    EXPECT_TRUE(call_command("list_backups", args_of({{"vaultPath", v}})).ok);
}

}  // namespace
}  // namespace lumaret::backups
