// Writes while a backup runs: checked writes of unchanged notes go ahead under the gate and the
// backup keeps the texts from before them; a plain write waits exactly while the gate is held; an
// outside program rewriting files never makes a backup that lies.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "backup_fixture.h"
#include "vault/checked_write.h"
#include "vault/notes.h"

namespace lumaret::backups {
namespace {

using namespace backup_testing;
using namespace std::chrono_literals;

// A guard against a wait that would otherwise never end; no test relies on it for its result.
constexpr auto DEADLOCK_GUARD = 120s;

class WritesDuringBackup : public BackupTest {};

TEST_F(WritesDuringBackup, CheckedWritesProceedUnderTheGateAndTheBackupKeepsTheEarlierTexts) {
    constexpr int NOTES = 5;
    for (int i = 0; i < NOTES; ++i)
        write_file(vault() / ("n" + std::to_string(i) + ".md"), "old " + std::to_string(i));
    write_file(vault() / "big.md", std::string(200000, 'o'));
    std::atomic<int> proceeded{0};
    set_backup_phase_observer_for_tests([&](BackupPhase phase) {
        if (phase != BackupPhase::GateHeld) return;
        // Each write runs on a thread of its own and must end while this thread still holds the gate.
        for (int i = 0; i < NOTES; ++i) {
            auto done = std::async(std::launch::async, [&, i] {
                return vault::write_checked_note(vault(), "n" + std::to_string(i) + ".md",
                                                 "new " + std::to_string(i), "old " + std::to_string(i));
            });
            ASSERT_EQ(done.wait_for(DEADLOCK_GUARD), std::future_status::ready)
                << "checked write " << i << " waited";
            auto result = done.get();
            EXPECT_TRUE(result.ok()) << result.message();
            proceeded++;
        }
        auto big = std::async(std::launch::async, [&] {
            return vault::write_checked_note(vault(), "big.md", std::string(200000, 'n'),
                                             std::string(200000, 'o'));
        });
        ASSERT_EQ(big.wait_for(DEADLOCK_GUARD), std::future_status::ready);
        EXPECT_TRUE(big.get().ok());
    });
    CommandAnswer made =
        call_command("create_backup", args_of({{"vaultPath", vault().string()}, {"automatic", false}}));
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(proceeded.load(), NOTES);
    const auto files = backup_dir(made.value().find("id")->as_string()) / "files";
    for (int i = 0; i < NOTES; ++i) {
        const std::string name = "n" + std::to_string(i) + ".md";
        EXPECT_EQ(read_file(files / name), "old " + std::to_string(i));
        EXPECT_EQ(read_file(vault() / name), "new " + std::to_string(i));
    }
    EXPECT_EQ(read_file(files / "big.md"), std::string(200000, 'o'));
    EXPECT_EQ(read_file(vault() / "big.md"), std::string(200000, 'n'));
    EXPECT_TRUE(verify_backup(paths(), made.value().find("id")->as_string()).ok());
}

TEST_F(WritesDuringBackup, APlainWriteWaitsOnlyWhileTheGateIsHeld) {
    write_file(vault() / "p.md", "before");
    std::atomic<bool> written{false};
    std::future<Result<uint64_t>> writer;
    bool done_at_release = true;
    bool done_at_finish = false;
    set_backup_phase_observer_for_tests([&](BackupPhase phase) {
        if (phase == BackupPhase::GateHeld) {
            writer = std::async(std::launch::async, [&] {
                auto result = vault::write_note_locked(vault(), "p.md", "after");
                written = true;
                return result;
            });
        } else if (phase == BackupPhase::GateReleased) {
            // The gate was held from before the writer started until now.
            done_at_release = written.load();
        } else if (phase == BackupPhase::CreateFinished) {
            done_at_finish = writer.wait_for(DEADLOCK_GUARD) == std::future_status::ready;
        }
    });
    CommandAnswer made =
        call_command("create_backup", args_of({{"vaultPath", vault().string()}, {"automatic", false}}));
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_FALSE(done_at_release);
    EXPECT_TRUE(done_at_finish);
    ASSERT_TRUE(writer.valid());
    EXPECT_TRUE(writer.get().ok());
    EXPECT_EQ(read_file(backup_dir(made.value().find("id")->as_string()) / "files" / "p.md"), "before");
    EXPECT_EQ(read_file(vault() / "p.md"), "after");
}

TEST_F(WritesDuringBackup, AnOutsideWriterNeverMakesABackupThatLies) {
    // Small files are batched, large ones streamed, so both forms of the change message can occur.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"small-1.md", 3000}, {"small-2.md", 40000}, {"large-1.md", 900000}, {"large-2.md", 2500000}};
    for (const auto& [name, size] : files) write_file(vault() / name, std::string(size, 'a'));
    std::atomic<bool> stop{false};
    std::thread outside([&] {
        for (uint64_t round = 0; !stop; ++round) {
            const auto& [name, size] = files[round % files.size()];
            int fd = ::open((vault() / name).c_str(), O_WRONLY);
            if (fd < 0) continue;
            // Rewritten in place, in pieces, as an editor without atomic saves would.
            const std::string piece(std::min<size_t>(size, 8192), static_cast<char>('a' + round % 26));
            for (size_t offset = 0; offset < size && !stop; offset += piece.size()) {
                (void)!::pwrite(fd, piece.data(), std::min(piece.size(), size - offset),
                                static_cast<off_t>(offset));
            }
            ::close(fd);
            // The small note also grows, as a log would, and starts over before it leaves the batch.
            const auto grown = vault() / "small-1.md";
            std::error_code ec;
            if (std::filesystem::file_size(grown, ec) > 60000) std::filesystem::resize_file(grown, 3000, ec);
            if (int log = ::open(grown.c_str(), O_WRONLY | O_APPEND); log >= 0) {
                for (int line = 0; line < 50; ++line) (void)!::write(log, "appended line\n", 14);
                ::close(log);
            }
            // A pause now and then lets some backups run undisturbed; the outcome of each run is
            // checked whatever the timing.
            if (round % 4 == 3) std::this_thread::sleep_for(20ms);
        }
    });
    const BackupPaths p = paths();
    int verified = 0, batched_changes = 0, streamed_changes = 0;
    for (int run = 0; run < 40; ++run) {
        auto made = create_backup_run(p, false, at(NOON_MS));
        if (made) {
            auto check = verify_backup(p, made->id);
            EXPECT_TRUE(check.ok()) << check.message();
            ++verified;
        } else if (made.message().starts_with(std::string(FILE_CHANGED_DURING_BACKUP) + ": " +
                                              vault().string())) {
            ++batched_changes;
        } else if (made.message().starts_with(vault().string()) &&
                   made.message().ends_with(": " + std::string(FILE_CHANGED_DURING_BACKUP))) {
            ++streamed_changes;
        } else {
            ADD_FAILURE() << "run " << run << ": " << made.message();
        }
        for (const auto& name : names_in(p.vault_backup_dir)) {
            ASSERT_FALSE(name.starts_with(CREATING_PREFIX)) << "run " << run << " left " << name;
        }
    }
    stop = true;
    outside.join();
    std::cout << "[ writes   ] " << verified << " verified, " << batched_changes << " batched and "
              << streamed_changes << " streamed files changed during backup\n";
}

}  // namespace
}  // namespace lumaret::backups
