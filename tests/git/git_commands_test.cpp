// The three synchronisation commands with the provider "git", called as the front-end calls them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "git/git_fixture.h"
#include "lib/events.h"
#include "support/commands.h"
#include "support/files.h"

namespace lumaret::sync {
namespace {

using test_support::args_of;
using test_support::call_command;
using test_support::CommandAnswer;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Keeps the messages sent over each progress channel.
class ChannelRecorder : public EventSink {
public:
    // Broadcast events are dropped, so a test's expected list holds channel messages only.
    void emit(std::string_view, std::string) override {}
    void channel_send(std::string_view channel_id, std::string message_json) override {
        std::lock_guard lock(mutex_);
        // Channel id and payload are joined by one space, so a send of `{...}` on channel p1 is
        // kept as `p1 {...}`.
        messages_.push_back(std::string(channel_id) + " " + message_json);
    }
    std::vector<std::string> messages() const {
        // The copy is made under the lock, so a caller can compare the list while another thread
        // is still sending.
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class GitCommands : public test_support::GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function; without this check
        // the set-up would go on with a half-made home.
        if (HasFatalFailure()) return;
        channel_ = std::make_shared<ChannelRecorder>();
        // The fixture keeps its own reference to the recorder so that tests can read the messages
        // back.
        replace_event_sink_for_tests(channel_);
    }
    void TearDown() override {
        // Unhooks the recorder before the home is taken down, so it does not stay the sink for
        // later tests.
        replace_event_sink_for_tests(nullptr);
        GitTest::TearDown();
    }

    // An empty `branch` leaves the choice to the command; the refusal message expected below shows
    // that this means main.
    json::Value config_arg(const std::string& branch = "") const {
        return args_of({{"provider", json::Value("git")},
                        {"git_remote_url", json::Value(remote().string())},
                        {"git_branch", json::Value(branch)}});
    }
    CommandAnswer call(const std::string& name, json::Value config, bool with_channel = false) const {
        json::Value args =
            args_of({{"vaultPath", json::Value(vault().string())}, {"config", std::move(config)}});
        // The channel travels as an object whose `__lumaretChannel` holds the id; that id comes
        // back as the prefix of each recorded message.
        if (with_channel) args.set("progress", args_of({{"__lumaretChannel", json::Value("p1")}}));
        return call_command(name, std::move(args));
    }

    std::shared_ptr<ChannelRecorder> channel_;
};

// The steps share one vault and one recorder that is never cleared, so message counts add up from
// step to step.
TEST_F(GitCommands, SyncReportsGitFirstAndFinishOnlyAfterSuccess) {
    write_file(vault() / "a.md", "alpha\n");
    CommandAnswer synced = call("sync_vault_now", config_arg(), true);
    ASSERT_TRUE(synced.ok) << synced.error;
    const json::Value result = synced.value();
    EXPECT_EQ(result.find("provider")->as_string(), "git");
    EXPECT_EQ(result.find("message")->as_string(), "Git sync complete (\u21912 \u21930)");
    EXPECT_THAT(channel_->messages(), ElementsAre(R"(p1 {"phase":"git","done":0,"total":0})",
                                                  R"(p1 {"phase":"finish","done":0,"total":0})"));

    // A run that stops sends no "finish".
    git_ok(vault(), {"checkout", "--quiet", "-b", "drafts"});
    CommandAnswer refused = call("sync_vault_now", config_arg(), true);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Git sync requires branch main. Currently on drafts.");
    // Two messages from the first run plus one "git": the phase is announced before the branch is
    // refused.
    EXPECT_EQ(channel_->messages().size(), 3u);
    EXPECT_EQ(channel_->messages().back(), R"(p1 {"phase":"git","done":0,"total":0})");

    // Without a channel the run goes on and nothing is sent.
    git_ok(vault(), {"checkout", "--quiet", "main"});
    CommandAnswer quiet = call("sync_vault_now", config_arg());
    ASSERT_TRUE(quiet.ok) << quiet.error;
    EXPECT_EQ(channel_->messages().size(), 3u);
}

TEST_F(GitCommands, HistoryAndConnectionTestAnswerForGit) {
    CommandAnswer empty = call("get_sync_history", config_arg());
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.body, "[]");

    write_file(vault() / "a.md", "alpha\n");
    ASSERT_TRUE(call("sync_vault_now", config_arg()).ok);
    CommandAnswer history = call("get_sync_history", config_arg());
    ASSERT_TRUE(history.ok) << history.error;
    const json::Value reply = history.value();
    const auto& entries = reply.as_array();
    ASSERT_EQ(entries.size(), 1u);
    // `git_ok` runs the real git and strips the final line end, so its output can be compared
    // directly with the id.
    EXPECT_EQ(entries[0].find("id")->as_string(), git_ok(vault(), {"rev-parse", "--short", "HEAD"}));
    EXPECT_THAT(entries[0].find("summary")->as_string(), StartsWith("Lumaret sync: "));

    CommandAnswer check = call("test_sync_connection", config_arg());
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.text(), "Git OK (" + git_ok(root(), {"--version"}) + ")");

    // Built by hand because `config_arg` always fills in the remote URL.
    json::Value no_url = args_of({{"provider", json::Value("git")}});
    EXPECT_EQ(call("test_sync_connection", no_url).error, "Git remote URL is empty");
    EXPECT_EQ(call("sync_vault_now", no_url).error, "Git remote URL is empty");
}

}  // namespace
}  // namespace lumaret::sync
