// The atomic write: temporary file in the target's folder, replacement by rename, permission bits
// carried over, read-only targets refused, and nothing left behind by a failure.

#include "vault/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::temp_files_below;
using vault_testing::TempVault;
using vault_testing::write_file;

// Runs write_atomic() on real files in a temporary vault and checks the content as well as the
// side effects: permission bits, error texts and leftover temporary files. The default mode
// replaces an existing target, while CreateNew refuses it. The last two tests use threads, one to
// watch the folder during a write and one to let several writers compete for a single target.
class AtomicWrite : public TempVault {};

mode_t mode_of(const std::filesystem::path& p) {
    // st starts zeroed, so after a failed stat the function records the failure and returns 0
    // instead of garbage.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST_F(AtomicWrite, CreatesAndReplacesWholeFiles) {
    auto target = vault() / "a.md";
    ASSERT_TRUE(write_atomic(target, "first").ok());
    EXPECT_EQ(read_file(target), "first");
    ASSERT_TRUE(write_atomic(target, "second, longer").ok());
    EXPECT_EQ(read_file(target), "second, longer");
    // Empty content is a valid write that leaves an empty file and does not remove it.
    ASSERT_TRUE(write_atomic(target, "").ok());
    EXPECT_EQ(read_file(target), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(names_in(vault()), std::vector<std::string>{"a.md"});
}

TEST_F(AtomicWrite, KeepsPermissionBitsAndRefusesReadOnlyTargets) {
    auto target = vault() / "private.md";
    write_file(target, "old");
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(write_atomic(target, "new").ok());
    // 0640 differs from the modes new files commonly get, 0600 and 0644, so it shows that the bits
    // come from the old file.
    EXPECT_EQ(mode_of(target), 0640u);

    auto locked = vault() / "locked.md";
    write_file(locked, "keep me");
    ::chmod(locked.c_str(), 0444);
    // A rename needs write access to the folder, not to the file it replaces, so it would succeed
    // here. The refusal must come from a check of the target's own mode.
    auto refused = write_atomic(locked, "overwrite");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), locked.string() + ": permission denied");
    EXPECT_EQ(read_file(locked), "keep me");
    EXPECT_TRUE(temp_files_below(vault()).empty());
}

TEST_F(AtomicWrite, FailuresLeaveNothingBehind) {
    auto missing_folder = vault() / "nope" / "a.md";
    auto failed = write_atomic(missing_folder, "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), missing_folder.string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(vault() / "nope"));

    // The rename onto a folder fails after the temporary file was written; it must be removed.
    std::filesystem::create_directories(vault() / "folder.md" / "inner");
    auto onto_folder = write_atomic(vault() / "folder.md", "x");
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_EQ(onto_folder.message(), (vault() / "folder.md").string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(temp_files_below(vault()).empty());

    // The root has no parent folder that could hold the temporary file.
    auto root = write_atomic("/", "x");
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.message(), MISSING_DESTINATION_DIRECTORY);
}

TEST_F(AtomicWrite, CreateNewNeverReplaces) {
    auto target = vault() / "new.md";
    ASSERT_TRUE(write_atomic(target, "one", WriteMode::CreateNew).ok());
    auto again = write_atomic(target, "two", WriteMode::CreateNew);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), target.string() + ": File exists (os error 17)");
    EXPECT_EQ(read_file(target), "one");
    EXPECT_TRUE(temp_files_below(vault()).empty());
}

TEST_F(AtomicWrite, TemporaryNamesHaveTheirFixedForm) {
    EXPECT_TRUE(is_atomic_temp_name(".lumaret-0123456789abcdef.tmp"));
    EXPECT_FALSE(is_atomic_temp_name(".lumaret-0123456789ABCDEF.tmp"));
    EXPECT_FALSE(is_atomic_temp_name(".lumaret-0123.tmp"));
    EXPECT_FALSE(is_atomic_temp_name("lumaret-0123456789abcdef.tmp"));

    // Watch the folder while a large write is in progress to see the temporary file's real name.
    auto target = vault() / "big.md";
    // 16 MiB keeps the temporary file around long enough for the watcher to have a chance of
    // listing it.
    std::string bytes(16 << 20, 'x');
    std::atomic<bool> done{false};
    std::mutex seen_mutex;
    std::set<std::string> seen;
    std::thread watcher([&] {
        while (!done) {
            for (auto& name : names_in(vault())) {
                std::lock_guard lock(seen_mutex);
                if (name != "big.md") seen.insert(name);
            }
        }
    });
    auto none_seen = [&] {
        std::lock_guard lock(seen_mutex);
        return seen.empty();
    };
    // One sighting is enough, so the loop stops early; the limit of 50 keeps a missed name from
    // looping forever.
    for (int attempt = 0; attempt < 50 && none_seen(); ++attempt) {
        ASSERT_TRUE(write_atomic(target, bytes).ok());
    }
    // The watcher leaves its loop only on this flag, so it must be set before join().
    done = true;
    watcher.join();
    // With an empty set the loop below would pass without checking a name.
    ASSERT_FALSE(seen.empty());
    std::regex form(R"(\.lumaret-[0-9a-f]{16}\.tmp)");
    for (const auto& name : seen) EXPECT_TRUE(std::regex_match(name, form)) << name;
}

TEST_F(AtomicWrite, ConcurrentWritersEachLeaveOneWholeVersion) {
    auto target = vault() / "shared.md";
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            // Length and letter both encode the writer: writer 3 writes 100003 times "d". A file
            // mixed from two writers would break one of the checks below.
            std::string text(100000 + w, static_cast<char>('a' + w));
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_atomic(target, text).ok());
        });
    }
    // The file is read only after all writers have ended, so it must be the whole text of one of
    // them, whichever came last.
    for (auto& t : writers) t.join();
    std::string final_text = read_file(target);
    ASSERT_GE(final_text.size(), 100000u);
    EXPECT_EQ(final_text, std::string(final_text.size(), final_text[0]));
    // Ties the length to the letter: a file of "d" must have 100003 bytes, so a cut or overlong
    // version is noticed.
    EXPECT_EQ(final_text.size(), 100000u + static_cast<size_t>(final_text[0] - 'a'));
    EXPECT_TRUE(temp_files_below(vault()).empty());
}

}  // namespace
}  // namespace lumaret::vault
