#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "drafts/home_fixture.h"
#include "settings/replies.h"
#include "support/child_process.h"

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

        test_support::ChildProcess writer(program, {vault, DRAFT_ID, "Plan.md"});
        ASSERT_TRUE(writer.started()) << program;

        // Wait for some puts to be reported, then kill the writer wherever it is.
        const int wanted = puts_before_kill(random);
        ASSERT_TRUE(writer.read_until([&](const std::string& output) {
            return std::count(output.begin(), output.end(), '\n') >= wanted;
        })) << "the writer stopped early: "
            << writer.output();
        const int status = writer.kill_after(std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(WIFSIGNALED(status));
        writer.read_to_end();
        const Put reported = last_put(writer.output());
        ASSERT_GT(reported.number, 0u);

        activate(vault);
        CommandAnswer listing =
            call_handler(c::cmd_list_drafts, "list_drafts", args_of({{"vaultPath", vault}}));
        ASSERT_TRUE(listing.ok) << listing.error;
        auto drafts = json::read_text<DraftList>(listing.body);
        ASSERT_TRUE(drafts.ok()) << listing.body;
        EXPECT_EQ(drafts->unreadable, 0u);
        ASSERT_EQ(drafts->items.size(), 1u);
        const DraftInfo& offered = drafts->items[0];
        EXPECT_EQ(offered.path, "Plan.md");

        CommandAnswer restored = call_handler(
            c::cmd_finish_draft, "finish_draft",
            args_of(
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

        CommandAnswer after =
            call_handler(c::cmd_list_drafts, "list_drafts", args_of({{"vaultPath", vault}}));
        EXPECT_EQ(after.body, R"({"items":[],"unreadable":0})");
    }
}

}  // namespace
}  // namespace lumaret::testing
