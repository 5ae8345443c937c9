// The application's own folders inside a vault are never reached through a link. A `.lumaret`, a
// history root or a note's history folder that is a link to some other folder must not have note
// saves write versions there, nor pruning delete the numbered files it finds there, nor the version
// commands read from there; the trash refuses such links the same way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "tree_snapshot.h"
#include "vault/paths.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test_support::args_of;
using test_support::call_command;
using test_support::read_file;
using test_support::write_file;

class AppFolderLinks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.start());
        vault_ = home_.root() / "vault";
        outside_ = home_.root() / "outside";
        write_file(vault_ / "a.md", "current text");
        write_file(vault_ / "b.md", "to delete");
    }

    // An outside folder laid out as the linked level would be: numbered versions, ancient enough
    // that a save makes a new version and prunes the oldest, and a trash item.
    void fill_outside(const fs::path& history_of_a, const fs::path& trash) {
        for (int i = 1; i <= 30; ++i)
            write_file(history_of_a / (std::to_string(i) + ".bak"), "outside " + std::to_string(i));
        write_file(trash / "1__x.md", "outside trash item");
    }

    // Makes `level` (relative to the vault) a link to a fresh outside folder shaped for that level.
    void link_level(const std::string& level) {
        fs::path target = outside_ / level;
        if (level == ".lumaret") {
            fill_outside(target / "history" / "a.md", target / "trash");
        } else if (level == ".lumaret/history") {
            fill_outside(target / "a.md", outside_ / "unused-trash");
        } else if (level == ".lumaret/history/a.md") {
            fill_outside(target, outside_ / "unused-trash");
        } else {
            fill_outside(outside_ / "unused-history", target);
        }
        fs::create_directories((vault_ / level).parent_path());
        fs::create_directory_symlink(target, vault_ / level);
    }

    test_support::CommandAnswer call(const std::string& name,
                                     std::initializer_list<std::pair<const char*, json::Value>> extra) {
        json::Value args = args_of(extra);
        args.set("vaultPath", vault_.native());
        return call_command(name, std::move(args));
    }

    std::string refusal(const std::string& level) const {
        return std::string(vault::REFUSING_LINKED_PATH) + (vault_ / level).native();
    }

    test_support::ScopedHome home_;
    fs::path vault_;
    fs::path outside_;
};

TEST_F(AppFolderLinks, HistoryIsNeverWrittenReadOrPrunedThroughALink) {
    for (const std::string level : {".lumaret", ".lumaret/history", ".lumaret/history/a.md"}) {
        SCOPED_TRACE(level);
        fs::remove_all(vault_ / ".lumaret");
        fs::remove_all(outside_);
        link_level(level);
        const test_support::TreeSnapshot outside_before = test_support::snapshot_tree(outside_);

        // The save itself is never lost to a history that cannot be kept.
        auto saved = call("write_note", {{"relPath", "a.md"}, {"content", "new text"}});
        EXPECT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(read_file(vault_ / "a.md"), "new text");

        auto listed = call("list_note_snapshots", {{"relPath", "a.md"}});
        EXPECT_EQ(listed.error, refusal(level));
        auto read = call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "30.bak"}});
        EXPECT_EQ(read.error, refusal(level));
        auto restored = call("restore_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "30.bak"}});
        EXPECT_EQ(restored.error, refusal(level));
        EXPECT_EQ(read_file(vault_ / "a.md"), "new text");

        EXPECT_EQ(test_support::snapshot_difference(outside_before, test_support::snapshot_tree(outside_)),
                  "");
    }
}

TEST_F(AppFolderLinks, AVersionThatIsALinkIsNeitherListedNorRead) {
    write_file(outside_ / "secret.txt", "outside secret");
    fs::create_directories(vault_ / ".lumaret/history/a.md");
    write_file(vault_ / ".lumaret/history/a.md/1.bak", "real version");
    fs::create_symlink(outside_ / "secret.txt", vault_ / ".lumaret/history/a.md/2.bak");

    auto listed = call("list_note_snapshots", {{"relPath", "a.md"}});
    ASSERT_TRUE(listed.ok) << listed.error;
    json::Value rows = listed.value();
    ASSERT_EQ(rows.as_array().size(), 1u);
    EXPECT_EQ(rows.as_array()[0].find("id")->as_string(), "1.bak");
    EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "2.bak"}}).error,
              refusal(".lumaret/history/a.md/2.bak"));
    EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "1.bak"}}).text(),
              "real version");
}

TEST_F(AppFolderLinks, TheTrashIsNeverReachedThroughALink) {
    for (const std::string level : {".lumaret", ".lumaret/trash"}) {
        SCOPED_TRACE(level);
        fs::remove_all(vault_ / ".lumaret");
        fs::remove_all(outside_);
        link_level(level);
        const test_support::TreeSnapshot outside_before = test_support::snapshot_tree(outside_);
        const test_support::TreeSnapshot vault_before = test_support::snapshot_tree(vault_);

        EXPECT_EQ(call("delete_entry", {{"relPath", "b.md"}}).error, refusal(level));
        EXPECT_EQ(call("list_trash_entries", {}).error, refusal(level));
        EXPECT_EQ(call("restore_trash_entry", {{"trashId", "1__x.md"}}).error, refusal(level));
        EXPECT_EQ(call("purge_trash_entry", {{"trashId", "1__x.md"}}).error, refusal(level));
        EXPECT_EQ(call("empty_trash", {}).error, refusal(level));

        EXPECT_EQ(test_support::snapshot_difference(outside_before, test_support::snapshot_tree(outside_)),
                  "");
        EXPECT_EQ(test_support::snapshot_difference(vault_before, test_support::snapshot_tree(vault_)), "");
    }
}

}  // namespace
}  // namespace lumaret
