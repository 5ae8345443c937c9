// The local-change recorders, reached through the vault store's real commands.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/raw_http.h"
#include "support/child_process.h"
#include "sync/conflicts.h"
#include "sync_fixture.h"
#include "vault/demo_notes.h"
#include "vault/notes.h"
#include "vault/trash.h"

namespace lumaret::sync_testing {
namespace {

// Runs vault commands such as write_note, delete_entry and rename_entry against a temporary vault,
// then reads the stored sync state back to see which tombstones, pending deletions and revivals
// they recorded. Tests set a fake clock with at(), run a command with ok() and compare stored()
// with exact times. Some tests call the bookkeeping functions directly, to mark the journal,
// forget a record or keep pending deletions against the bytes a run started from. The last two
// leave the single-threaded path: one races folder creations against commits and deletions, the
// other sends a deletion over HTTP to a real lumaret-serve process.
class Recorders : public SyncVault {
protected:
    // May be called again in mid-test to move time on, as the rename test does with 100, 200 and
    // 300. Time stands still between calls, so two commands after one at() fall in the same
    // millisecond.
    void at(uint64_t now) {
        fake_now() = now;
        set_clock_for_tests(&read_fake_now);
    }
    // A fatal assertion leaves only the function it stands in, so after a failed command the test
    // itself goes on and its later checks may fail as well.
    void ok(const std::string& name, std::initializer_list<std::pair<const char*, json::Value>> more) {
        CommandAnswer answer = call(name, more);
        ASSERT_TRUE(answer.ok) << name << ": " << answer.error;
    }
};

TEST_F(Recorders, DeletingInANeverSyncedVaultCreatesTheState) {
    at(1000);
    // Written straight to disk, so no command has touched the state before the deletion.
    write_file(vault() / "note.md", "x");
    ok("write_note", {{"relPath", "other.md"}, {"content", "y"}});
    EXPECT_FALSE(std::filesystem::exists(dot())) << "a plain write creates no state";
    ok("delete_entry", {{"relPath", "note.md"}});
    SyncManifest m = stored();
    EXPECT_EQ(m.tombstones, (TimeMap{{"note.md", 1000}}));
    // One deletion is entered twice with the same time: as a tombstone and as a deletion still
    // pending.
    EXPECT_EQ(m.pending_deletes, (TimeMap{{"note.md", 1000}}));
    EXPECT_TRUE(std::filesystem::exists(verified_file()));
}

TEST_F(Recorders, DeletingAFolderRecordsEveryFileAndFolder) {
    at(2000);
    // One file directly in the folder and one a level deeper, so a recorder that looked at the top
    // level alone would miss d/e and d/e/b.md.
    write_file(vault() / "d" / "a.md", "a");
    write_file(vault() / "d" / "e" / "b.md", "b");
    ok("delete_entry", {{"relPath", "d"}});
    SyncManifest m = stored();
    EXPECT_EQ(m.tombstones, (TimeMap{{"d/a.md", 2000}, {"d/e/b.md", 2000}}));
    EXPECT_EQ(m.pending_deletes, m.tombstones);
    EXPECT_EQ(m.dir_tombstones, (TimeMap{{"d", 2000}, {"d/e", 2000}}));
    EXPECT_EQ(m.pending_dir_deletes, m.dir_tombstones);
}

TEST_F(Recorders, SameMillisecondDeleteCreateDeleteStaysOrdered) {
    at(5000);
    write_file(vault() / "n.md", "x");
    // The clock stays at 5000 for all three commands. The deletion takes 5000, the creation 5001
    // and the second deletion 5002: each event on a path is put at least one past the previous
    // one, since equal times could not tell which came last.
    ok("delete_entry", {{"relPath", "n.md"}});
    ok("create_note", {{"relPath", "n.md"}});
    EXPECT_EQ(stored().revived_files, (TimeMap{{"n.md", 5001}}));
    // A path is either deleted or revived: recording one state removes the other, here and again
    // after the second deletion.
    EXPECT_TRUE(stored().tombstones.empty());
    ok("delete_entry", {{"relPath", "n.md"}});
    SyncManifest m = stored();
    EXPECT_EQ(m.tombstones, (TimeMap{{"n.md", 5002}}));
    EXPECT_EQ(m.pending_deletes, (TimeMap{{"n.md", 5002}}));
    EXPECT_TRUE(m.revived_files.empty());
}

TEST_F(Recorders, CreatingANestedNoteRevivesItsFolders) {
    at(10);
    // Deleting "a" leaves tombstones for the folders a and a/b and for the file a/b/old.md.
    write_file(vault() / "a" / "b" / "old.md", "x");
    ok("delete_entry", {{"relPath", "a"}});
    at(20);
    ok("create_note", {{"relPath", "a/b/c.md"}});
    SyncManifest m = stored();
    EXPECT_EQ(m.revived_files, (TimeMap{{"a/b/c.md", 20}}));
    EXPECT_EQ(m.revived_dirs, (TimeMap{{"a", 20}, {"a/b", 20}}));
    EXPECT_TRUE(m.dir_tombstones.empty());
    EXPECT_TRUE(m.pending_dir_deletes.empty());
    // Only the new note and the folders above it come back. The sibling deleted with the folder
    // keeps its tombstone, or it would count as alive although it is gone.
    EXPECT_EQ(m.tombstones.count("a/b/old.md"), 1u);
}

TEST_F(Recorders, FolderCreationRenameAndRestoreAreRecorded) {
    at(100);
    ok("create_folder", {{"relPath", "f/g"}});
    // The missing parent "f" is created along with "f/g", and both are recorded.
    EXPECT_EQ(stored().revived_dirs, (TimeMap{{"f", 100}, {"f/g", 100}}));

    at(200);
    write_file(vault() / "old.md", "x");
    // A rename is recorded as a deletion of the old path and a revival of the new one, both at
    // 200.
    ok("rename_entry", {{"oldRelPath", "old.md"}, {"newRelPath", "f/new.md"}, {"updateLinks", false}});
    SyncManifest m = stored();
    EXPECT_EQ(m.tombstones, (TimeMap{{"old.md", 200}}));
    EXPECT_EQ(m.revived_files.at("f/new.md"), 200u);

    at(300);
    ok("delete_entry", {{"relPath", "f/new.md"}});
    auto trash = vault::list_trash_entries(vault()).value();
    ASSERT_EQ(trash.size(), 1u);
    // The clock is held at 300, the time of the deletion just made, so the restore has to be
    // recorded at 301 to count as later.
    at(300);
    ok("restore_trash_entry", {{"trashId", trash[0].id}});
    m = stored();
    EXPECT_EQ(m.revived_files.at("f/new.md"), 301u)
        << "the revival follows the deletion of the same millisecond";
    EXPECT_EQ(m.tombstones.count("f/new.md"), 0u);
}

TEST_F(Recorders, AWriteUnderATombstonedFolderRevivesNoteAndFolder) {
    at(50);
    write_file(vault() / "p" / "x.md", "x");
    ok("delete_entry", {{"relPath", "p"}});
    at(60);
    // Unlike the plain write in the first test, this one must be recorded: y.md has no tombstone
    // of its own, but its folder has one, which would otherwise still mark p as deleted.
    ok("write_note", {{"relPath", "p/y.md"}, {"content", "y"}});
    SyncManifest m = stored();
    EXPECT_EQ(m.revived_files, (TimeMap{{"p/y.md", 60}}));
    EXPECT_EQ(m.revived_dirs, (TimeMap{{"p", 60}}));
    EXPECT_TRUE(m.dir_tombstones.empty());
}

TEST_F(Recorders, ConflictPathsAreReadUnderTheLock) {
    write_file(vault() / "plan.md", "mine");
    write_file(vault() / "plan (conflict 1).md", "theirs");
    ASSERT_TRUE(register_conflict(vault(), "plan.md", "plan (conflict 1).md").ok());
    // One registered pair yields both its paths, the original and the conflict copy.
    EXPECT_EQ(conflict_paths_locked(vault()).value(),
              (std::set<std::string>{"plan.md", "plan (conflict 1).md"}));
}

// Writes reuse the last parse of the state only while the file holds exactly its text.
TEST_F(Recorders, AWriteSeesAStateReplacedBehindItsBack) {
    at(70);
    SyncManifest first;
    first.tombstones["a.md"] = 1;
    ASSERT_TRUE(save_sync_state(vault(), first).ok());
    // b.md has no tombstone yet, so this write finds nothing to revive, but the state has now been
    // looked at once.
    ok("write_note", {{"relPath", "b.md"}, {"content", "b"}});
    const std::string before = read_file(state_file());
    std::string swapped = before;
    // Both quoted names are six characters long, so the file changes its content and keeps its
    // size. A check of the size alone would miss the swap.
    swapped.replace(swapped.find("\"a.md\""), 6, "\"b.md\"");
    ASSERT_EQ(swapped.size(), before.size());
    write_file(state_file(), swapped);  // same size, written in place
    ok("write_note", {{"relPath", "b.md"}, {"content", "b2"}});
    // The revival at 70 appears only if the second write parsed the swapped text. With the earlier
    // parse, which knows a tombstone for a.md only, it would find nothing to revive.
    EXPECT_EQ(stored().revived_files, (TimeMap{{"b.md", 70}}));
}

TEST_F(Recorders, PathsAreNormalisedAndSlashOnlyPathsSkipped) {
    at(7);
    // The first path loses its outer slashes and its backslashes turn into slashes, giving a/b.md.
    // The others shrink to nothing and are skipped, so no entry with an empty key is stored.
    record_local_deletions(vault(), {"\\a\\b.md/", "///", ""}, {"/"});
    SyncManifest m = stored();
    EXPECT_EQ(m.tombstones, (TimeMap{{"a/b.md", 7}}));
    EXPECT_TRUE(m.dir_tombstones.empty());
}

TEST_F(Recorders, OpeningAVaultRecordsTheRemovedDemoNotes) {
    at(900);
    const auto& demo = vault::DEMO_ENTRIES[0];
    write_file(vault() / std::string(demo.path), std::string(demo.text));
    write_file(vault() / "mine.md", "mine");
    ok("open_vault", {{"path", vault().string()}});
    // Opening the vault removes the demo note, and that removal leaves a tombstone just as a
    // user's deletion does.
    EXPECT_EQ(stored().tombstones.count(std::string(demo.path)), 1u);
}

TEST_F(Recorders, AMarkedJournalRecordsNothing) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "b.md", "b");
    // This deletion comes before the mark so that both files exist and can be compared byte for
    // byte afterwards.
    ok("delete_entry", {{"relPath", "a.md"}});
    mark_sync_journal(vault());
    const std::string before = read_file(state_file());
    const std::string verified_before = read_file(verified_file());
    // The command itself still succeeds. The mark stops the bookkeeping, not the user's deletion.
    ok("delete_entry", {{"relPath", "b.md"}});
    EXPECT_EQ(read_file(state_file()), before);
    EXPECT_EQ(read_file(verified_file()), verified_before);
}

TEST_F(Recorders, ForgetAndPendingDeletions) {
    SyncManifest m;
    m.files["a.md"] = {"s", "e", false, {}};
    m.tombstones["a.md"] = 1;
    m.pending_deletes["a.md"] = 1;
    m.files["b.md"] = {};
    // These bytes go out of date with the next call and serve below as the start of a run that was
    // overtaken.
    const std::string start = save_sync_state(vault(), m).value();
    ASSERT_TRUE(forget_sync_record(vault(), "a.md").ok());
    SyncManifest after = stored();
    EXPECT_EQ(after.files.count("a.md"), 0u);
    EXPECT_TRUE(after.tombstones.empty());
    EXPECT_EQ(after.files.count("b.md"), 1u);

    // Nothing new to keep: nothing written, even though the state changed since the "start".
    const std::string now_bytes = read_file(state_file());
    SyncManifest working = after;
    working.pending_deletes["x.md"] = 3;
    // x.md is already pending in the working copy and y.md is in the shared log, so the deletions
    // passed next bring no new path. The time 9 against the known 3 for x.md does not count as
    // new.
    RemoteTombstones remote{{{"y.md", 4}}, {}};
    ASSERT_TRUE(
        save_pending_deletions(vault(), start, working, remote, {{{"x.md", 9}, {"y.md", 4}}, {}}).ok());
    EXPECT_EQ(read_file(state_file()), now_bytes);

    // Something new, but the state changed since the run started: the short text.
    auto stale = save_pending_deletions(vault(), start, working, remote, {{{"z.md", 5}}, {{"zd", 6}}});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.message(), "Local sync state changed during transfer");
    // From the current bytes it is kept.
    SyncManifest fresh = stored();
    // Nothing was written since now_bytes was read, so the comparison with the file holds.
    ASSERT_TRUE(save_pending_deletions(vault(), now_bytes, fresh, remote, {{{"z.md", 5}}, {{"zd", 6}}}).ok());
    EXPECT_EQ(stored().pending_deletes.at("z.md"), 5u);
    EXPECT_EQ(stored().pending_dir_deletes.at("zd"), 6u);
}

// Folder creations record without the vault store's other locking. Eight threads create folders
// while another one commits and deletes; an unlocked recorder would fall between a commit's
// comparison and its save, or between two recorders, and a change would be lost.
TEST_F(Recorders, ConcurrentFolderCreationsLoseNothingToCommitsOrDeletions) {
    constexpr int THREADS = 8, PER_THREAD = 25, DELETIONS = 60;
    for (int i = 0; i < DELETIONS; ++i) write_file(vault() / ("d" + std::to_string(i) + ".md"), "x");
    // The state exists before the threads start, so the committer has bytes to compare from its
    // first round.
    ASSERT_TRUE(save_sync_state(vault(), SyncManifest{}).ok());
    std::atomic<int> finished{0};
    std::thread committer([&] {
        int deleted = 0;
        // The loop runs until every creator has finished and all 60 deletions are made, so commits
        // go on for as long as folders are being created.
        while (finished.load() < THREADS || deleted < DELETIONS) {
            auto start = load_sync_state(vault());
            if (start.ok()) {
                auto m = parse_sync_manifest(*start);
                // The result is dropped on purpose: a commit may be refused because a recorder
                // wrote in between. What counts is that no recorded change disappears.
                if (m.ok()) (void)commit_sync_state(vault(), *m, *start);
            }
            if (deleted < DELETIONS) {
                (void)vault::delete_entry(vault(), "d" + std::to_string(deleted) + ".md");
                ++deleted;
            }
        }
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < THREADS; ++t) {
        creators.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                (void)vault::create_folder_dir(vault(), "t" + std::to_string(t) + "-" + std::to_string(i));
            }
            finished.fetch_add(1);
        });
    }
    for (auto& thread : creators) thread.join();
    committer.join();
    SyncManifest m = stored();
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < PER_THREAD; ++i) {
            const std::string folder = "t" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(m.revived_dirs.count(folder), 1u) << folder;
        }
    }
    for (int i = 0; i < DELETIONS; ++i) {
        EXPECT_EQ(m.tombstones.count("d" + std::to_string(i) + ".md"), 1u) << i;
    }
    // A mark would mean that a load or save had failed on the way, and a marked journal records
    // nothing.
    EXPECT_FALSE(is_sync_journal_marked(vault()).value());
}

// The start-up that both hosts share connects the vault store to the bookkeeping.
TEST_F(Recorders, LumaretServeRecordsADeletion) {
    write_file(root() / "token", "recorders-token\n");
    write_file(vault() / "gone.md", "x");
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/lumaret-serve";
    // Port 0 lets the system choose a free port, which the test then reads from the program's
    // output.
    test_support::ChildProcess serve(program, {"--port", "0", "--token-file", (root() / "token").string()});
    ASSERT_TRUE(serve.started()) << program;
    // Waits for a whole line, since output cut off inside the port number would give a wrong port.
    ASSERT_TRUE(serve.read_until([](const std::string& out) { return out.find('\n') != std::string::npos; }));
    const std::string line = serve.output();
    // The searched text is 10 characters long, so port_at is the first digit of the port. The
    // conversion then stops at the first character that is no digit.
    const size_t port_at = line.find("127.0.0.1:") + 10;
    const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(port_at)));
    const std::string body =
        json::write(args_of({{"cmd", "delete_entry"},
                             {"args", args_of({{"vaultPath", vault().string()}, {"relPath", "gone.md"}})}}));
    auto answer = test::raw_request(
        port, test::request_text(
                  "POST", "/__host/invoke", "127.0.0.1:" + std::to_string(port),
                  {{"Authorization", "Bearer recorders-token"}, {"Content-Type", "application/json"}}, body));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"ok":null})");
    // Read from disk by the test's own process, so the record must be in the file by the time the
    // answer has arrived.
    EXPECT_EQ(stored().tombstones.count("gone.md"), 1u);
}

}  // namespace
}  // namespace lumaret::sync_testing
