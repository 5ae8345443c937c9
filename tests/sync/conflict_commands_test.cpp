// The three conflict commands through the dispatch: listing, the side-by-side read and every way a
// resolution can go, including a registry write that fails after the files were changed.

#include <gtest/gtest.h>

#include <map>

#include "common/digest.h"
#include "sync/busy.h"
#include "sync/conflicts.h"
#include "sync_fixture.h"

namespace lumaret::sync_testing {
namespace {

namespace fs = std::filesystem;

// The pair most tests use. Tests that need other file types or a second level name their own
// files.
const std::string ORIGINAL = "Notes/Plan.md";
const std::string COPY = "Notes/Plan (conflict 1).md";

// Adds registered conflict pairs, shortcuts for resolving them and views of the registry and trash
// to the sync vault. The tests compare these views with the files to see what a command changed
// and what it left alone.
class ConflictCommands : public SyncVault {
protected:
    void TearDown() override {
        // The hook is set through a free function and is not part of the fixture, so it is cleared
        // here lest a failing write reach the next test.
        set_conflict_registry_write_hook_for_tests(nullptr);
        SyncVault::TearDown();
    }

    // Writes both files and registers the pair; the new entry's id.
    std::string make_pair(const std::string& original, const std::string& copy, std::string_view original_bytes,
                          std::string_view copy_bytes) {
        write_file(vault() / original, original_bytes);
        write_file(vault() / copy, copy_bytes);
        auto registered = register_conflict(vault(), original, copy);
        EXPECT_TRUE(registered.ok()) << registered.message();
        auto entries = read_conflict_list(vault());
        // Registration's result is used only for its status, so the id is found by reading the
        // list back and matching the copy's path. When none matches, the test is marked as failed
        // but runs on with an empty id.
        for (const SyncConflict& entry : entries.value()) {
            if (entry.copy == copy) return entry.id;
        }
        ADD_FAILURE() << "not registered: " << copy;
        return {};
    }
    // The raw text, so that comparing it before and after also catches a rewrite that would parse
    // to the same entries.
    std::string registry() const { return read_file(dot() / "conflicts.json"); }

    // Sends the digests exactly as given, which lets a test pass a stale one, or an empty one for
    // a file that is gone.
    CommandAnswer resolve(const std::string& id, const std::string& original_hash, const std::string& copy_hash,
                          const std::string& choice) {
        return call("resolve_sync_conflict", {{"id", id},
                                               {"originalHash", original_hash},
                                               {"copyHash", copy_hash},
                                               {"choice", choice}});
    }
    // Resolves with the digests the comparison shows.
    CommandAnswer resolve_as_read(const std::string& id, const std::string& choice) {
        // The digests are read just before they are sent, so they match the files unless something
        // changes them in between. A missing side has an empty digest.
        json::Value detail = call("read_sync_conflict", {{"id", id}}).value();
        return resolve(id, detail.find("original_hash")->as_string(), detail.find("copy_hash")->as_string(), choice);
    }
    // Every item in the trash (the record files of long names left out), by content.
    std::multiset<std::string> trash_contents() const {
        // A multiset keeps equal texts apart, so a version trashed twice counts as two. A vault
        // without a trash folder gives an empty result instead of an exception.
        std::multiset<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dot() / "trash", ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_regular_file() && it->path().filename() != "path.txt") out.insert(read_file(it->path()));
        }
        return out;
    }
};

TEST_F(ConflictCommands, AVaultWithoutRegistryHasNoConflicts) {
    CommandAnswer listed = call("list_sync_conflicts", {});
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.body, "[]");
    EXPECT_EQ(call("read_sync_conflict", {{"id", std::string(32, 'a')}}).error, UNKNOWN_CONFLICT);
    EXPECT_EQ(resolve(std::string(32, 'a'), "", "", "both").error, UNKNOWN_CONFLICT);
    // None of the three commands may create the vault's private folder, not even a resolution that
    // is refused.
    EXPECT_FALSE(fs::exists(dot()));
}

TEST_F(ConflictCommands, ListsNewestFirstAndKeepsFileOrderForEqualTimes) {
    // Written by hand to control the times. The entry with 9 comes first; the two with 5 keep
    // their file order, the first entry before the third. The capital A in its id must come back
    // unchanged.
    write_file(dot() / "conflicts.json", R"([
  {"id": "0000000000000000000000000000000A", "original": "a.md", "copy": "a (conflict 1).md", "created_ms": 5},
  {"id": "0000000000000000000000000000000b", "original": "b.md", "copy": "b (conflict 1).md", "created_ms": 9},
  {"id": "0000000000000000000000000000000c", "original": "c.md", "copy": "c (external 2).md", "created_ms": 5}
])");
    CommandAnswer listed = call("list_sync_conflicts", {});
    ASSERT_TRUE(listed.ok) << listed.error;
    std::vector<std::string> ids;
    const json::Value list = listed.value();
    for (const json::Value& entry : list.as_array()) ids.push_back(entry.find("id")->as_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"0000000000000000000000000000000b", "0000000000000000000000000000000A",
                                             "0000000000000000000000000000000c"}));
}

// Each side is judged alone. An upper-case extension still counts as text, a PNG offers no text,
// and a copy that is not UTF-8 loses its own text while the original keeps "ok".
TEST_F(ConflictCommands, ReadOffersTextsOnlyForTextFormatsInUtf8) {
    struct Case {
        std::string original, copy, original_bytes, copy_bytes;
        bool delete_copy;
        json::Value original_text, copy_text;
    };
    const std::string png = "\x89PNG\r\n";
    const std::vector<Case> cases = {
        {"n.md", "n (conflict 1).md", "mine", "theirs", false, json::Value("mine"), json::Value("theirs")},
        {"b.SVG", "b (conflict 1).SVG", "<svg/>", "<svg></svg>", false, json::Value("<svg/>"),
         json::Value("<svg></svg>")},
        {"i.png", "i (conflict 1).png", png, png + "x", false, json::Value(), json::Value()},
        {"u.md", "u (conflict 1).md", "ok", "\xff\xfe", false, json::Value("ok"), json::Value()},
        {"d.canvas", "d (conflict 1).canvas", "{}", "{\"nodes\":[]}", true, json::Value("{}"), json::Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original);
        std::string id = make_pair(c.original, c.copy, c.original_bytes, c.copy_bytes);
        // Removed only after registration, so the entry remains with one side missing.
        if (c.delete_copy) fs::remove(vault() / c.copy);
        CommandAnswer read = call("read_sync_conflict", {{"id", id}});
        ASSERT_TRUE(read.ok) << read.error;
        json::Value detail = read.value();
        EXPECT_EQ(*detail.find("original_text"), c.original_text);
        EXPECT_EQ(*detail.find("copy_text"), c.copy_text);
        // Digests are expected even where the text is withheld, because a resolution has to send
        // them back. Only a missing file has an empty one.
        EXPECT_EQ(detail.find("original_hash")->as_string(), sha256_hex(c.original_bytes));
        EXPECT_EQ(detail.find("copy_hash")->as_string(), c.delete_copy ? "" : sha256_hex(c.copy_bytes));
    }
}

TEST_F(ConflictCommands, RefusedResolutionsChangeNothing) {
    const std::string id = make_pair(ORIGINAL, COPY, "mine", "theirs");
    const std::string mine = sha256_hex("mine");
    const std::string theirs = sha256_hex("theirs");
    const std::string before = registry();
    struct Case {
        std::string original_hash, copy_hash, choice, error;
    };
    // Each row has one thing wrong: a stale original, a stale copy, an empty digest for a copy
    // that still exists, and an unknown choice with correct digests. One pair serves all rows
    // because a refusal must leave it untouched.
    const std::vector<Case> cases = {
        {sha256_hex("older"), theirs, "copy", std::string(CONFLICT_VERSION_CHANGED)},
        {mine, sha256_hex("older"), "both", std::string(CONFLICT_VERSION_CHANGED)},
        {mine, "", "original", std::string(CONFLICT_VERSION_CHANGED)},
        {mine, theirs, "newest", std::string(UNKNOWN_CONFLICT_CHOICE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice + " " + c.error);
        EXPECT_EQ(resolve(id, c.original_hash, c.copy_hash, c.choice).error, c.error);
        EXPECT_EQ(read_file(vault() / ORIGINAL), "mine");
        EXPECT_EQ(read_file(vault() / COPY), "theirs");
        EXPECT_EQ(registry(), before);
        EXPECT_TRUE(trash_contents().empty());
    }
    // With a side missing only closing remains.
    fs::remove(vault() / COPY);
    // The empty digest now agrees with the missing copy, so the refusal concerns the missing file
    // and not a changed version.
    EXPECT_EQ(resolve(id, mine, "", "copy").error, CONFLICT_FILE_MISSING);
    EXPECT_EQ(registry(), before);
}

TEST_F(ConflictCommands, EachChoiceLeavesOneVersionInPlaceAndTheOtherInTheTrash) {
    struct Case {
        std::string choice, at_original;
        std::multiset<std::string> trashed;
    };
    // With "copy", "theirs" takes the original's place and "mine" goes to the trash; "original"
    // does the reverse. "both" closes the conflict without moving anything, so its trash stays
    // empty.
    for (const Case& c : std::vector<Case>{{"copy", "theirs", {"mine"}}, {"original", "mine", {"theirs"}},
                                           {"both", "mine", {}}}) {
        SCOPED_TRACE(c.choice);
        // Clears the registry and trash of the previous round, which would otherwise show up in
        // this round's expectations. `make_pair` then writes both files anew.
        fs::remove_all(dot());
        const std::string id = make_pair(ORIGINAL, COPY, "mine", "theirs");
        CommandAnswer answer = resolve_as_read(id, c.choice);
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.body, "null");
        EXPECT_EQ(read_file(vault() / ORIGINAL), c.at_original);
        // After "copy" the file is gone from this path too, since its text now sits at the
        // original's.
        EXPECT_EQ(fs::exists(vault() / COPY), c.choice == "both");
        EXPECT_EQ(trash_contents(), c.trashed);
        EXPECT_EQ(call("list_sync_conflicts", {}).body, "[]");
    }
}

TEST_F(ConflictCommands, ClosingWithTheOriginalGoneForgetsItsSyncRecord) {
    SyncManifest manifest;
    manifest.files[ORIGINAL] = SyncFileRecord{sha256_hex("mine"), "tag", false, std::nullopt};
    // A second record shows that closing removes just the one for the missing original and does
    // not empty the manifest.
    manifest.files["Other.md"] = SyncFileRecord{sha256_hex("other"), "tag2", false, std::nullopt};
    ASSERT_TRUE(save_sync_state(vault(), manifest).ok());
    const std::string id = make_pair(ORIGINAL, COPY, "mine", "theirs");
    fs::remove(vault() / ORIGINAL);

    // The empty digest states that the original is gone. "both" is accepted here although one side
    // is missing, because it moves no file.
    CommandAnswer answer = resolve(id, "", sha256_hex("theirs"), "both");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_FALSE(stored().files.contains(ORIGINAL));
    EXPECT_TRUE(stored().files.contains("Other.md"));
    EXPECT_EQ(read_file(vault() / COPY), "theirs");
    EXPECT_EQ(call("list_sync_conflicts", {}).body, "[]");
}

TEST_F(ConflictCommands, NestedConflictIsResolvedInsideOut) {
    const std::string outer = make_pair(ORIGINAL, COPY, "mine", "theirs");
    // The outer copy is also the inner original. Writing it again with the same "theirs" leaves
    // the outer pair's content unchanged.
    const std::string inner = make_pair(COPY, "Notes/Plan (conflict 1) (conflict 2).md", "theirs", "third");
    // Choosing the outer copy would take away the file that the inner conflict still names as its
    // original, so it is refused until the inner one is closed.
    EXPECT_EQ(resolve_as_read(outer, "copy").error, NESTED_CONFLICT_FIRST);
    EXPECT_EQ(read_file(vault() / ORIGINAL), "mine");

    // Keeping the inner original leaves "theirs" at the shared path, which the outer resolution
    // then puts in the original's place.
    ASSERT_TRUE(resolve_as_read(inner, "original").ok);
    CommandAnswer answer = resolve_as_read(outer, "copy");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(read_file(vault() / ORIGINAL), "theirs");
}

TEST_F(ConflictCommands, FailedRegistryWriteAfterCopyPutsBothFilesBack) {
    const std::string id = make_pair(ORIGINAL, COPY, "mine", "theirs");
    const std::string before = registry();
    set_conflict_registry_write_hook_for_tests([] { return Status(fail("disk full")); });
    // The bare message, with nothing added about rolling back, belongs to an undo that succeeded.
    EXPECT_EQ(resolve_as_read(id, "copy").error, "disk full");
    EXPECT_EQ(read_file(vault() / ORIGINAL), "mine");
    EXPECT_EQ(read_file(vault() / COPY), "theirs");
    EXPECT_EQ(registry(), before);

    // When the copy's place is taken before the undo, the undo fails too and both texts are given.
    set_conflict_registry_write_hook_for_tests([this] {
        // The hook runs once the copy has left its path, so a folder can take that name and block
        // the file's return.
        fs::create_directory(vault() / COPY);
        return Status(fail("disk full"));
    });
    // The same id works again because the first failure left the entry registered and both files
    // as they were.
    CommandAnswer answer = resolve_as_read(id, "copy");
    EXPECT_TRUE(answer.error.starts_with("disk full. Cannot roll back: ")) << answer.error;
    EXPECT_TRUE(answer.error.ends_with(". Check trash.")) << answer.error;
    // Neither version is lost: the copy's text sits at the original's path, the original's in the trash.
    EXPECT_EQ(read_file(vault() / ORIGINAL), "theirs");
    // The trash is counted over both attempts of this test, and a plain set would report 1 here.
    EXPECT_EQ(trash_contents().count("mine"), 2u);
}

TEST_F(ConflictCommands, FailedRegistryWriteAfterOriginalBringsTheCopyBack) {
    const std::string id = make_pair(ORIGINAL, COPY, "mine", "theirs");
    set_conflict_registry_write_hook_for_tests([] { return Status(fail("disk full")); });
    EXPECT_EQ(resolve_as_read(id, "original").error, "disk full");
    EXPECT_EQ(read_file(vault() / COPY), "theirs");
    // Here the undo takes the copy back out of the trash, so nothing may remain there.
    EXPECT_TRUE(trash_contents().empty());
}

TEST_F(ConflictCommands, ResolutionDuringASyncOfTheVaultIsRefusedAtOnce) {
    const std::string id = make_pair(ORIGINAL, COPY, "mine", "theirs");
    // The result stays in a variable while the commands below run, so the vault is still marked
    // busy when they try.
    auto busy = acquire_vault_busy(vault().string());
    ASSERT_TRUE(busy.ok());
    // The helper first reads the conflict and needs its digests, so the read has to succeed while
    // the vault is busy; the refusal comes from the resolution itself.
    EXPECT_EQ(resolve_as_read(id, "copy").error, VAULT_SYNC_BUSY);
    EXPECT_EQ(read_file(vault() / ORIGINAL), "mine");
    // Reading and listing take no busy entry.
    EXPECT_TRUE(call("list_sync_conflicts", {}).ok);
}

}  // namespace
}  // namespace lumaret::sync_testing
