// The sweep of the atomic write's leftover temporary files: which files it takes (only old regular
// files of the exact temporary form, never through a link), and that after writers of the settings
// and of a note are killed at random moments, the next start and the next opening of the vault
// leave no temporary file older than the sweep's age.

#include "vault/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "vault/atomic_write.h"
#include "vault/open_repair.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;
using vault_testing::read_file;
using vault_testing::temp_files_below;
using vault_testing::TempVault;
using vault_testing::write_file;

constexpr const char* TEMP_A = ".lumaret-0123456789abcdef.tmp";
constexpr const char* TEMP_B = ".lumaret-fedcba9876543210.tmp";

// Sets a file's modification time `minutes` into the past, without following a link.
void age(const fs::path& path, int minutes) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= minutes * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class TempSweep : public TempVault {};

TEST_F(TempSweep, TakesOnlyOldRegularFilesOfTheExactFormAndNeverFollowsLinks) {
    const fs::path outside = vault().parent_path() / "outside";
    struct Entry {
        fs::path path;
        int minutes_old;
        bool swept;
    };
    const std::vector<Entry> files = {
        {vault() / TEMP_A, 11, true},
        {vault() / "deep/er/folder" / TEMP_B, 60, true},
        {vault() / ".lumaret/history/a.md" / TEMP_A, 11, true},
        {vault() / TEMP_B, 9, false},                                    // young: a write may own it
        {vault() / "sub/.lumaret-0123456789ABCDEF.tmp", 60, false},      // upper-case digits
        {vault() / "sub/.lumaret-0123456789abcde.tmp", 60, false},       // 15 digits
        {vault() / "sub/.lumaret-0123456789abcdef.tmp.md", 60, false},   // more after the form
        {vault() / "sub/note.lumaret-0123456789abcdef.tmp", 60, false},  // more before it
        {outside / TEMP_A, 60, false},                                   // only reached through a link
    };
    for (const Entry& file : files) write_file(file.path, "x");
    fs::create_directories(vault() / "folder" / TEMP_A);
    fs::create_symlink(outside, vault() / "linked");
    fs::create_symlink(outside / TEMP_A, vault() / "sub" / TEMP_B);
    fs::create_directories(vault() / "fifo");
    ASSERT_EQ(::mkfifo((vault() / "fifo" / TEMP_A).c_str(), 0600), 0);
    age(vault() / "fifo" / TEMP_A, 60);
    for (const Entry& file : files) age(file.path, file.minutes_old);
    age(vault() / "folder" / TEMP_A, 60);
    age(vault() / "sub" / TEMP_B, 60);

    EXPECT_EQ(sweep_atomic_temp_files(vault()), 3u);
    for (const Entry& file : files) EXPECT_EQ(fs::exists(file.path), !file.swept) << file.path;
    EXPECT_TRUE(fs::is_directory(vault() / "folder" / TEMP_A));
    EXPECT_TRUE(fs::is_symlink(vault() / "sub" / TEMP_B));
    EXPECT_EQ(read_file(outside / TEMP_A), "x");
    EXPECT_TRUE(fs::is_fifo(vault() / "fifo" / TEMP_A));

    // A depth limit keeps the sweep of the application's own folders shallow.
    write_file(vault() / "a/b" / TEMP_A, "x");
    write_file(vault() / "a" / TEMP_A, "x");
    age(vault() / "a/b" / TEMP_A, 60);
    age(vault() / "a" / TEMP_A, 60);
    EXPECT_EQ(sweep_atomic_temp_files(vault(), TEMP_SWEEP_MIN_AGE_MS, 1), 1u);
    EXPECT_TRUE(fs::exists(vault() / "a/b" / TEMP_A));
}

TEST_F(TempSweep, AfterKilledSavesTheNextStartLeavesNoOldTemporaryFile) {
    const std::string settings_writer = std::string(LUMARET_BINARY_DIR) + "/settings_save_loop";
    const std::string note_writer = std::string(LUMARET_BINARY_DIR) + "/vault_crash_writer";
    const std::string serve = std::string(LUMARET_BINARY_DIR) + "/lumaret-serve";
    ASSERT_TRUE(fs::exists(note_writer)) << note_writer;
    // The settings writer and the server belong to other suites; a build of this suite alone
    // (the sanitizer run) has not made them.
    for (const auto& program : {settings_writer, serve}) {
        if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";
    }

    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 30; ++round) {
        test_support::ChildProcess settings(settings_writer, {});
        test_support::ChildProcess note(note_writer, {vault().string(), "note.md"});
        ASSERT_TRUE(settings.started() && note.started());
        ASSERT_TRUE(settings.read_until([](const std::string& out) { return !out.empty(); }));
        ASSERT_TRUE(note.read_until([](const std::string& out) { return !out.empty(); }));
        EXPECT_TRUE(WIFSIGNALED(settings.kill_after(std::chrono::microseconds(delay_us(random)))));
        EXPECT_TRUE(WIFSIGNALED(note.kill_after(std::chrono::microseconds(delay_us(random)))));
    }

    // The killed writers' leftovers are made old, as if the next start came a while later; one
    // more temporary file stands for a write still running and must stay.
    const std::vector<fs::path> folders = {config_dir(), local_data_dir(), data_dir(), vault()};
    size_t left_by_kills = 0;
    for (const auto& folder : folders) {
        for (const auto& file : temp_files_below(folder)) {
            age(file, 11);
            ++left_by_kills;
        }
    }
    const fs::path running = config_dir() / TEMP_A;
    write_file(running, "a write still running");

    // The next start: the real server sweeps before it says it is ready.
    {
        test_support::ChildProcess server(serve, {"--port", "0"});
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(server.read_until([](const std::string& out) {
            return out.find('\n') != std::string::npos;
        })) << server.output();
        server.kill_after(std::chrono::microseconds(0));
    }
    repair_vault_on_open(vault());

    std::vector<fs::path> remaining;
    for (const auto& folder : folders)
        for (const auto& file : temp_files_below(folder)) remaining.push_back(file);
    EXPECT_EQ(remaining, std::vector<fs::path>{running});
    std::cout << "[ sweep    ] " << left_by_kills << " temporary files left by the kills, all swept\n";
}

}  // namespace
}  // namespace lumaret::vault
