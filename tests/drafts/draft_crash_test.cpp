#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "drafts/home_fixture.h"
#include "settings/replies.h"

namespace lumaret::testing {
namespace {

namespace c = lumaret::commands;

constexpr const char* DRAFT_ID = "5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e";

class DraftCrash : public HomeTest {};

struct Put {
    unsigned long number = 0;
    std::string revision;
};

// The last complete "N REVISION" line of the child's output.
Put last_put(const std::string& output) {
    Put last;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (lines.eof()) break;  // a line cut off by the kill
        std::istringstream fields(line);
        Put put;
        if (fields >> put.number >> put.revision) last = put;
    }
    return last;
}

// A process that puts drafts is killed at a random moment. The next listing offers the last
// revision it stored (or the one it was about to report), whole and readable, and restoring it
// writes that text as a separate file while the note stays as it was saved.
TEST_F(DraftCrash, AKilledWriterLeavesTheLastPutDraftRecoverable) {
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/draft_put_loop";
    ASSERT_TRUE(fs::exists(program)) << program;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> puts_before_kill(1, 12);
    std::uniform_int_distribution<int> delay_us(0, 3000);

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string vault = make_vault("Vault" + std::to_string(round)).string();
        write_file(fs::path(vault) / "Plan.md", "saved note\n");

        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.c_str(), program.c_str(), vault.c_str(), DRAFT_ID, "Plan.md",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);

        // Wait for some puts to be reported, then kill the writer wherever it is.
        std::string output;
        const int wanted = puts_before_kill(random);
        char buffer[4096];
        while (std::count(output.begin(), output.end(), '\n') < wanted) {
            ssize_t got = ::read(out[0], buffer, sizeof buffer);
            ASSERT_GT(got, 0) << "the writer stopped early: " << output;
            output.append(buffer, static_cast<size_t>(got));
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<size_t>(got));
        }
        ::close(out[0]);
        const Put reported = last_put(output);
        ASSERT_GT(reported.number, 0u);

        activate(vault);
        Answer listing = call(c::cmd_list_drafts, "list_drafts", args({{"vaultPath", vault}}));
        ASSERT_TRUE(listing.ok) << listing.error;
        auto drafts = json::read_text<DraftList>(listing.body);
        ASSERT_TRUE(drafts.ok()) << listing.body;
        EXPECT_EQ(drafts->unreadable, 0u);
        ASSERT_EQ(drafts->items.size(), 1u);
        const DraftInfo& offered = drafts->items[0];
        EXPECT_EQ(offered.path, "Plan.md");

        Answer restored = call(
            c::cmd_finish_draft, "finish_draft",
            args(
                {{"vaultPath", vault}, {"id", DRAFT_ID}, {"revision", offered.revision}, {"restore", true}}));
        ASSERT_TRUE(restored.ok) << restored.error;
        const std::string name = restored.text();
        EXPECT_EQ(name, "Recovered-" + std::to_string(offered.updated) + "-5ca1ab1e.md");
        std::string text = read_file(fs::path(vault) / name);
        // The offered revision is the last one reported, or the put that finished just before the
        // kill and had no time to report.
        unsigned long expected =
            offered.revision == reported.revision ? reported.number : reported.number + 1;
        EXPECT_EQ(text.substr(0, text.find('\n')), "version " + std::to_string(expected));
        EXPECT_EQ(text.size(), std::string("version " + std::to_string(expected) + "\n").size() + 256 * 1024);

        EXPECT_EQ(read_file(fs::path(vault) / "Plan.md"), "saved note\n");
        std::vector<std::string> names = names_in(vault);
        EXPECT_EQ(names, (std::vector<std::string>{"Plan.md", name}));

        Answer after = call(c::cmd_list_drafts, "list_drafts", args({{"vaultPath", vault}}));
        EXPECT_EQ(after.body, R"({"items":[],"unreadable":0})");
    }
}

}  // namespace
}  // namespace lumaret::testing
