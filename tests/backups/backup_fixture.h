#pragma once

// A private home with one vault and the application-data folder, and helpers to make backups at
// fixed instants with predictable names.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "backups.h"
#include "platform/random.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace lumaret::backup_testing {

using test_support::args_of;
using test_support::call_command;
using test_support::CommandAnswer;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

// 2026-03-10 12:00:00 UTC and one day in milliseconds.
inline constexpr int64_t NOON_MS = 1773144000000;
inline constexpr int64_t DAY_MS = 86400000;

// Distinct 32-digit nonces, so that names are predictable and never collide within a test.
inline backups::NonceSource counting_nonces() {
    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
    return [counter]() -> Result<std::string> {
        return "0000000000000000" + platform::hex16(counter->fetch_add(1) + 1);
    };
}

// Sets TZ for the test and puts it back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = ::getenv("TZ");
        if (old) saved_ = old, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

class BackupTest : public test_support::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        if (HasFatalFailure()) return;
        vault_ = make_vault("vault");
        backups::reset_backup_mutex_for_tests();
    }
    void TearDown() override {
        backups::set_backup_phase_observer_for_tests(nullptr);
        TempHomeTest::TearDown();
    }

    const std::filesystem::path& vault() const { return vault_; }

    backups::BackupPaths paths() {
        auto resolved = backups::backup_paths(vault_, data_dir());
        EXPECT_TRUE(resolved.ok()) << resolved.message();
        return resolved.ok() ? std::move(resolved).value() : backups::BackupPaths{};
    }

    backups::BackupRun at(int64_t ms) { return backups::BackupRun{ms, nonces_}; }

    // A backup made at `ms`; fails the test when it cannot be made.
    BackupEntry backup_at(int64_t ms, bool automatic) {
        auto made = backups::create_backup_run(paths(), automatic, at(ms));
        EXPECT_TRUE(made.ok()) << made.message();
        return made.ok() ? std::move(made).value() : BackupEntry{};
    }

    std::filesystem::path backup_dir(const std::string& id) { return paths().vault_backup_dir / id; }

    // A small vault: notes in folders, an empty folder, an image, and the application's own entries
    // that backups leave out.
    void fill_vault() {
        write_file(vault_ / "Welcome.md", "# Welcome\n");
        write_file(vault_ / "notes" / "2026" / "a.md", "alpha\n");
        write_file(vault_ / "notes" / "b.md", std::string(70000, 'b'));
        write_file(vault_ / "image.png", std::string("\x89PNG\r\n", 6));
        std::filesystem::create_directories(vault_ / "empty");
        write_file(vault_ / ".lumaret" / "history" / "x.md", "history");
        write_file(vault_ / ".git" / "HEAD", "ref: refs/heads/main\n");
    }

    // What `diff -r` says of two folders; empty when they are equal.
    static std::string diff(const std::filesystem::path& a, const std::filesystem::path& b,
                            const std::string& excludes = "") {
        std::string command =
            "diff -r --no-dereference " + excludes + " '" + a.string() + "' '" + b.string() + "' 2>&1";
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return "popen failed";
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        int status = ::pclose(pipe);
        if (status != 0 && out.empty()) out = "diff failed";
        return out;
    }

    backups::NonceSource nonces_ = counting_nonces();

private:
    std::filesystem::path vault_;
};

}  // namespace lumaret::backup_testing
