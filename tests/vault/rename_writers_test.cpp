// Rename and move against a second writer on the same vault. The writer stands for another
// program (a second window, an editor, a synchronisation tool): it saves notes with the atomic write
// outside this process's file-operations lock while a rename of a note linked from 200 notes is
// rewriting them. Whatever the interleaving, every save the writer completed must end up in its
// note or, where the rename's text took the note over, in that note's history; and the rename's
// error must name the notes it left as the writer made them.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rename_crash_vault.h"
#include "vault/atomic_write.h"
#include "vault/entries.h"
#include "vault/history.h"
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

constexpr int NOTES = 200;
// The rename is stopped just before this rewrite (in its own order) while the writer works.
constexpr size_t HALFWAY = 100;

class RenameWriters : public TempVault {
protected:
    void TearDown() override {
        set_move_fault_hook_for_tests(nullptr);
        TempVault::TearDown();
    }

    bool in_history(const std::string& rel, const std::string& text) {
        for (const auto& name : names_in(note_history_dir(vault(), rel)))
            if (read_file(note_history_dir(vault(), rel) / name) == text) return true;
        return false;
    }
};

TEST_F(RenameWriters, AnotherProgramsSavesAreNeverOverwrittenByTheRenamesUndo) {
    for (int repeat = 0; repeat < 3; ++repeat) {
        SCOPED_TRACE("repeat " + std::to_string(repeat));
        fs::remove_all(vault());
        fs::create_directories(vault());
        vault_testing::write_hub_vault(vault(), NOTES);

        // The rename's own order of rewrites, read from its record once it has one.
        std::vector<std::string> order;
        std::promise<void> halfway;
        std::promise<void> first_saves_done;
        std::shared_future<void> first_saves = first_saves_done.get_future().share();
        set_move_fault_hook_for_tests([&](MoveStep step, size_t index) -> Status {
            if (step == MoveStep::RewriteWrite && index == HALFWAY) {
                auto plan = parse_rename_plan(vault(), read_file(rename_plan_path(vault())));
                if (plan.ok())
                    for (const auto& rewrite : plan->rewrites) order.push_back(rewrite.path);
                halfway.set_value();
                first_saves.wait();
            }
            return {};
        });

        std::atomic<bool> rename_returned{false};
        std::string rename_error;
        std::thread renamer([&] {
            auto moved = move_entry(vault(), HUB, HUB_RENAMED, true, false, std::nullopt);
            rename_error = moved.ok() ? std::string() : moved.message();
            rename_returned = true;
        });

        // What the writer last saved in each note, with each save answered ok.
        std::map<std::string, std::string> last_saved;
        std::set<std::string> changed_before_undo;
        auto save = [&](const std::string& rel, int round) {
            std::string text = "saved elsewhere, round " + std::to_string(round) + ", " + rel + " [[hub]]\n";
            Status saved = write_atomic(vault() / rel, text);
            ASSERT_TRUE(saved.ok()) << saved.message();
            last_saved[rel] = text;
        };

        halfway.get_future().wait();
        ASSERT_EQ(order.size(), static_cast<size_t>(NOTES));
        // Before the rename goes on: every second note it rewrote, and the note it is about to
        // rewrite, so that it stops there and undoes its work.
        for (size_t i = 0; i < HALFWAY; i += 2) {
            save(order[i], 1);
            changed_before_undo.insert(order[i]);
        }
        save(order[HALFWAY], 1);
        first_saves_done.set_value();
        // While it undoes: the other notes it rewrote, over and over, with no handshake at all.
        int round = 2;
        do {
            for (size_t i = 1; i < HALFWAY; i += 2) save(order[i], round);
            ++round;
        } while (!rename_returned);
        renamer.join();
        set_move_fault_hook_for_tests(nullptr);

        ASSERT_TRUE(rename_error.starts_with(order[HALFWAY] + " changed during rename. Preview again."))
            << rename_error;
        EXPECT_TRUE(fs::exists(vault() / HUB));
        EXPECT_FALSE(fs::exists(vault() / HUB_RENAMED));
        for (const auto& [rel, text] : last_saved) {
            std::string now = read_file(vault() / rel);
            EXPECT_TRUE(now == text || in_history(rel, text)) << rel << " lost the save \"" << text << "\"";
        }
        for (size_t i = HALFWAY + 1; i < order.size(); ++i) {
            int number = std::stoi(order[i].substr(3));
            EXPECT_EQ(read_file(vault() / order[i]), linking_note_text(number)) << order[i];
        }

        // The error names, on one line, the notes it left as the writer made them: at least all
        // that were changed before the undo began, and only notes the writer saved.
        const size_t at = rename_error.find(NOTES_LEFT_AS_CHANGED);
        ASSERT_NE(at, std::string::npos) << rename_error;
        std::string list = rename_error.substr(at + NOTES_LEFT_AS_CHANGED.size());
        std::set<std::string> named;
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(", ", start);
            named.insert(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        for (const auto& rel : changed_before_undo) EXPECT_TRUE(named.contains(rel)) << rel;
        for (const auto& rel : named) {
            EXPECT_TRUE(last_saved.contains(rel)) << rel;
            EXPECT_NE(read_file(vault() / rel), linking_note_text(std::stoi(rel.substr(3)), "hub2")) << rel;
        }
        // A rewritten note the writer did not take over holds its text from before again.
        for (size_t i = 0; i < HALFWAY; ++i) {
            if (named.contains(order[i])) continue;
            std::string now = read_file(vault() / order[i]);
            EXPECT_TRUE(now == linking_note_text(std::stoi(order[i].substr(3))) ||
                        now == last_saved[order[i]])
                << order[i];
        }
        EXPECT_FALSE(fs::exists(rename_plan_path(vault())));
        if (HasFailure()) return;
    }
}

// The narrowest window: another program saves a note after the rename compared it and kept its
// version, just before the rewritten text takes its place. The swap hands that save back, so it is
// returned to the note instead of being overwritten, and the run stops as for any changed note.
TEST_F(RenameWriters, ASaveJustBeforeTheRewriteTakesEffectIsHandedBack) {
    vault_testing::write_hub_vault(vault(), 3);
    std::string saved_note;
    const std::string saved = "saved elsewhere at the last moment [[hub]]\n";
    set_move_fault_hook_for_tests([&](MoveStep step, size_t index) -> Status {
        if (step == MoveStep::RewriteWrite && index == 1) {
            auto plan = parse_rename_plan(vault(), read_file(rename_plan_path(vault())));
            if (!plan.ok()) return fail(plan.message());
            saved_note = plan->rewrites[1].path;
            EXPECT_TRUE(write_atomic(vault() / saved_note, saved).ok());
        }
        return {};
    });
    auto moved = move_entry(vault(), HUB, HUB_RENAMED, true, false, std::nullopt);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.message(), saved_note + " changed during rename. Preview again.");
    EXPECT_EQ(read_file(vault() / saved_note), saved);
    for (int i = 0; i < 3; ++i) {
        if (linking_note_path(i) != saved_note) {
            EXPECT_EQ(read_file(vault() / linking_note_path(i)), linking_note_text(i));
        }
    }
    EXPECT_TRUE(fs::exists(vault() / HUB));
    EXPECT_TRUE(vault_testing::temp_files_below(vault()).empty());
    EXPECT_FALSE(fs::exists(rename_plan_path(vault())));
}

}  // namespace
}  // namespace lumaret::vault
