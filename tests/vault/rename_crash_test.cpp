// A rename of a note linked from 200 notes, killed with SIGKILL at 40 moments across the run: half
// at exact steps (the child stops there and says so), half after a random delay, which also lands
// inside writes and renames. After each kill, opening the vault must leave every note one whole
// version, no link to a path that exists nowhere, the histories where their notes are, and a line on
// standard error that says what was finished or undone. A record that cannot be read is set aside
// and reported, never acted on.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "rename_crash_vault.h"
#include "support/child_process.h"
#include "vault/history.h"
#include "vault/open_repair.h"
#include "vault/rename_plan.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;
using vault_testing::HUB;
using vault_testing::HUB_RENAMED;
using vault_testing::linking_note_path;
using vault_testing::linking_note_text;
using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::TempVault;
using vault_testing::write_file;

constexpr int NOTES = 200;
// The hooked steps of one run: a link rewrite per note, then the archived history at the new name,
// the hub's own history and the hub itself.
constexpr int STEPS = NOTES + 3;
constexpr const char* FINISHED = "lumaret: finished the interrupted rename of hub.md to hub2.md";
constexpr const char* UNDONE = "lumaret: undid the interrupted rename of hub.md to hub2.md";

class RenameCrash : public TempVault {
protected:
    fs::path dir_;

    const std::string program = std::string(LUMARET_BINARY_DIR) + "/rename_crash_child";

    void SetUp() override {
        TempVault::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(program)) << program;
        // A kill leaves the same files on a memory file system as on a disk, and there the run's
        // many flushes cost nothing, so the forty kills take seconds instead of minutes.
        std::string pattern = "/dev/shm/lumaret-rename-crash-XXXXXX";
        dir_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) / "vault" : vault();
        fs::create_directories(dir_);
    }

    void TearDown() override {
        if (dir_.string().starts_with("/dev/shm/")) fs::remove_all(dir_.parent_path());
        TempVault::TearDown();
    }

    const fs::path& dir() const { return dir_; }

    void reset_dir() {
        fs::remove_all(dir());
        fs::create_directories(dir());
        vault_testing::write_hub_vault(dir(), NOTES);
    }

    // Starts the child stopping at step `step` and waits until it is there.
    void stop_child_at(int step) {
        test_support::ChildProcess child(program, {dir().string(), "pause", std::to_string(step)});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.read_until([](const std::string& out) {
            return out.find('p') != std::string::npos;
        })) << "the child ended before step "
            << step;
        child.kill_after(std::chrono::microseconds(0));
    }

    // Opens the vault's repairs as opening it does; answers what they wrote to standard error.
    std::string open_and_capture() {
        ::testing::internal::CaptureStderr();
        repair_vault_on_open(dir());
        return ::testing::internal::GetCapturedStderr();
    }

    // The vault is either renamed in full or not at all, every note one whole version of itself.
    // Answers whether it ended renamed.
    bool expect_whole(const std::string& where) {
        const bool renamed = fs::exists(dir() / HUB_RENAMED);
        EXPECT_NE(fs::exists(dir() / HUB), renamed) << where;
        const std::string target = renamed ? "hub2" : "hub";
        for (int i = 0; i < NOTES; ++i) {
            EXPECT_EQ(read_file(dir() / linking_note_path(i)), linking_note_text(i, target))
                << where << ": " << linking_note_path(i);
            // A version the rename kept holds the note's text from before it.
            for (const auto& name : names_in(note_history_dir(dir(), linking_note_path(i)))) {
                if (!name.ends_with(".bak")) continue;
                EXPECT_EQ(read_file(note_history_dir(dir(), linking_note_path(i)) / name),
                          linking_note_text(i))
                    << where << ": version " << name << " of " << linking_note_path(i);
            }
        }
        const std::string entry = renamed ? HUB_RENAMED : HUB;
        const std::string other = renamed ? HUB : HUB_RENAMED;
        EXPECT_EQ(read_file(note_history_dir(dir(), entry) / "1000.bak"), "the hub, earlier\n") << where;
        EXPECT_FALSE(fs::exists(note_history_dir(dir(), other) / "1000.bak")) << where;
        EXPECT_FALSE(fs::exists(rename_plan_path(dir()))) << where;
        return renamed;
    }
};

TEST_F(RenameCrash, FortyKillsAcrossTheRunAreAllFinishedOrUndoneOnOpening) {
    // One run without a kill shows how long a run takes, so that the random kills fall inside it.
    reset_dir();
    std::chrono::microseconds run_time{0};
    {
        test_support::ChildProcess child(program, {dir().string(), "run"});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.read_until([](const std::string& out) { return !out.empty(); }));
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            child.read_until([](const std::string& out) { return out.find('d') != std::string::npos; }));
        run_time =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        ASSERT_EQ(child.wait(), 0);
        EXPECT_TRUE(expect_whole("uninterrupted run"));
    }

    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> step_of(0, STEPS - 1);
    std::uniform_int_distribution<long> delay_of(0, run_time.count() + run_time.count() / 5);
    int finished = 0, undone = 0, clean = 0;
    for (int round = 0; round < 40; ++round) {
        reset_dir();
        std::string where = "round " + std::to_string(round);
        if (round % 2 == 0) {
            // The first pauses take the edges of the run (its first and last rewrite and each of
            // its renames), where a random pick rarely lands; the rest are random.
            const int edges[] = {0, NOTES - 1, NOTES, NOTES + 1, NOTES + 2};
            const size_t pause = static_cast<size_t>(round / 2);
            int step = pause < std::size(edges) ? edges[pause] : step_of(random);
            where += " (stopped at step " + std::to_string(step) + ")";
            stop_child_at(step);
            if (HasFatalFailure()) return;
        } else {
            long delay = delay_of(random);
            where += " (killed after " + std::to_string(delay) + " us)";
            test_support::ChildProcess child(program, {dir().string(), "run"});
            ASSERT_TRUE(child.started());
            ASSERT_TRUE(child.read_until([](const std::string& out) { return !out.empty(); }));
            child.kill_after(std::chrono::microseconds(delay));
        }
        const bool had_record = fs::exists(rename_plan_path(dir()));
        const std::string said = open_and_capture();
        if (had_record) {
            const bool says_finished = said.find(FINISHED) != std::string::npos;
            const bool says_undone = said.find(UNDONE) != std::string::npos;
            EXPECT_TRUE(says_finished != says_undone) << where << ": " << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << where << ": " << said;
            (says_finished ? finished : undone)++;
        } else {
            EXPECT_EQ(said, "") << where;
            ++clean;
        }
        const bool renamed = expect_whole(where);
        if (had_record) {
            EXPECT_EQ(renamed, said.find(FINISHED) != std::string::npos) << where;
        }
        if (HasFailure()) return;
    }
    // The stops at exact steps alone put most kills inside the run.
    EXPECT_GT(finished + undone, 10);
    std::cout << "[ crash    ] " << finished << " finished, " << undone << " undone, " << clean
              << " with nothing to recover; a run takes " << run_time.count() << " us\n";
}

// Kill the run halfway through its rewrites and keep that state for the cases below.
class RenameCrashHalfway : public RenameCrash {
protected:
    void SetUp() override {
        RenameCrash::SetUp();
        if (HasFatalFailure()) return;
        reset_dir();
        stop_child_at(NOTES / 2);
        ASSERT_TRUE(fs::exists(rename_plan_path(dir())));
        record_ = read_file(rename_plan_path(dir()));
    }
    std::string record_;
};

TEST_F(RenameCrashHalfway, ANoteChangedSinceKeepsItsChangeWhenTheRunIsUndone) {
    // Find one note that the run rewrote and one it never reached.
    int rewritten = -1;
    for (int i = 0; i < NOTES && rewritten < 0; ++i)
        if (read_file(dir() / linking_note_path(i)) == linking_note_text(i, "hub2")) rewritten = i;
    ASSERT_GE(rewritten, 0);
    const std::string edited = "edited by the user after the crash [[hub2]]\n";
    write_file(dir() / linking_note_path(rewritten), edited);

    const std::string said = open_and_capture();
    EXPECT_NE(said.find(UNDONE), std::string::npos) << said;
    EXPECT_NE(said.find("kept as changed since the rename: " + linking_note_path(rewritten)),
              std::string::npos)
        << said;
    EXPECT_EQ(read_file(dir() / linking_note_path(rewritten)), edited);
    for (int i = 0; i < NOTES; ++i) {
        if (i != rewritten) {
            EXPECT_EQ(read_file(dir() / linking_note_path(i)), linking_note_text(i)) << i;
        }
    }
    // The version the rename kept of the edited note is still in its history.
    bool kept = false;
    for (const auto& name : names_in(note_history_dir(dir(), linking_note_path(rewritten))))
        kept = kept || read_file(note_history_dir(dir(), linking_note_path(rewritten)) / name) ==
                           linking_note_text(rewritten);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(fs::exists(rename_plan_path(dir())));
}

TEST_F(RenameCrashHalfway, ADamagedRecordIsSetAsideAndReportedNeverActedOn) {
    std::string other_format = record_;
    other_format.replace(other_format.find("\"format\":1"), 10, "\"format\":2");
    std::string escaping = record_;
    escaping.replace(escaping.find("\"path\":\"d/"), 10, "\"path\":\"../d/");
    std::string foreign_move = record_;
    foreign_move.replace(foreign_move.find("\"from\":\".lumaret/history/"), 26, "\"from\":\"d/");
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"cut short", record_.substr(0, record_.size() / 2), "EOF while parsing"},
        {"trailing characters", record_ + "{}", "trailing characters"},
        {"a repeated key", "{\"format\":1," + record_.substr(1), "duplicate field `format`"},
        {"another format", other_format, "unknown record format 2"},
        {"a path out of the vault", escaping, "invalid note path \"../d/"},
        {"a history move elsewhere", foreign_move, "invalid history move"},
    };
    const fs::path frozen = dir().parent_path() / "frozen";
    fs::copy(dir(), frozen, fs::copy_options::recursive);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        fs::copy(frozen, dir(), fs::copy_options::recursive);
        write_file(rename_plan_path(dir()), c.text);
        std::map<std::string, std::string> notes;
        for (int i = 0; i < NOTES; ++i) notes[linking_note_path(i)] = read_file(dir() / linking_note_path(i));

        // Through the command, as the front-end opens a vault.
        ::testing::internal::CaptureStderr();
        auto opened = vault_testing::call_command(
            "open_vault", vault_testing::args_of({{"path", json::Value(dir().string())}}));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(opened.ok) << opened.error;
        EXPECT_NE(said.find("lumaret: set aside a damaged rename record as "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;

        EXPECT_FALSE(fs::exists(rename_plan_path(dir())));
        std::vector<std::string> aside;
        for (const auto& name : names_in(dir() / ".lumaret"))
            if (name.starts_with(DAMAGED_RENAME_PLAN_PREFIX)) aside.push_back(name);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(dir() / ".lumaret" / aside[0]), c.text);
        for (const auto& [path, text] : notes) EXPECT_EQ(read_file(dir() / path), text) << path;
        EXPECT_TRUE(fs::exists(dir() / HUB));
    }
}

}  // namespace
}  // namespace lumaret::vault
