// The file-operations lock: exclusion of ordinary operations, the backup gate, checked writes that
// pin the current version during a backup, the pin limit, and the poisoned state.

#include "vault/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using namespace std::chrono_literals;
using vault_testing::read_file;
using vault_testing::TempVault;
using vault_testing::write_file;

// Waits until `count` threads wait for the gate or the registry: a contender that is seen there
// really waits, however slowly the machine started it. The bound only keeps a fault from hanging.
bool wait_for_waiters(size_t count) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (file_operations_waiting() != count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `take` on its own thread and reports when it got its guard; the guard is dropped when
// `release` is set.
class Contender {
public:
    template <typename Take>
    explicit Contender(Take take) {
        thread_ = std::thread([this, take] {
            auto guard = take();
            acquired_result_ = guard.ok();
            if (guard.ok()) holds_gate_ = guard->holds_gate();
            acquired_ = true;
            while (!release_) std::this_thread::sleep_for(1ms);
        });
    }
    ~Contender() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool acquired() const { return acquired_; }
    bool wait_acquired(std::chrono::milliseconds limit = 60s) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!acquired_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return acquired_;
    }
    bool ok() const { return acquired_result_; }
    bool holds_gate() const { return holds_gate_; }
    void release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> acquired_{false};
    std::atomic<bool> acquired_result_{false};
    std::atomic<bool> holds_gate_{false};
    std::atomic<bool> release_{false};
};

class FileLock : public TempVault {
protected:
    std::filesystem::path canonical_vault() const { return std::filesystem::canonical(vault()); }
};

TEST_F(FileLock, OrdinaryOperationsWaitForACheckedWriteOutsideABackup) {
    write_file(vault() / "a.md", "text");
    auto checked = lock_for_checked_write(vault() / "a.md", std::string_view("text"));
    ASSERT_TRUE(checked.ok());
    EXPECT_FALSE(checked->holds_gate());  // no backup: the registry alone

    Contender writer([] { return lock_file_operations(); });
    ASSERT_TRUE(wait_for_waiters(1));
    EXPECT_FALSE(writer.acquired());
    { auto done = std::move(checked).value(); }
    ASSERT_TRUE(writer.wait_acquired());
    EXPECT_TRUE(writer.ok());
    EXPECT_TRUE(writer.holds_gate());
}

TEST_F(FileLock, CheckedWriteDuringBackupPinsThePreWriteText) {
    auto note = vault() / "a.md";
    write_file(note, "before");
    auto pinning = begin_backup_pinning(canonical_vault());
    ASSERT_TRUE(pinning.ok());

    // Other file operations wait for the copy phase.
    Contender writer([] { return lock_file_operations(); });

    auto checked = lock_for_checked_write(note, std::string_view("before"));
    ASSERT_TRUE(checked.ok());
    EXPECT_FALSE(checked->holds_gate());
    ASSERT_TRUE(write_atomic(note, "after").ok());
    { auto done = std::move(checked).value(); }
    EXPECT_EQ(pinned_file_count(), 1u);

    auto copy = open_for_backup(canonical_vault() / "a.md");
    ASSERT_TRUE(copy.ok()) << copy.message();
    auto text = platform::read_all_from(copy->get());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "before");
    EXPECT_EQ(pinned_file_count(), 0u);  // the backup took the pin out

    // A file that is not pinned is opened as it is now.
    auto fresh = open_for_backup(canonical_vault() / "a.md");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(*platform::read_all_from(fresh->get()), "after");

    ASSERT_TRUE(wait_for_waiters(1));
    EXPECT_FALSE(writer.acquired());
    { auto done = std::move(pinning).value(); }
    ASSERT_TRUE(writer.wait_acquired());
}

TEST_F(FileLock, CheckedWritesThatCannotPinWaitForTheGate) {
    write_file(vault() / "a.md", "text");
    write_file(root() / "other-vault/b.md", "text");
    std::filesystem::create_symlink(vault() / "a.md", vault() / "link.md");

    struct Case {
        const char* label;
        std::filesystem::path target;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"changed text", vault() / "a.md", std::string_view("something else")},
        {"no expected text", vault() / "a.md", std::nullopt},
        {"another vault", root() / "other-vault/b.md", std::string_view("text")},
        {"a link", vault() / "link.md", std::string_view("text")},
        {"a missing file", vault() / "missing.md", std::string_view("")},
    };
    for (const Case& c : cases) {
        auto pinning = begin_backup_pinning(canonical_vault());
        ASSERT_TRUE(pinning.ok());
        Contender checked([&] { return lock_for_checked_write(c.target, c.expected); });
        ASSERT_TRUE(wait_for_waiters(1)) << c.label;
        EXPECT_FALSE(checked.acquired()) << c.label;
        { auto done = std::move(pinning).value(); }
        ASSERT_TRUE(checked.wait_acquired()) << c.label;
        EXPECT_TRUE(checked.holds_gate()) << c.label;
        checked.release();
        EXPECT_EQ(pinned_file_count(), 0u) << c.label;
    }
}

TEST_F(FileLock, AtMost128FilesArePinned) {
    for (size_t i = 0; i <= MAX_PINNED_FILES; ++i)
        write_file(vault() / ("n" + std::to_string(i) + ".md"), "same");
    auto pinning = begin_backup_pinning(canonical_vault());
    ASSERT_TRUE(pinning.ok());
    for (size_t i = 0; i < MAX_PINNED_FILES; ++i) {
        auto guard =
            lock_for_checked_write(vault() / ("n" + std::to_string(i) + ".md"), std::string_view("same"));
        ASSERT_TRUE(guard.ok());
        ASSERT_FALSE(guard->holds_gate()) << i;
    }
    EXPECT_EQ(pinned_file_count(), MAX_PINNED_FILES);

    // An already pinned file still goes ahead.
    {
        auto again = lock_for_checked_write(vault() / "n5.md", std::string_view("same"));
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(again->holds_gate());
    }
    std::string last = "n" + std::to_string(MAX_PINNED_FILES) + ".md";
    Contender overflow([&] { return lock_for_checked_write(vault() / last, std::string_view("same")); });
    ASSERT_TRUE(wait_for_waiters(1));
    EXPECT_FALSE(overflow.acquired());

    { auto done = std::move(pinning).value(); }
    ASSERT_TRUE(overflow.wait_acquired());
    EXPECT_TRUE(overflow.holds_gate());
    overflow.release();
    EXPECT_EQ(pinned_file_count(), 0u);  // ending the backup closed every pin
}

TEST_F(FileLock, OpenForBackupNamesTheFileWhenItCannotOpen) {
    auto missing = canonical_vault() / "missing.md";
    auto opened = open_for_backup(missing);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.message(), missing.string() + ": No such file or directory (os error 2)");
}

// A holder that fails inside poisons the lock for the rest of the process, so each case runs in a
// child process of its own (and needs no vault, so that the child leaves no folder behind).
TEST(FileLockDeathTest, AHolderThatFailsInsidePoisonsTheLockForGood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                auto guard = lock_file_operations();
                throw std::runtime_error("failure inside");
            } catch (const std::runtime_error&) {
            }
            auto later = lock_file_operations();
            bool poisoned = !later.ok() && later.message() == POISONED_LOCK;
            auto checked = lock_for_checked_write("/x", std::nullopt);
            poisoned = poisoned && !checked.ok() && checked.message() == POISONED_LOCK;
            auto backup = begin_backup_pinning("/");
            poisoned = poisoned && !backup.ok() && backup.message() == POISONED_LOCK;
            end_backup_pinning();  // takes the registry even when poisoned
            std::exit(poisoned ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileLockDeathTest, ABackupThatFailsInsidePoisonsTheGateOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::path root = std::filesystem::temp_directory_path();
    EXPECT_EXIT(
        {
            try {
                auto pinning = begin_backup_pinning(root);
                throw std::runtime_error("failure inside");
            } catch (const std::runtime_error&) {
            }
            auto ordinary = lock_file_operations();
            bool ok = !ordinary.ok() && ordinary.message() == POISONED_LOCK;
            // The registry stays usable: a checked write outside a backup still proceeds.
            auto checked = lock_for_checked_write("/x", std::nullopt);
            ok = ok && checked.ok() && !checked->holds_gate();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileLock, AnErrorReturnIsNoFailureInside) {
    // Returning an error value while holding the guard is an ordinary exit and poisons nothing.
    auto attempt = []() -> Status {
        FileOpsGuard guard = TRY(lock_file_operations());
        return fail("ordinary failure");
    };
    EXPECT_FALSE(attempt().ok());
    EXPECT_TRUE(lock_file_operations().ok());
}

}  // namespace
}  // namespace lumaret::vault
