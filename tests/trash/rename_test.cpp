// Renaming and moving entries with `rename_entry`: its checks, the preview and the approval, the
// link rewriting, the histories that follow a moved note, and the complete undo when a step fails.

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "trash_fixture.h"
#include "vault/entries.h"
#include "vault/history.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;
using trash_testing::picture;
using trash_testing::strings_of;
using trash_testing::TreePicture;
using vault_testing::CommandAnswer;
using vault_testing::HookedVault;
using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::write_file;

using Paths = std::vector<std::string>;

// Runs the command against a real vault on disk, with the hooks' calls recorded in hooks_. Tests
// can make a chosen step of the move fail through the fault hook, which is set by a free function
// and so outlives the test unless it is cleared.
class Rename : public HookedVault {
protected:
    void TearDown() override {
        // Some tests install lambdas that capture their locals by reference; left in place, such a
        // hook would reach into a finished test.
        set_move_fault_hook_for_tests(nullptr);
        HookedVault::TearDown();
    }

    // Sends the command and hands back its answer unchecked, so that tests can look at errors too.
    // The preview flag and the approval are sent only when given: leaving one out means no such
    // key at all, which differs from sending false or an empty list.
    CommandAnswer rename(const std::string& from, const std::string& to, bool update_links = true,
                         std::optional<bool> preview = std::nullopt,
                         std::optional<Paths> approved = std::nullopt) {
        json::Value args =
            vault_testing::args_of({{"oldRelPath", from}, {"newRelPath", to}, {"updateLinks", update_links}});
        args.set("vaultPath", vault().string());
        if (preview) args.set("previewOnly", *preview);
        if (approved) {
            json::Array items;
            for (const auto& p : *approved) items.emplace_back(p);
            args.set("approvedFiles", json::Value(std::move(items)));
        }
        return vault_testing::call_command("rename_entry", std::move(args));
    }

    // For calls that must succeed: a failure is reported with the command's own error. Links are
    // updated in each such call, and because preview defaults to false, a call with just two paths
    // really moves the entry.
    Paths affected(const std::string& from, const std::string& to, bool preview = false,
                   std::optional<Paths> approved = std::nullopt) {
        CommandAnswer reply = rename(from, to, true, preview, approved);
        EXPECT_TRUE(reply.ok) << reply.error;
        return strings_of(reply);
    }

    fs::path history_of(const std::string& rel) const { return note_history_dir(vault(), rel); }
};

// The rows run against one unchanged vault, so no row may depend on another. After the loop the
// same vault is used for two renames that come close to a refusal but must pass.
TEST_F(Rename, ChecksFailBeforeAnythingChanges) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "notes/n.md", "[[a]]");
    write_file(vault() / "ref.md", "[[a]] [[notes/n]]");
    // A link to nothing plays both parts below: as a target its name counts as taken, while as a
    // source it counts as missing.
    fs::create_symlink(vault() / "nowhere.md", vault() / "dangling.md");
    struct Case {
        const char* from;
        const char* to;
        std::string_view error;  // empty: an empty answer
    };
    // An empty path stands for the vault itself. As a source it contains whatever target is given,
    // hence the "inside itself" error; as a target it already exists. The second row shows that
    // paths are compared after "./" is dropped, so it is the same no-op as the first.
    const Case cases[] = {
        {"a.md", "a.md", ""},
        {"a.md", "./a.md", ""},
        {"notes", "notes/sub", CANNOT_MOVE_FOLDER_INSIDE_ITSELF},
        {"notes", "notes/sub/deeper", CANNOT_MOVE_FOLDER_INSIDE_ITSELF},
        {"", "x", CANNOT_MOVE_FOLDER_INSIDE_ITSELF},
        {"a.md", "notes/n.md", TARGET_ALREADY_EXISTS},
        {"a.md", "notes", TARGET_ALREADY_EXISTS},
        {"a.md", "", TARGET_ALREADY_EXISTS},
        {"a.md", "dangling.md", TARGET_ALREADY_EXISTS},
        {"missing.md", "b.md", SOURCE_ENTRY_DOES_NOT_EXIST},
        {"dangling.md", "b.md", SOURCE_ENTRY_DOES_NOT_EXIST},
        {"../a.md", "b.md", "Invalid path traversal"},
        {"a.md", "C:/b.md", "Absolute paths are not allowed inside vault"},
    };
    // Taken once and compared after each row, so a refused or empty rename that leaves even a
    // stray folder behind shows up at the row that caused it.
    const TreePicture before = picture(vault());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        CommandAnswer reply = rename(c.from, c.to);
        if (c.error.empty()) {
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(reply.body, "[]");
        } else {
            EXPECT_EQ(reply.error, c.error);
        }
        EXPECT_EQ(picture(vault()), before);
    }
    // The two rows that succeed with an empty list must not reach the hooks either: a rename onto
    // itself is no change.
    EXPECT_TRUE(hooks_->calls().empty());

    // The folder test compares whole components: notes2 is no sub-folder of notes.
    EXPECT_EQ(affected("notes", "notes2"), Paths{"ref.md"});
    // Only the link through the folder changes; the note a.md has not moved, so its link stays as
    // it was.
    EXPECT_EQ(read_file(vault() / "ref.md"), "[[a]] [[notes2/n]]");
    // Letter case counts on Linux, so A.md is a new name.
    EXPECT_EQ(affected("a.md", "A.md"), (Paths{"notes2/n.md", "ref.md"}));
    // The list above names notes2/n.md rather than notes/n.md because the folder rename just
    // before has already taken effect.
    EXPECT_EQ(read_file(vault() / "A.md"), "a");
}

TEST_F(Rename, RegisteredConflictsBlockTheMoveWithTheBareMarker) {
    write_file(vault() / "projects/a.md", "a");
    write_file(vault() / "Projects/plan.md", "p");
    write_file(vault() / "x.md", "x");
    // The second conflict has no file in the vault, which shows that the check works on the
    // registered paths and not on what is on disk.
    hooks_->set_conflicts({"Projects/plan.md", "gone/c.md"});
    struct Case {
        const char* from;
        const char* to;
        bool blocked;
    };
    // The order matters: the last row is the one that succeeds, and it turns x.md into gon.md, the
    // entry the checks after the loop start from. The rows before it need x.md still in place.
    const Case cases[] = {
        {"projects", "p2", true},                         // the folder, letter case ignored
        {"Projects/plan.md", "Projects/plan2.md", true},  // the conflict's own file
        {"x.md", "gone", true},                           // above a conflict whose file is gone
        {"x.md", "GONE/c.md", true},                      // at it
        {"x.md", "gon.md", false},                        // a common prefix is not enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        CommandAnswer reply = rename(c.from, c.to);
        if (c.blocked) {
            EXPECT_EQ(reply.error, PENDING_MOVE_CONFLICT);
        } else {
            EXPECT_TRUE(reply.ok) << reply.error;
        }
    }
    // When the conflicts cannot be read at all, the move is refused and the hook's error comes
    // through word for word, rather than the rename going on as if there were none.
    hooks_->set_conflict_error("Invalid conflict registry: broken");
    EXPECT_EQ(rename("gon.md", "x.md").error, "Invalid conflict registry: broken");
    EXPECT_TRUE(fs::exists(vault() / "gon.md"));
}

// Links by full path, by path without ".md" and by an unshared title follow the note; the
// preview lists the note and changes nothing.
TEST_F(Rename, LinksFollowTheMovedNote) {
    struct Case {
        bool other_b;  // another note is already titled b
        std::string rewritten;
    };
    // The rows differ in the last link only. With no other b, the title link [[a#Heading]] can
    // become [[b#Heading]]; with else/b.md present that title would fit two notes, so the full
    // path is written instead. The heading, the alias, the inner space and a written ".md" are
    // kept in both.
    const Case cases[] = {
        {false, "See [[archive/b]], [[ archive/b.md |alias]] and [[b#Heading]].\n"},
        {true, "See [[archive/b]], [[ archive/b.md |alias]] and [[archive/b#Heading]].\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other_b);
        // The histories live inside the vault, so wiping it also removes the version kept in the
        // first round; otherwise the count of one version below would fail in the second.
        fs::remove_all(vault());
        fs::create_directories(vault());
        hooks_->clear();
        write_file(vault() / "notes/a.md", "A");
        const std::string original = "See [[notes/a]], [[ notes/a.md |alias]] and [[a#Heading]].\n";
        write_file(vault() / "ref.md", original);
        // Two links that must survive: one names another title, the other does match the moved
        // note but stands in inline code.
        write_file(vault() / "unrelated.md", "[[elsewhere]] `[[a]]`");
        if (c.other_b) write_file(vault() / "else/b.md", "other b");

        const TreePicture before = picture(vault());
        EXPECT_EQ(affected("notes/a.md", "archive/b.md", true), Paths{"ref.md"});
        EXPECT_EQ(picture(vault()), before);
        EXPECT_TRUE(hooks_->calls().empty());

        // The list the preview gave is passed back as the approval, which is the full course of a
        // rename: preview, approve, apply.
        EXPECT_EQ(affected("notes/a.md", "archive/b.md", false, Paths{"ref.md"}), Paths{"ref.md"});
        EXPECT_EQ(read_file(vault() / "ref.md"), c.rewritten);
        EXPECT_EQ(read_file(vault() / "archive/b.md"), "A");
        EXPECT_FALSE(fs::exists(vault() / "notes/a.md"));
        EXPECT_EQ(read_file(vault() / "unrelated.md"), "[[elsewhere]] `[[a]]`");
        // The rewritten note keeps its text from before as one more version.
        auto versions = names_in(history_of("ref.md"));
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(read_file(history_of("ref.md") / versions[0]), original);
        // A move is reported as a deletion followed by a creation. Nothing follows the bar for a
        // single note, whereas a folder move has the folder's path there. The rewritten ref.md is
        // not reported to these hooks.
        EXPECT_EQ(hooks_->calls(), (Paths{"delete notes/a.md | ", "create archive/b.md | "}));
    }
}

// The title a fits two notes, so [[a]] cannot be tied to the moved one and stays, while
// [[notes/a]] names it beyond doubt and is rewritten.
TEST_F(Rename, ATitleTwoNotesShareIsLeftAlone) {
    write_file(vault() / "notes/a.md", "one");
    write_file(vault() / "other/a.md", "two");
    write_file(vault() / "ref.md", "[[a]] [[notes/a]]");
    EXPECT_EQ(affected("notes/a.md", "x/c.md"), Paths{"ref.md"});
    EXPECT_EQ(read_file(vault() / "ref.md"), "[[a]] [[x/c]]");
}

// A note inside the moved folder is rewritten at its old place before the folder moves, listed
// under its new path, and its history goes with it.
TEST_F(Rename, AFolderMovesWithItsNotesLinksAndHistories) {
    // The first link goes through the folder's path and must change; the second goes by title, and
    // a folder move leaves titles as they are.
    write_file(vault() / "old/x.md", "[[old/y]] [[y]]");
    write_file(vault() / "old/y.md", "y");
    write_file(vault() / "old/board.canvas", "{}");
    write_file(vault() / "old/.hidden/z.md", "[[old/y]]");
    write_file(vault() / "ref.md", "[[old/x.md]]");
    // A history placed by hand for a file that is not a note and is not rewritten, so finding it
    // at the new place later proves that it was carried along.
    write_file(history_of("old/board.canvas") / "5.bak", "{\"old\":1}");

    EXPECT_EQ(affected("old", "new"), (Paths{"new/x.md", "ref.md"}));
    EXPECT_EQ(read_file(vault() / "new/x.md"), "[[new/y]] [[y]]");
    EXPECT_EQ(read_file(vault() / "ref.md"), "[[new/x.md]]");
    // Hidden notes are neither rewritten nor reported, but they move with their folder.
    EXPECT_EQ(read_file(vault() / "new/.hidden/z.md"), "[[old/y]]");
    EXPECT_FALSE(fs::exists(vault() / "old"));

    auto versions = list_note_snapshots(vault(), "new/x.md");
    ASSERT_TRUE(versions.ok());
    ASSERT_EQ(versions->size(), 1u);
    // This version was made by the rewrite while the note was still old/x.md, so it holds the text
    // with the old link and can be found under the new path only if the history moved afterwards.
    EXPECT_EQ(*read_note_snapshot(vault(), "new/x.md", (*versions)[0].id), "[[old/y]] [[y]]");
    EXPECT_FALSE(fs::exists(history_of("old/x.md")));
    EXPECT_EQ(read_file(history_of("new/board.canvas") / "5.bak"), "{\"old\":1}");
    // Files inside the folder are listed in one call, with the folder after the bar. The hidden
    // note is in neither list, although it did move.
    EXPECT_EQ(hooks_->calls(), (Paths{"delete old/board.canvas,old/x.md,old/y.md | old",
                                      "create new/board.canvas,new/x.md,new/y.md | new"}));
}

TEST_F(Rename, TheApprovalMustMatchThePlanAsASet) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "r1.md", "[[a]]");
    write_file(vault() / "r2.md", "[[a.md]]");
    ASSERT_EQ(affected("a.md", "b.md", true), (Paths{"r1.md", "r2.md"}));
    const TreePicture before = picture(vault());
    // One file too few, one too many and none at all: each differs from the planned pair, so each
    // is refused with the vault untouched.
    for (const Paths& approved : {Paths{"r1.md"}, Paths{"r1.md", "r2.md", "r3.md"}, Paths{}}) {
        CommandAnswer reply = rename("a.md", "b.md", true, false, approved);
        EXPECT_EQ(reply.error, AFFECTED_FILES_CHANGED);
        EXPECT_EQ(picture(vault()), before);
    }
    // Order and repeats do not count: r2, r1, r2 is the same set as r1, r2. This call really moves
    // a.md, and the ones below go on from b.md.
    EXPECT_EQ(affected("a.md", "b.md", false, Paths{"r2.md", "r1.md", "r2.md"}), (Paths{"r1.md", "r2.md"}));

    // Without link updates nothing is affected, so only an empty approval matches.
    EXPECT_EQ(rename("b.md", "c.md", false, false, Paths{"r1.md"}).error, AFFECTED_FILES_CHANGED);
    // An empty list is still an approval that gets sent and compared; it is not the same as the
    // helper's default, which sends none.
    CommandAnswer plain = rename("b.md", "c.md", false, false, Paths{});
    EXPECT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.body, "[]");
}

TEST_F(Rename, WithoutLinkUpdatesNoNoteIsReadButHistoriesMove) {
    write_file(vault() / "a.md", "a");
    // The byte e9 opens a three-byte UTF-8 sequence, but a space follows it, so the text cannot be
    // decoded.
    write_file(vault() / "latin1.md", "caf\xe9 [[a]]");  // not UTF-8
    write_file(history_of("a.md") / "7.bak", "older a");

    const std::string read_error = (vault() / "latin1.md").string() + ": stream did not contain valid UTF-8";
    // Looking for links means reading the notes, so one unreadable note stops the preview and the
    // real call alike, before a.md is moved.
    EXPECT_EQ(rename("a.md", "b.md", true, true).error, read_error);
    EXPECT_EQ(rename("a.md", "b.md", true).error, read_error);
    EXPECT_TRUE(fs::exists(vault() / "a.md"));

    // The same rename passes once links are left alone, with latin1.md still broken: it is no
    // longer read.
    CommandAnswer reply = rename("a.md", "b.md", false);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "[]");
    EXPECT_EQ(read_file(vault() / "b.md"), "a");
    EXPECT_EQ(read_file(history_of("b.md") / "7.bak"), "older a");
    EXPECT_FALSE(fs::exists(history_of("a.md")));
}

// A large vault is read on several threads; the answer must still be the one of a walk in order:
// every linking note listed, and the first unreadable note in walk order named.
TEST_F(Rename, ALargeVaultIsPlannedAsInWalkOrder) {
    write_file(vault() / "target.md", "t");
    Paths expected;
    // Every third note links to the target, from n0 to n399, which makes 134 of the 400.
    for (int i = 0; i < 400; ++i) {
        std::string name = "n" + std::to_string(i) + ".md";
        write_file(vault() / name, i % 3 == 0 ? "links [[target]]" : "no link");
        if (i % 3 == 0) expected.push_back(name);
    }
    // The answer is in string order, not in the order of the numbers: n102.md comes before n12.md,
    // and that before n3.md.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(affected("target.md", "moved.md", true), expected);

    // Spread out so that different threads may each meet a broken note; whichever is read first in
    // time, the error must name the first in walk order.
    const std::vector<std::string> broken = {"n17.md", "n150.md", "n333.md", "n399.md"};
    for (const auto& name : broken) write_file(vault() / name, "caf\xe9");
    std::string first;
    DIR* dir = ::opendir(vault().c_str());
    // Directory order depends on the file system, so the test lists the folder itself to learn
    // which broken note the walk meets first.
    while (dirent* d = ::readdir(dir)) {
        if (first.empty() && std::find(broken.begin(), broken.end(), d->d_name) != broken.end())
            first = d->d_name;
    }
    ::closedir(dir);
    EXPECT_EQ(rename("target.md", "moved.md", true, true).error,
              (vault() / first).string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(rename("target.md", "moved.md").error,
              (vault() / first).string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(fs::exists(vault() / "target.md"));
}

// Both paths have a history: b.md's stems from an earlier note of that name. The two must not be
// mixed, nor may the older one be lost.
TEST_F(Rename, AHistoryAlreadyAtTheNewPlaceGoesToTheArchive) {
    write_file(vault() / "a.md", "a");
    write_file(history_of("a.md") / "100.bak", "a before");
    write_file(history_of("b.md") / "50.bak", "a deleted b");
    ASSERT_TRUE(rename("a.md", "b.md", false).ok);

    fs::path archive = vault() / ".lumaret" / "history-archive";
    auto batches = names_in(archive);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(std::regex_match(batches[0], std::regex("[0-9]+-[0-9a-f]{16}"))) << batches[0];
    // The displaced history keeps its folder name inside the batch.
    EXPECT_EQ(read_file(archive / batches[0] / history_of("b.md").filename() / "50.bak"), "a deleted b");
    // Only the moved note's version is here, so the histories were not merged.
    EXPECT_EQ(names_in(history_of("b.md")), Paths{"100.bak"});
    EXPECT_FALSE(fs::exists(history_of("a.md")));
}

// Another program edits a planned note after the real call read it: the run stops before that
// note, and the note rewritten before it gets its text back.
TEST_F(Rename, ANoteChangedDuringTheRunStopsItAndIsNotOverwritten) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "r1.md", "[[a]] one");
    write_file(vault() / "r2.md", "[[a]] two");
    // The rewrites follow the vault's walk, which lists the root in directory order.
    std::vector<std::string> order;
    DIR* dir = ::opendir(vault().c_str());
    // The first note in this order is the one rewritten before the run stops, the second the one
    // edited from outside.
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "r1.md" || name == "r2.md") order.push_back(name);
    }
    ::closedir(dir);
    ASSERT_EQ(order.size(), 2u);
    const std::string first = order[0];
    const std::string second = order[1];
    const std::string first_text = read_file(vault() / first);

    // The edit is slipped in at the write step of the first rewrite, after the plan has read both
    // notes. The hook itself reports success, so the run can stop only because it notices the
    // changed text.
    set_move_fault_hook_for_tests([&](MoveStep step, size_t index) -> Status {
        if (step == MoveStep::RewriteWrite && index == 0)
            write_file(vault() / second, "edited elsewhere [[a]]");
        return {};
    });
    CommandAnswer reply = rename("a.md", "b.md");
    EXPECT_EQ(reply.error, second + " changed during rename. Preview again.");
    EXPECT_EQ(read_file(vault() / first), first_text);
    // The outside edit wins: neither the rewrite nor the undo may write over it.
    EXPECT_EQ(read_file(vault() / second), "edited elsewhere [[a]]");
    EXPECT_EQ(read_file(vault() / "a.md"), "a");
    EXPECT_FALSE(fs::exists(vault() / "b.md"));
    EXPECT_TRUE(hooks_->calls().empty());
}

// What a failed run leaves: the picture from before, except the versions kept of the notes it
// rewrote and an empty archive batch folder, which stay by design.
TreePicture without_kept_versions(TreePicture after, const TreePicture& before) {
    for (auto it = after.begin(); it != after.end();) {
        // Only entries that were not there before can be dropped, so a lost or altered older file
        // still shows up in the comparison. For the archive just folders are forgiven: a history
        // file left behind there counts as a failed undo. The slash after "history" keeps the two
        // prefixes apart.
        const std::string& key = it->first;
        bool added = !before.contains(key);
        bool kept_version = added && key.starts_with(".lumaret/history/");
        bool batch_folder = added && key.starts_with(".lumaret/history-archive") && it->second == "<dir>";
        it = kept_version || batch_folder ? after.erase(it) : std::next(it);
    }
    return after;
}

TEST_F(Rename, AFailedRunIsUndoneByteForByte) {
    struct Case {
        std::string name;
        std::string to;
        MoveStep step;
        size_t index;  // the failing step, when injected
        bool injected;
        std::string error;  // the expected message; {old} stands for the old path
    };
    // With b.md as the target, the renames come in this order: 0 sends b.md's old history to the
    // archive, 1 carries the moved note's history over, 2 moves the note. The later the failing
    // index, the more has to be put back. The last row injects nothing: its target lies below a
    // plain file, so making the folder fails by itself, and its step and index go unused.
    const std::vector<Case> cases = {
        {"second link rewrite", "b.md", MoveStep::RewriteWrite, 1, true, "disk full"},
        {"archiving the history at the new place", "b.md", MoveStep::PathRename, 0, true,
         "Cannot rename {new history}: disk full"},
        {"carrying the history along", "b.md", MoveStep::PathRename, 1, true,
         "Cannot rename {old history}: disk full"},
        {"the entry itself", "b.md", MoveStep::PathRename, 2, true, "Cannot rename {old}: disk full"},
        {"a target folder that cannot exist", "plain.txt/b.md", MoveStep::RewriteWrite, 0, false,
         "Failed to create target dir: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(vault());
        fs::create_directories(vault());
        write_file(vault() / "notes/a.md", "A [[r1]]");
        // The line ending is CRLF on purpose, since an undo that normalised it would not restore
        // the same bytes.
        write_file(vault() / "r1.md", "[[notes/a]] one\r\n");
        write_file(vault() / "r2.md", "[[a]] two");
        write_file(vault() / "deep/r3.md", "three [[notes/a.md|A]]");
        write_file(vault() / "plain.txt", "not a folder");
        write_file(history_of("notes/a.md") / "10.bak", "A before");
        write_file(history_of("b.md") / "20.bak", "an earlier b");
        write_file(history_of("r2.md") / "30.bak", "r2 before");
        const TreePicture before = picture(vault());

        if (c.injected) {
            // The hook holds a reference to this round's case, so it is removed right after the
            // call.
            set_move_fault_hook_for_tests([&](MoveStep step, size_t index) -> Status {
                if (step == c.step && index == c.index) return fail("disk full");
                return {};
            });
        }
        CommandAnswer reply = rename("notes/a.md", c.to);
        set_move_fault_hook_for_tests(nullptr);

        std::string expected = c.error;
        // Fills in the paths, which are known only once the vault exists. A marker includes its
        // closing brace, so "{old}" does not match inside "{old history}"; a marker that is absent
        // changes nothing.
        auto replace = [&](const std::string& marker, const fs::path& path) {
            if (auto at = expected.find(marker); at != std::string::npos)
                expected.replace(at, marker.size(), path.string());
        };
        replace("{old}", vault() / "notes/a.md");
        replace("{old history}", history_of("notes/a.md"));
        replace("{new history}", history_of("b.md"));
        EXPECT_EQ(reply.error, expected);

        const TreePicture after = picture(vault());
        EXPECT_EQ(without_kept_versions(after, before), before);
        // Every version kept on the way holds a note's text from before the run.
        for (const auto& [key, bytes] : after) {
            // New .bak files only: these are the versions left out of the comparison above, so
            // their content is checked here instead.
            if (before.contains(key) || !key.ends_with(".bak")) continue;
            EXPECT_TRUE(bytes == before.at("r1.md") || bytes == before.at("r2.md") ||
                        bytes == before.at("deep/r3.md"))
                << key;
        }
        EXPECT_TRUE(hooks_->calls().empty());
    }
}

TEST_F(Rename, UndoStepsThatFailAreNamed) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "r1.md", "[[a]]");
    write_file(history_of("a.md") / "1.bak", "a0");
    // Refuses each rename and each undo but lets the link rewrite through, so there is something
    // to undo when the first rename fails.
    set_move_fault_hook_for_tests([](MoveStep step, size_t) -> Status {
        if (step == MoveStep::PathRename || step == MoveStep::UndoRename || step == MoveStep::UndoRewrite) {
            return fail(step == MoveStep::PathRename ? "rename refused" : "undo refused");
        }
        return {};
    });
    // Plan: history of a.md -> history of b.md, then a.md -> b.md; the first rename fails, so only
    // the note rewrite needs undoing, and that fails too.
    CommandAnswer first = rename("a.md", "b.md");
    // The cause comes first, then a line for each undo step that failed, so the user learns which
    // file was left changed.
    EXPECT_EQ(first.error, "Cannot rename " + history_of("a.md").string() +
                               ": rename refused\nCannot restore " + (vault() / "r1.md").string() +
                               ": undo refused");
    // The rewrite stays, as its undo was refused; the note now links to a name that does not exist
    // yet.
    EXPECT_EQ(read_file(vault() / "r1.md"), "[[b]]");

    // The second rename fails after the first succeeded: its undo is named as well.
    write_file(vault() / "r1.md", "[[a]]");
    // This time undoing a rewrite is allowed and only undoing a rename is refused.
    set_move_fault_hook_for_tests([](MoveStep step, size_t index) -> Status {
        if (step == MoveStep::PathRename && index == 1) return fail("rename refused");
        if (step == MoveStep::UndoRename) return fail("undo refused");
        return {};
    });
    CommandAnswer second = rename("a.md", "b.md");
    // The undo error names the history at b.md, where it lies now, and not the place it should
    // return to.
    EXPECT_EQ(second.error, "Cannot rename " + (vault() / "a.md").string() +
                                ": rename refused\nCannot restore " + history_of("b.md").string() +
                                ": undo refused");
    // One failed undo step does not stop the others: the note is restored although the history
    // stays at its new place.
    EXPECT_EQ(read_file(vault() / "r1.md"), "[[a]]");
    EXPECT_TRUE(fs::exists(history_of("b.md") / "1.bak"));
}

TEST_F(Rename, ArgumentsAreReadBeforeAnythingRuns) {
    write_file(vault() / "a.md", "a");
    json::Value args = vault_testing::args_of({{"oldRelPath", "a.md"}, {"newRelPath", "b.md"}});
    args.set("vaultPath", vault().string());
    CommandAnswer missing = vault_testing::call_command("rename_entry", args);
    EXPECT_EQ(
        missing.error,
        "invalid args `updateLinks` for command `rename_entry`: command rename_entry missing required key "
        "updateLinks");
    args.set("updateLinks", true);
    // A bare string where a list is expected. Only the start of the message is compared, up to
    // where the details of the type error begin.
    args.set("approvedFiles", "a.md");
    CommandAnswer wrong = vault_testing::call_command("rename_entry", args);
    EXPECT_TRUE(wrong.error.starts_with("invalid args `approvedFiles` for command `rename_entry`: "))
        << wrong.error;
    EXPECT_TRUE(fs::exists(vault() / "a.md"));

    // A null preview flag or approval counts as absent.
    args.set("previewOnly", nullptr);
    args.set("approvedFiles", nullptr);
    CommandAnswer applied = vault_testing::call_command("rename_entry", args);
    EXPECT_TRUE(applied.ok) << applied.error;
    EXPECT_TRUE(fs::exists(vault() / "b.md"));
}

}  // namespace
}  // namespace lumaret::vault
