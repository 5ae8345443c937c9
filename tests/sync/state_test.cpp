// The sync state's records, its two files, the compare-and-save, the after-run update and the
// journal that failing loads and saves mark.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/digest.h"
#include "support/unprivileged.h"
#include "sync_fixture.h"

namespace lumaret::sync_testing {
namespace {

// Checks how the sync state is read from JSON, written to disk, compared before a commit, updated
// after a run and closed off once its journal is marked. A SyncManifest becomes JSON text, and
// save_sync_state stores that text in the state file and, behind its digest, in the verified copy.
// The returned text is what the next commit compares with the file, so a change made in between is
// refused. A failing save marks the journal, and from then on loads, commits and recorders hold
// back.
struct ReadCase {
    const char* name;
    std::string json;
    bool ok;
    std::string error_part;  // for failures: a part of the reader's message
};

TEST(SyncRecords, ReadTable) {
    // The value of "changed" is odd and above 2^53, so a double could not hold it exactly. Its row
    // checks that such numbers are accepted.
    const std::string stamp = R"({"size":300000,"changed":133000000000000001,"modified":133000000000000000,)"
                              R"("identity":132000000000000000,"hashed_at":1700000000000})";
    // Records may be objects or arrays of values in field order. The manifest's array may stop
    // early, as the five-element row shows, but history entries and stamps need all their
    // elements. Unknown keys are ignored, while a repeated known key is an error even when one of
    // its values is null.
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", true, ""},
        {"array form", R"(["ep",5,{},[],{"a.md":1}])", true, ""},
        {"extra dirs ignored", R"({"dirs":{"x":1},"endpoint_id":"e"})", true, ""},
        {"files twice", R"({"files":{},"files":{}})", false, "duplicate field `files`"},
        {"history entry without summary", R"({"history":[{"id":"dav-1","timestamp":"t"}]})", false,
         "missing field `summary`"},
        {"short history array", R"({"history":[["dav-1","t"]]})", false,
         "struct SyncHistoryEntry with 3 elements"},
        {"stamp without hashed_at",
         R"({"files":{"a.png":{"stamp":{"size":1,"changed":2,"modified":3,"identity":4}}}})", false,
         "missing field `hashed_at`"},
        {"record with stamp", R"({"files":{"a.png":{"local_sha256":"ab","stamp":)" + stamp + "}}}", true, ""},
        {"null stamp is none", R"({"files":{"a.png":{"stamp":null}}})", true, ""},
        {"stamp as an array", R"({"files":{"a.png":{"stamp":[1,2,3,4,5]}}})", true, ""},
        {"short stamp array", R"({"files":{"a.png":{"stamp":[1,2,3,4]}}})", false,
         "struct Stamp with 5 elements"},
        {"stamp key twice", R"({"files":{"a.png":{"stamp":[1,2,3,4,5],"stamp":null}}})", false,
         "duplicate field `stamp`"},
        {"wrong kind", R"({"last_sync_ms":"x"})", false, "expected u64"},
        {"manifest not an object", R"(5)", false, "struct SyncManifest"},
        {"trailing bytes", "{} x", false, "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_sync_manifest(c.json);
        ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? "" : parsed.message());
        if (!c.ok) {
            // Callers see the same prefix for each kind of reading error, with the reader's own
            // message behind it.
            EXPECT_TRUE(parsed.message().starts_with("Invalid sync state: ")) << parsed.message();
            EXPECT_NE(parsed.message().find(c.error_part), std::string::npos) << parsed.message();
        }
    }
    auto array_form = parse_sync_manifest(std::string(R"(["ep",5,{},[],{"a.md":1}])")).value();
    EXPECT_EQ(array_form.endpoint_id, "ep");
    EXPECT_EQ(array_form.last_sync_ms, 5u);
    // The fifth position holds the tombstones. The fields after it were not given and keep their
    // defaults.
    EXPECT_EQ(array_form.tombstones.at("a.md"), 1u);
    EXPECT_EQ(parse_sync_manifest(std::string("{}")).value(), empty_sync_manifest());
}

TEST(SyncRecords, StampKeyOnlyWhenThereIsAStamp) {
    SyncManifest m;
    m.files["a.md"] = {"aa", "\"e1\"", false, std::nullopt};
    m.files["b.png"] = {"bb", "\"e2\"", true, Stamp{300000, 11, 12, 13, 14}};
    const std::string json = sync_manifest_to_json(m);
    // The text searched for includes the closing brace right after "encrypted", so it matches only
    // if no stamp key follows, not even a null one.
    EXPECT_NE(json.find(R"("a.md":{"local_sha256":"aa","remote_etag":"\"e1\"","encrypted":false})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("stamp":{"size":300000,"changed":11,"modified":12,"identity":13,"hashed_at":14})"),
              std::string::npos)
        << json;
    EXPECT_EQ(sync_manifest_from_json(json).value(), m);
}

class SyncState : public SyncVault {};

TEST_F(SyncState, FirstSaveCreatesBothFilesAndTheVerifiedCopyChecksItself) {
    // A vault that was never synced loads as the empty manifest and not as an error.
    EXPECT_EQ(load_sync_manifest(vault()).value(), empty_sync_manifest());
    SyncManifest m;
    m.endpoint_id = "ep";
    m.tombstones["a.md"] = 7;
    const std::string json = save_sync_state(vault(), m).value();
    ASSERT_TRUE(std::filesystem::is_directory(dot()));
    EXPECT_EQ(read_file(state_file()), json);
    const std::string verified = read_file(verified_file());
    // The verified copy is the 64 hexadecimal characters of the SHA-256 digest followed directly
    // by the same JSON, with no separator.
    ASSERT_EQ(verified.size(), json.size() + 64);
    EXPECT_EQ(verified.substr(0, 64), sha256_hex(json));
    EXPECT_EQ(verified.substr(64), json);
    EXPECT_EQ(read_verified_copy(verified), m);

    std::string upper = verified;
    for (size_t i = 0; i < 64; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // If the digest had no letters, upper-casing would change nothing and the next check would
    // fail for the wrong reason.
    ASSERT_NE(upper, verified) << "the digest has letters";
    EXPECT_FALSE(read_verified_copy(upper));
    // One character short of a digest, so there is nothing to check against.
    EXPECT_FALSE(read_verified_copy(verified.substr(0, 63)));
    // A single added space leaves the JSON valid but no longer matches the digest.
    EXPECT_FALSE(read_verified_copy(verified.substr(0, 64) + json + " "));
}

TEST_F(SyncState, LoadCases) {
    // No state at all: none, the empty manifest.
    EXPECT_FALSE(load_sync_state(vault()).value().has_value());
    ASSERT_TRUE(save_sync_state(vault(), SyncManifest{}).ok());
    // The verified copy stays behind. It proves that there was a state, so the missing file is an
    // error here and not a fresh start as above.
    std::filesystem::remove(state_file());
    auto missing = load_sync_manifest(vault());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "Missing sync state. Review the verified copy.");
    write_file(state_file(), "{oops");
    auto invalid = load_sync_manifest(vault());
    ASSERT_FALSE(invalid.ok());
    EXPECT_TRUE(invalid.message().starts_with("Invalid sync state: ")) << invalid.message();
    // A linked dot-folder is never read through.
    std::filesystem::remove_all(dot());
    // The link's target is an empty folder. Reading through it would look like a vault without any
    // state, so the refusal has to come from the link itself.
    std::filesystem::create_directory(vault() / "elsewhere");
    std::filesystem::create_directory_symlink(vault() / "elsewhere", dot());
    auto linked = load_sync_manifest(vault());
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.message(), "Refusing linked path: " + dot().string());
}

TEST_F(SyncState, CommitComparesWithTheStartBytes) {
    // Absent at the start and still absent: stored.
    auto first = commit_sync_state(vault(), SyncManifest{.endpoint_id = "a"}, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.message();
    // A later commit of the same run uses the bytes the first returned.
    auto second = commit_sync_state(vault(), SyncManifest{.endpoint_id = "b"}, *first);
    ASSERT_TRUE(second.ok()) << second.message();
    // Absent start bytes while a file exists now: refused.
    auto stale = commit_sync_state(vault(), SyncManifest{}, std::nullopt);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.message(), "Local sync state changed during transfer. Retry to merge changes.");

    // A deletion recorded during the "run" changes the file, and the commit leaves both files alone.
    const auto start = load_sync_state(vault()).value();
    write_file(vault() / "n.md", "x");
    ASSERT_TRUE(call("delete_entry", {{"relPath", "n.md"}}).ok);
    const std::string json_after = read_file(state_file());
    const std::string verified_after = read_file(verified_file());
    // Makes sure the deletion really changed the file. Otherwise the commit below would be right
    // to succeed.
    ASSERT_NE(json_after, *start);
    auto lost = commit_sync_state(vault(), SyncManifest{.endpoint_id = "run"}, start);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.message(), "Local sync state changed during transfer. Retry to merge changes.");
    // The refused commit must leave the deletion's record in place in both files, since
    // overwriting it would lose the deletion.
    EXPECT_EQ(read_file(state_file()), json_after);
    EXPECT_EQ(read_file(verified_file()), verified_after);
    EXPECT_FALSE(std::filesystem::exists(marker_file())) << "a stale commit does not mark the journal";
}

TEST_F(SyncState, FinishKeepsTwentyRunsNewestFirstAndPrunesAtTheCutoff) {
    SyncManifest m;
    m.pending_deletes["p.md"] = 1;
    // The cutoff passed below is 1000: an entry at exactly 1000 stays and one at 999 is dropped.
    m.revived_files = {{"at.md", 1000}, {"older.md", 999}};
    m.revived_dirs = {{"d", 1000}, {"e", 999}};
    // One run more than the history keeps. Run 1 falls off the end, which leaves dav-21 at the
    // front and dav-2 at the back.
    for (uint64_t run = 1; run <= 21; ++run) {
        finish_sync_state(m, {{"a.md", SyncFileRecord{"s", "e", false, {}}}}, {{{"t.md", 5}}, {{"td", 6}}},
                          1000, run, "1 up");
    }
    ASSERT_EQ(m.history.size(), 20u);
    EXPECT_EQ(m.history.front().id, "dav-21");
    EXPECT_EQ(m.history.back().id, "dav-2");
    EXPECT_EQ(m.history.front().summary, "WebDAV: 1 up");
    // Only the length is compared, 19 characters.
    EXPECT_EQ(m.history.front().timestamp.size(), std::string("2024-01-01 00:00:00").size());
    EXPECT_EQ(m.last_sync_ms, 21u);
    // The deletion that was pending before the run is cleared once the run is finished.
    EXPECT_TRUE(m.pending_deletes.empty());
    // The times 5 and 6 lie far below the cutoff and are stored all the same: the deletions are
    // taken as handed in, and the cutoff prunes the revivals.
    EXPECT_EQ(m.tombstones, (TimeMap{{"t.md", 5}}));
    EXPECT_EQ(m.dir_tombstones, (TimeMap{{"td", 6}}));
    EXPECT_EQ(m.revived_files, (TimeMap{{"at.md", 1000}}));
    EXPECT_EQ(m.revived_dirs, (TimeMap{{"d", 1000}}));
}

// A save that fails marks the journal: the event once per process, the marker for the restarts.
TEST_F(SyncState, AFailingSaveMarksTheJournalUntilRepaired) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "b.md", "b");
    write_file(vault() / "c.md", "c");
    std::filesystem::create_directories(verified_file());  // the copy cannot replace a folder
    // The user's deletion succeeds although its record could not be stored in full. The failure
    // shows in the marker and the warning instead.
    ASSERT_TRUE(call("delete_entry", {{"relPath", "a.md"}}).ok);
    EXPECT_TRUE(std::filesystem::exists(marker_file()));
    EXPECT_EQ(read_file(marker_file()), "review\n");
    EXPECT_EQ(warnings(), 1u);
    // The event carries the vault's path as a JSON string, which tells the page which vault is
    // affected.
    EXPECT_EQ(events_->payloads(SYNC_STATE_WARNING_EVENT).front(),
              json::write(json::Value(vault().string())));
    const std::string json_before = read_file(state_file());

    ASSERT_TRUE(call("delete_entry", {{"relPath", "b.md"}}).ok);
    EXPECT_EQ(warnings(), 1u) << "the page is told once per process";
    EXPECT_EQ(read_file(state_file()), json_before) << "a marked journal records nothing";
    // Loading, committing and the plain check all refuse with the same text. The commit is given
    // the file's current bytes, so the mark and not a stale comparison is what stops it.
    for (auto result : {load_sync_manifest(vault()).error().message,
                        commit_sync_state(vault(), SyncManifest{}, json_before).error().message,
                        check_sync_journal(vault()).error().message}) {
        EXPECT_EQ(result, "Sync journal needs attention. Review the local journal before syncing.");
    }

    // A restart forgets the set, the marker alone keeps the vault marked, and the next mark tells the
    // page again.
    forget_marked_journals_for_tests();
    EXPECT_TRUE(is_sync_journal_marked(vault()).value());
    // The third deletion finds the vault marked by the file alone. The emptied set no longer knows
    // that the page was told, so the count goes from 1 to 2.
    ASSERT_TRUE(call("delete_entry", {{"relPath", "c.md"}}).ok);
    EXPECT_EQ(warnings(), 2u);
}

TEST_F(SyncState, AReadOnlyDotFolderMarksTheJournalForAnUnprivilegedRun) {
    // The dot-folder has to exist before it can be made read-only.
    ASSERT_TRUE(save_sync_state(vault(), SyncManifest{}).ok());
    write_file(vault() / "a.md", "a");
    const std::string json_before = read_file(state_file());
    // The child needs to reach the vault as "nobody".
    std::filesystem::permissions(root(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::filesystem::permissions(vault(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::filesystem::permissions(vault() / "a.md", std::filesystem::perms::all,
                                 std::filesystem::perm_options::add);
    ::chmod(dot().c_str(), 0555);
    // Permission bits do not stop root, so the recorder runs as an unprivileged user, for whom
    // mode 0555 forbids creating or replacing files in the folder. The mark and the load are
    // queried inside the child, because marks held in memory belong to that process, and the
    // answers come back as one string.
    auto run = test_support::run_unprivileged([&] {
        record_local_deletions(vault(), {"a.md"}, {});
        return std::string(is_sync_journal_marked(vault()).value() ? "marked" : "clear") + " " +
               (load_sync_manifest(vault()).ok() ? "loads" : load_sync_manifest(vault()).error().message);
    });
    ::chmod(dot().c_str(), 0755);
    // The assertions come after the folder is writable again, so a failing one cannot leave it
    // read-only for the clean-up.
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.report, "marked Sync journal needs attention. Review the local journal before syncing.");
    // The failed save left the old state file whole, without a partly written text.
    EXPECT_EQ(read_file(state_file()), json_before);
}

}  // namespace
}  // namespace lumaret::sync_testing
