/*
 * Checks how a vault's git history is read and how its remote is probed, using real repositories
 * below the fixture's folders. The history cases make commits with git_ok and compare them with
 * what git_history returns, while one case hands fixed text straight to parse_git_history. The
 * connection cases put an address into a copy of config() and look at the answer or the error text
 * of git_check_connection. Where git must not have been started, the recorded calls() have to be
 * empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "git/git_fixture.h"
#include "support/files.h"
#include "sync/git.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class GitHistory : public test_support::GitTest {};

// A folder without a repository and a folder that does not exist are treated alike: both give an
// empty list and not an error.
TEST_F(GitHistory, VaultWithoutRepositoryHasNoHistoryAndRunsNoGit) {
    EXPECT_TRUE(git_history(vault(), config()).empty());
    EXPECT_TRUE(git_history(root() / "absent", config()).empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(GitHistory, LastFifteenCommitsNewestFirstWithSubjectsKeptWhole) {
    git_ok(vault(), {"init", "--quiet", "-b", "main"});
    // With the tabbed commit below there are seventeen commits, so a limit of 15 drops the two
    // oldest. Index 0 is the tabbed commit, index 1 is change 16, and index 14 is change 3.
    for (int i = 1; i <= 16; ++i) {
        write_file(vault() / "a.md", std::to_string(i));
        git_ok(vault(), {"add", "a.md"});
        git_ok(vault(), {"commit", "--quiet", "-m", "change " + std::to_string(i)});
    }
    write_file(vault() / "a.md", "tabs");
    git_ok(vault(), {"add", "a.md"});
    // Verbatim cleanup makes git store the message exactly as given. Tabs also separate the fields
    // that parse_git_history cuts, so a subject holding some is the hard case.
    git_ok(vault(), {"commit", "--quiet", "--cleanup=verbatim", "-m", "with\ttabs\tinside"});

    auto history = git_history(vault(), config());
    ASSERT_EQ(history.size(), 15u);
    EXPECT_EQ(history[0].summary, "with\ttabs\tinside");
    EXPECT_EQ(history[1].summary, "change 16");
    EXPECT_EQ(history[14].summary, "change 3");
    // Hash and date are asked of git, so the test holds no fixed value that depends on when it
    // runs.
    EXPECT_EQ(history[0].id, git_ok(vault(), {"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(history[0].timestamp, git_ok(vault(), {"log", "-1", "--format=%ad", "--date=short"}));
    EXPECT_TRUE(std::regex_match(history[0].timestamp, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
}

// A program started from inside a git hook inherits GIT_DIR; git must still work on the vault.
TEST_F(GitHistory, RepositoryVariablesOfOurEnvironmentDoNotRedirectGit) {
    // The two repositories differ in their subject: had git followed the inherited variables, the
    // single entry would read "elsewhere".
    const fs::path elsewhere = root() / "elsewhere";
    fs::create_directories(elsewhere);
    git_ok(elsewhere, {"init", "--quiet", "-b", "main"});
    git_ok(elsewhere, {"commit", "--quiet", "--allow-empty", "-m", "elsewhere"});
    git_ok(vault(), {"init", "--quiet", "-b", "main"});
    git_ok(vault(), {"commit", "--quiet", "--allow-empty", "-m", "in the vault"});

    ::setenv("GIT_DIR", (elsewhere / ".git").c_str(), 1);
    ::setenv("GIT_WORK_TREE", elsewhere.c_str(), 1);
    auto history = git_history(vault(), config());
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    // The variables are removed before this line because a failing ASSERT leaves the test at once,
    // and they would stay set for later tests in the same process.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].summary, "in the vault");
}

// In this state git log itself ends with an error, yet the caller gets an empty list.
TEST_F(GitHistory, RepositoryWithoutCommitsHasAnEmptyHistory) {
    git_ok(vault(), {"init", "--quiet", "-b", "main"});
    EXPECT_TRUE(git_history(vault(), config()).empty());
}

TEST(GitHistoryLines, LinesAreCutAtTheirFirstTwoTabs) {
    struct Case {
        std::string output;
        std::vector<SyncHistoryEntry> entries;
    };
    // A line needs two tabs to count, so "one\ttab only" is dropped. What follows the second tab
    // is the subject, further tabs included, and it may be empty. A carriage return before the
    // line feed does not become part of it.
    const std::vector<Case> cases = {
        {"", {}},
        {"abc1234\t2026-12-27\tsubject", {{"abc1234", "2026-12-27", "subject"}}},
        {"abc1234\t2026-12-27\ta\tb\tc", {{"abc1234", "2026-12-27", "a\tb\tc"}}},
        {"abc1234\t2026-12-27\t", {{"abc1234", "2026-12-27", ""}}},
        {"no tabs at all\none\ttab only\nabc\t2026-01-02\tkept", {{"abc", "2026-01-02", "kept"}}},
        {"a\t2026-01-01\tfirst\r\nb\t2026-01-02\tsecond\r\n",
         {{"a", "2026-01-01", "first"}, {"b", "2026-01-02", "second"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_git_history(c.output), c.entries) << c.output;
    }
}

class GitConnection : public test_support::GitTest {};

TEST_F(GitConnection, ReachableRemoteAnswersWithGitsVersion) {
    const std::string version = git_ok(root(), {"--version"});
    ASSERT_THAT(version, StartsWith("git version "));
    // The third address has blanks around it and must still work, so the address is trimmed before
    // git gets it.
    for (const std::string& url :
         {remote().string(), "file://" + remote().string(), "  " + remote().string() + " "}) {
        auto answer = git_check_connection(vault(), [&] {
            auto c = config();
            c.git_remote_url = url;
            return c;
        }());
        ASSERT_TRUE(answer.ok()) << answer.message();
        EXPECT_EQ(*answer, "Git OK (" + version + ")");
    }
    // The test works on no repository of its own.
    EXPECT_FALSE(fs::exists(vault() / ".git"));
}

TEST_F(GitConnection, EmptyUrlFailsWithoutAnyGitCall) {
    // An address of nothing but white space counts as empty, for the connection test and for a
    // full run alike.
    for (const std::string url : {"", "   ", "\t\n"}) {
        auto settings = config();
        settings.git_remote_url = url;
        auto answer = git_check_connection(vault(), settings);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.message(), GIT_REMOTE_URL_EMPTY);
        auto run = git_sync_run(vault(), settings);
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.message(), GIT_REMOTE_URL_EMPTY);
    }
    EXPECT_TRUE(calls().empty());
}

// A missing folder shows up as a failure to start, with error 2 (ENOENT) in the text, and not as a
// message of git's own.
TEST_F(GitConnection, MissingVaultFolderIsAStartFailure) {
    auto answer = git_check_connection(root() / "absent", config());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message(),
              "Failed to run git (is Git installed?): No such file or directory (os error 2)");
}

TEST_F(GitConnection, UnreachableRemoteGivesGitsOwnText) {
    auto settings = config();
    settings.git_remote_url = (root() / "no-such-remote.git").string();
    auto answer = git_check_connection(vault(), settings);
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.message(), HasSubstr("no-such-remote.git"));
}

}  // namespace
}  // namespace lumaret::sync
