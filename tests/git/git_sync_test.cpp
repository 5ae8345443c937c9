/*
 * Runs whole synchronisations with git_sync_run between a vault and the repository at remote(),
 * then asks git on both sides what arrived. Cases that need earlier history begin with a
 * successful first run, and a second device is played by a clone that pushes its own commit. The
 * calls recorded since the last clear_calls() show how far a stopped run got. Together the cases
 * fix an order: a held vault, open conflicts and bad settings stop a run first, then a wrong
 * branch or a tracked dot folder, and only after that are .gitignore, commit, pull and push
 * reached.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "git/git_fixture.h"
#include "support/files.h"
#include "sync/busy.h"
#include "sync/conflicts.h"
#include "sync/git.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class GitSync : public test_support::GitTest {
protected:
    // What a first synchronisation pushes: notes, a folder, and what must stay behind.
    void write_first_notes() const {
        write_file(vault() / "a.md", "alpha\n");
        write_file(vault() / "b.md", "beta\n");
        write_file(vault() / "sub" / "c.md", "gamma\n");
        // This file and the draft below must stay off the remote. Each matches one line of the
        // .gitignore that a first run writes: ".lumaret/" and ".lumaret-*.tmp".
        write_file(vault() / ".lumaret" / "sync_state.json", "{}");
        write_file(vault() / ".lumaret-draft.tmp", "half written");
    }
    std::string head(const fs::path& dir) const { return git_ok(dir, {"rev-parse", "HEAD"}); }
    std::string commit_count(const fs::path& dir) const {
        return git_ok(dir, {"rev-list", "--count", "HEAD"});
    }
};

TEST_F(GitSync, FreshVaultIsInitialisedCommittedAndPushedWithoutAPull) {
    struct Case {
        std::string configured;
        std::string branch;
    };
    // An empty branch setting stands for main, and blanks around a name are cut off, so "  notes
    // " becomes notes.
    for (const Case& c : {Case{"", "main"}, Case{"  notes  ", "notes"}}) {
        SCOPED_TRACE(c.branch);
        // Without .git and .gitignore the vault is fresh again for the second round. The remote
        // keeps main from the first round but has no branch notes, so that round is a first push
        // as well.
        fs::remove_all(vault() / ".git");
        fs::remove(vault() / ".gitignore");
        write_first_notes();
        clear_calls();
        auto settings = config();
        settings.git_branch = c.configured;

        auto result = git_sync_run(vault(), settings);
        ASSERT_TRUE(result.ok()) << result.message();
        // a.md, b.md, sub/ and .gitignore: one status line each.
        EXPECT_EQ(result->message, "Git sync complete (\u21914 \u21930)");
        EXPECT_TRUE(result->ok);
        EXPECT_EQ(result->provider, "git");
        // The number comes from status lines and not from files: a new folder is one line however
        // many files it holds.
        EXPECT_EQ(result->uploaded, 4u);
        EXPECT_EQ(result->downloaded, 0u);
        EXPECT_EQ(result->deleted, 0u);
        EXPECT_GT(result->synced_at_ms, 0u);

        EXPECT_EQ(read_file(vault() / ".gitignore"), ".lumaret/\n.lumaret-*.tmp\nThumbs.db\n.DS_Store\n");
        // The lines have 10, 15, 10 and 10 bytes with their line feeds, 45 in all.
        EXPECT_EQ(read_file(vault() / ".gitignore").size(), 45u);
        EXPECT_EQ(git_ok(vault(), {"symbolic-ref", "--short", "HEAD"}), c.branch);
        EXPECT_EQ(git_ok(vault(), {"config", "user.name"}), "Lumaret");
        EXPECT_EQ(git_ok(vault(), {"config", "user.email"}), GIT_PLACEHOLDER_EMAIL);
        EXPECT_EQ(git_ok(vault(), {"remote", "get-url", "origin"}), remote().string());
        EXPECT_THAT(git_ok(vault(), {"log", "-1", "--format=%s"}), StartsWith("Lumaret sync: "));
        EXPECT_THAT(remote_files(c.branch), ElementsAre(".gitignore", "a.md", "b.md", "sub/c.md"));
        // The remote branch and the vault's HEAD are the same commit, so nothing is left to push.
        EXPECT_EQ(git_ok(remote(), {"rev-parse", c.branch}), head(vault()));
        // The remote had no such branch: nothing to pull.
        EXPECT_THAT(subcommands(), Not(Contains("pull")));
        EXPECT_THAT(subcommands(), Contains("push"));
    }
}

TEST_F(GitSync, RunWithoutChangesMakesNoCommit) {
    write_first_notes();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    const std::string before = commit_count(vault());
    clear_calls();

    auto result = git_sync_run(vault(), config());
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(result->uploaded, 0u);
    EXPECT_EQ(result->message, "Git sync complete (\u21910 \u21930)");
    EXPECT_EQ(commit_count(vault()), before);
    // An empty status ends the local part early: the run makes no commit and does not even stage
    // anything.
    EXPECT_THAT(subcommands(), Not(Contains("commit")));
    EXPECT_THAT(subcommands(), Not(Contains("add")));
}

TEST_F(GitSync, RepositoryOnAnotherBranchStopsBeforeAnythingIsWritten) {
    git_ok(vault(), {"init", "--quiet", "-b", "drafts"});
    write_file(vault() / "a.md", "alpha\n");

    auto result = git_sync_run(vault(), config());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Git sync requires branch main. Currently on drafts.");
    EXPECT_FALSE(fs::exists(vault() / ".gitignore"));
    // Each of these commands fails when the thing it asks for is absent. Their failure therefore
    // shows that the run set no name, added no remote and made no commit.
    EXPECT_FALSE(git_run(vault(), {"config", "user.name"}).succeeded());
    EXPECT_FALSE(git_run(vault(), {"remote", "get-url", "origin"}).succeeded());
    EXPECT_FALSE(git_run(vault(), {"rev-parse", "--verify", "HEAD"}).succeeded());
}

TEST_F(GitSync, DetachedHeadStopsWithItsOwnText) {
    write_first_notes();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    // A detached HEAD points at a commit and has no branch name, so the message cannot name one
    // and uses fixed words in its place.
    git_ok(vault(), {"checkout", "--quiet", "--detach"});

    auto result = git_sync_run(vault(), config());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Git sync requires branch main. Currently on a detached HEAD.");
}

TEST_F(GitSync, ExistingGitignoreStaysAndTheDotFolderStillStaysOut) {
    // This list names neither the .lumaret folder nor the draft file, so it cannot be what keeps
    // them out of the push. The run has to leave them out by itself.
    write_file(vault() / ".gitignore", "*.log\n");
    write_first_notes();

    auto result = git_sync_run(vault(), config());
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(read_file(vault() / ".gitignore"), "*.log\n");
    EXPECT_THAT(remote_files(), ElementsAre(".gitignore", "a.md", "b.md", "sub/c.md"));
}

TEST_F(GitSync, TrackedOrStagedDotFolderStopsTheRun) {
    struct Case {
        std::string name;
        bool commit;
    };
    // In the staged case the repository has no commit at all, so a check that looked only at HEAD
    // would miss it. The index holds the file in both cases.
    for (const Case& c : {Case{"staged", false}, Case{"committed", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(vault());
        fs::create_directories(vault());
        git_ok(vault(), {"init", "--quiet", "-b", "main"});
        // A differently cased folder is the same folder to a case-insensitive file system.
        write_file(vault() / ".Lumaret" / "history.json", "[]");
        // With -f the file is added even if an ignore rule of the computer covers it.
        git_ok(vault(), {"add", "-f", ".Lumaret/history.json"});
        if (c.commit) git_ok(vault(), {"commit", "--quiet", "-m", "oops"});

        auto result = git_sync_run(vault(), config());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), GIT_DOT_FOLDER_TRACKED);
        // The guard runs before the .gitignore is written.
        EXPECT_FALSE(fs::exists(vault() / ".gitignore"));
    }
}

TEST_F(GitSync, OutgoingCommitThatOnceTouchedTheDotFolderStopsThePush) {
    write_first_notes();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    // The remote's main has to be on this commit still when the test ends.
    const std::string published = head(vault());
    // The first run wrote a .gitignore with .lumaret/ in it, so git adds the file only when
    // forced.
    git_ok(vault(), {"add", "-f", ".lumaret/sync_state.json"});
    git_ok(vault(), {"commit", "--quiet", "-m", "leak"});
    // This takes the file out of the index and leaves it on disk. The earlier commit still holds
    // its content, and a push sends every outgoing commit, so looking at the latest tree alone
    // would not be enough.
    git_ok(vault(), {"rm", "--quiet", "--cached", ".lumaret/sync_state.json"});
    git_ok(vault(), {"commit", "--quiet", "-m", "unleak"});
    // The removal touched the folder too, and is the newest such commit; nothing is tracked there now.
    const std::string newest = head(vault());
    EXPECT_EQ(git_ok(vault(), {"ls-files", ".lumaret"}), "");
    // An ordinary change is waiting too, and it must not reach the remote while the older commits
    // block the push.
    write_file(vault() / "d.md", "delta\n");

    auto result = git_sync_run(vault(), config());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(),
              "Git sync stopped: outgoing commit " + newest +
                  " includes .lumaret history or trash. Review local commits before publishing.");
    EXPECT_EQ(git_ok(remote(), {"rev-parse", "main"}), published);
}

TEST_F(GitSync, RebaseConflictIsAbortedAndTheLocalCommitKept) {
    write_first_notes();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    const fs::path other = clone("other");
    // Both devices rewrite the only line of a.md, so git cannot join the two edits and the rebase
    // has to stop.
    write_file(other / "a.md", "alpha from the other device\n");
    commit_and_push(other, "other edit");
    write_file(vault() / "a.md", "alpha from this device\n");

    auto result = git_sync_run(vault(), config());
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.message(), StartsWith(std::string(GIT_REBASE_CONFLICT)));
    // The message is longer than the fixed text, so some detail about the conflict follows it.
    EXPECT_GT(result.message().size(), GIT_REBASE_CONFLICT.size());
    // The rebase is a recorded call of its own beside the pull; it takes back the one that the
    // pull left half done.
    EXPECT_THAT(subcommands(), Contains("rebase"));
    // The tree is as before the pull: no rebase in progress, the local commit on top, its text in place.
    EXPECT_FALSE(fs::exists(vault() / ".git" / "rebase-merge"));
    // git keeps an unfinished rebase in rebase-merge or in rebase-apply, depending on the backend
    // it uses, so both folders must be gone.
    EXPECT_FALSE(fs::exists(vault() / ".git" / "rebase-apply"));
    EXPECT_EQ(git_ok(vault(), {"status", "--porcelain"}), "");
    EXPECT_THAT(git_ok(vault(), {"log", "-1", "--format=%s"}), StartsWith("Lumaret sync: "));
    EXPECT_EQ(read_file(vault() / "a.md"), "alpha from this device\n");
    // The remote still has the other device's text, so nothing was pushed over it. git_ok returns
    // the output without the final line feed that the file has.
    EXPECT_EQ(git_ok(remote(), {"show", "main:a.md"}), "alpha from the other device");
}

TEST_F(GitSync, ChangesPushedFromAnotherCloneArePulledAndCounted) {
    write_first_notes();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    const fs::path other = clone("other");
    write_file(other / "b.md", "beta, edited elsewhere\n");
    write_file(other / "new" / "e.md", "epsilon\n");
    write_file(other / "f.md", "phi\n");
    commit_and_push(other, "other device");
    // This edit touches a file the other device did not, so the rebase goes through without a
    // conflict.
    write_file(vault() / "g.md", "local\n");

    auto result = git_sync_run(vault(), config());
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(result->uploaded, 1u);
    // Three files came in: the edited b.md and the new files new/e.md and f.md. The one sent is
    // g.md.
    EXPECT_EQ(result->downloaded, 3u);
    EXPECT_EQ(result->message, "Git sync complete (\u21911 \u21933)");
    EXPECT_EQ(read_file(vault() / "new" / "e.md"), "epsilon\n");
    EXPECT_EQ(read_file(vault() / "b.md"), "beta, edited elsewhere\n");
    EXPECT_THAT(remote_files(),
                ElementsAre(".gitignore", "a.md", "b.md", "f.md", "g.md", "new/e.md", "sub/c.md"));
    // After the rebase the local commit sits on top of the pulled one and is pushed, so both sides
    // end on the same commit.
    EXPECT_EQ(git_ok(remote(), {"rev-parse", "main"}), head(vault()));
}

TEST_F(GitSync, OpenConflictsStopTheRunBeforeAnyGitCall) {
    write_file(vault() / "a.md", "alpha\n");
    write_file(vault() / "a (conflict 2026-12-27 10-00).md", "other alpha\n");
    // Once the pair is registered as an open conflict, the run must refuse before a repository
    // exists, so neither version is committed or sent on.
    ASSERT_TRUE(register_conflict(vault(), "a.md", "a (conflict 2026-12-27 10-00).md").ok());

    auto result = git_sync_run(vault(), config());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), GIT_RESOLVE_CONFLICTS_FIRST);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(vault() / ".git"));
}

TEST_F(GitSync, HeldBusyEntryRefusesAtOnceAndARunReleasesItsOwn) {
    write_first_notes();
    {
        // The entry is held for as long as this variable lives. The inner block ends its life, so
        // that the runs further down can take the entry themselves.
        auto held = acquire_vault_busy(vault().string());
        ASSERT_TRUE(held.ok()) << held.message();
        auto result = git_sync_run(vault(), config());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), VAULT_SYNC_BUSY);
        EXPECT_TRUE(calls().empty());
    }
    // A run that failed gives its entry back, as one that succeeded does.
    auto settings = config();
    settings.git_remote_url = "";
    EXPECT_EQ(git_sync_run(vault(), settings).message(), GIT_REMOTE_URL_EMPTY);
    // This run can only succeed if the failed one above gave the entry back; the line after it
    // asks the same of this run.
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    EXPECT_TRUE(acquire_vault_busy(vault().string()).ok());
}

TEST_F(GitSync, FileUrlRemoteWorksLikeAPath) {
    write_first_notes();
    auto settings = config();
    settings.git_remote_url = "file://" + remote().string();
    auto result = git_sync_run(vault(), settings);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_THAT(remote_files(), ElementsAre(".gitignore", "a.md", "b.md", "sub/c.md"));
    // A changed address is corrected on the next run.
    auto changed = git_sync_run(vault(), config());
    ASSERT_TRUE(changed.ok()) << changed.message();
    EXPECT_EQ(git_ok(vault(), {"remote", "get-url", "origin"}), remote().string());
}

TEST_F(GitSync, HostileSettingsAreRefusedBeforeGitCanReadThemAsOptions) {
    const fs::path marker = root() / "MARKER";
    // Taken as an option, this text would make git run the touch command and leave MARKER behind.
    // The missing file is therefore the proof that the text never got that far.
    const std::string hostile = "--upload-pack=touch " + marker.string() + "; git-upload-pack";
    struct Case {
        std::string url;
        std::string branch;
        std::string message;
        // Tells whether git may be asked at all. A leading dash is refused without it, while names
        // such as "a..b" or "two words" are left to git check-ref-format.
        bool any_git_call;
    };
    // The second address has blanks before the dash, so the dash must be looked for after
    // trimming; otherwise those blanks would hide it.
    for (const Case& c :
         {Case{hostile, "", std::string(GIT_REMOTE_URL_DASH), false},
          Case{"  " + hostile, "", std::string(GIT_REMOTE_URL_DASH), false},
          Case{remote().string(), hostile, std::string(GIT_INVALID_BRANCH) + hostile, false},
          Case{remote().string(), "a..b", std::string(GIT_INVALID_BRANCH) + "a..b", true},
          Case{remote().string(), "two words", std::string(GIT_INVALID_BRANCH) + "two words", true}}) {
        SCOPED_TRACE(c.url + " / " + c.branch);
        clear_calls();
        auto settings = config();
        settings.git_remote_url = c.url;
        settings.git_branch = c.branch;

        auto run = git_sync_run(vault(), settings);
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.message(), c.message);
        auto check = git_check_connection(vault(), settings);
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.message(), c.message);
        // Even when git is asked, only these two harmless subcommands may appear, and neither of
        // them touches the remote or the vault.
        for (const auto& call : calls()) {
            EXPECT_THAT(call.subcommand(), ::testing::AnyOf("check-ref-format", "--version"));
        }
        if (!c.any_git_call) {
            EXPECT_TRUE(calls().empty());
        }
        EXPECT_FALSE(fs::exists(vault() / ".git"));
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(GitSync, EveryCallIsPromptFreeAndPositionalArgumentsFollowDoubleDash) {
    write_first_notes();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());
    // A commit from a second device gives the next run something to pull. Without it no pull would
    // be recorded, and the loop below could not check one; the last line of the test makes sure of
    // it.
    const fs::path other = clone("other");
    write_file(other / "f.md", "phi\n");
    commit_and_push(other, "other device");
    clear_calls();
    ASSERT_TRUE(git_sync_run(vault(), config()).ok());

    for (const auto& call : calls()) {
        SCOPED_TRACE(call.subcommand());
        // With 0 git fails when credentials are missing and does not ask on the terminal, where
        // nobody would answer and the run would hang. BatchMode does the same for ssh. A variable
        // that is not set makes at() throw, which fails the test.
        EXPECT_EQ(call.vars.at("GIT_TERMINAL_PROMPT"), "0");
        EXPECT_EQ(call.vars.at("GIT_ASKPASS"), "");
        EXPECT_EQ(call.vars.at("GIT_SSH_COMMAND"), "ssh -o BatchMode=yes");
        // A path remote never gets the header.
        EXPECT_FALSE(call.has_config());
        // Where the remote's name and the branch appear, "--" comes before them.
        for (const std::string sub : {"ls-remote", "pull", "push", "remote"}) {
            if (call.subcommand() != sub) continue;
            auto dash = std::find(call.args.begin(), call.args.end(), "--");
            auto origin = std::find(call.args.begin(), call.args.end(), "origin");
            // If "--" is missing, find returns end(), which is not before "origin", so the check
            // fails then too. Without the dashes a name that starts with "-" could be read as an
            // option.
            EXPECT_LT(dash, origin);
        }
    }
    EXPECT_THAT(subcommands(), Contains("pull"));
}

// Far more output than a pipe holds goes through status, add and commit.
TEST_F(GitSync, TwentyThousandChangedFilesGoThroughOneRun) {
    // In git's short status format these names come to about 700 KB, while a Linux pipe holds 64
    // KiB by default. If the output were not read while git runs, git would block on writing and
    // never end.
    for (int i = 0; i < 20000; ++i) {
        write_file(vault() / ("note-with-a-longer-name-" + std::to_string(i) + ".md"), std::to_string(i));
    }
    auto result = git_sync_run(vault(), config());
    ASSERT_TRUE(result.ok()) << result.message();
    // The one file above twenty thousand is the .gitignore that the run adds.
    EXPECT_EQ(result->uploaded, 20001u);
    EXPECT_EQ(remote_files().size(), 20001u);
}

TEST_F(GitSync, RunGitReportsAFailureWithoutOutputInItsOwnWords) {
    git_ok(vault(), {"init", "--quiet", "-b", "main"});
    write_file(vault() / "a.md", "alpha\n");
    git_ok(vault(), {"add", "a.md"});
    git_ok(vault(), {"commit", "--quiet", "-m", "one"});
    write_file(vault() / "a.md", "changed\n");
    // With --quiet, git diff prints nothing and tells of a difference only by exit code 1. There
    // is no text of git's to pass on, so the message is made from the subcommand and the code.
    auto quiet = run_git(vault(), config(), {"diff", "--quiet"}, false);
    ASSERT_FALSE(quiet.ok());
    EXPECT_EQ(quiet.message(), "git diff failed with exit code 1");

    auto missing = run_git(root() / "absent", config(), {"status"}, false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(),
              "Failed to run git (is Git installed?): No such file or directory (os error 2)");
}

TEST(GitStatusLines, CountsLinesThatHoldSomething) {
    struct Case {
        std::string text;
        size_t count;
    };
    // Lines that are empty or hold only white space do not count. In the fourth text only "a" and
    // "b" remain, which gives 2.
    for (const Case& c : {Case{"", 0}, Case{"?? a.md", 1}, Case{" M a.md\n?? b.md\n", 2},
                          Case{"a\n\n  \n\tb\r\n", 2}, Case{"\n\n", 0}}) {
        EXPECT_EQ(count_status_lines(c.text), c.count) << c.text;
    }
}

}  // namespace
}  // namespace lumaret::sync
