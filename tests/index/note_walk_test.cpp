// The note walker: which files are notes, what is passed over, the native stamps and their rule,
// and the folders that cannot be read.

#include "vault/note_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "index_fixture.h"
#include "support/unprivileged.h"

namespace lumaret::vault {
namespace {

using index_testing::IndexFixture;
using index_testing::write_file;
namespace fs = std::filesystem;

// Runs the note walker over a vault of real files, links, a fifo and closed folders, and compares
// the listed paths, stamps and skipped paths with what is expected. Tests that need a vault use
// this fixture, whose walked_paths gives a sorted list to compare; the stamp rule, the name rule
// and the skipped list are tested as plain functions. The unreadable-folder test hands its walk to
// a child process and compares the one string that comes back.
class NoteWalk : public IndexFixture {
protected:
    // Sorted, so the expected lists do not depend on walk order. It also expects nothing to be
    // skipped, so it suits only vaults whose folders can all be read.
    std::vector<std::string> walked_paths(const WalkOptions& options = {}) {
        SkippedNotes skipped;
        auto notes = walk_vault_notes(vault(), skipped, options);
        EXPECT_TRUE(notes.ok());
        std::vector<std::string> out;
        // EXPECT_TRUE does not leave the function, so a failed walk has to return here before the
        // result is dereferenced.
        if (!notes.ok()) return out;
        for (const auto& n : *notes) {
            if (options.listing == WalkListing::OrdinaryOnly) {
                EXPECT_FALSE(n.stamp) << n.rel_path;
            }
            out.push_back(n.rel_path);
        }
        std::sort(out.begin(), out.end());
        EXPECT_EQ(skipped.count, 0u);
        return out;
    }
};

TEST_F(NoteWalk, ListsNotesOnlyAndPassesOverDotNamesLinksAndSpecialFiles) {
    // The first four names are notes. The next four fail by their ending, and the rest have a dot
    // name somewhere in the path.
    for (const char* name :
         {"Note.MD", "a.b.Md", "x/deep/inner.md", "colon:name.md", "note.markdown", "note.md.txt", "md",
          "note.md.", ".hidden.md", ".lumaret/trash/t.md", ".obsidian/x.md", "x/.dot/y.md", "x/deep/.z.md"}) {
        write_file(vault() / name, "text");
    }
    fs::create_directories(vault() / "folder.md");  // a folder with a note's name is a folder
    write_file(vault() / "folder.md" / "in.md", "text");
    write_file(root() / "outside" / "far.md", "text");
    // The links lead to a note in the vault, a folder outside and a file outside. Following one
    // would list a note under a second name or bring in far.md.
    fs::create_symlink(vault() / "Note.MD", vault() / "link.md");
    fs::create_directory_symlink(root() / "outside", vault() / "linked-folder");
    fs::create_symlink(root() / "outside" / "far.md", vault() / "x" / "far-link.md");
    // The name fits a note, so only the file type can rule this one out.
    ASSERT_EQ(::mkfifo((vault() / "fifo.md").c_str(), 0600), 0);

    // In byte order, as std::sort leaves it, so the capital N comes before the lower-case names.
    const std::vector<std::string> expected = {"Note.MD", "a.b.Md", "colon:name.md", "folder.md/in.md",
                                               "x/deep/inner.md"};
    EXPECT_EQ(walked_paths(), expected);
    EXPECT_EQ(walked_paths(WalkOptions{WalkListing::OrdinaryOnly, std::nullopt}), expected);
    // Setting the third option to 4 must not change the result of either listing.
    EXPECT_EQ(walked_paths(WalkOptions{WalkListing::Bulk, std::nullopt, 4}), expected);
    EXPECT_EQ(walked_paths(WalkOptions{WalkListing::OrdinaryOnly, std::nullopt, 4}), expected);
}

TEST_F(NoteWalk, EmptyVaultYieldsNothing) {
    EXPECT_TRUE(walked_paths().empty());
}

TEST_F(NoteWalk, StampCarriesTheFileIdentityAndChangesWithTheFile) {
    write_file(vault() / "n.md", "first");
    // The walk must start well after the write. The rule tested below refuses a change exactly 20
    // ms before the scan start and accepts one 30 ms before.
    index_testing::let_changes_settle();

    // Needs exactly one note in the vault, and returns a copy that outlives the list.
    auto walk_one = [&] {
        SkippedNotes skipped;
        auto notes = walk_vault_notes(vault(), skipped);
        EXPECT_TRUE(notes.ok());
        EXPECT_EQ(notes->size(), 1u);
        return notes->front();
    };
    const WalkedNote before = walk_one();
    struct stat st {};
    ASSERT_EQ(::stat((vault() / "n.md").c_str(), &st), 0);
    ASSERT_TRUE(before.stamp) << "a note changed well before the walk has a stamp";
    EXPECT_EQ(before.stamp->id, st.st_ino);
    EXPECT_EQ(before.stamp->size, 5u);
    EXPECT_EQ(before.stamp->changed,
              ticks_from_unix(st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec)));
    EXPECT_EQ(before.stamp->modified,
              ticks_from_unix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)));
    EXPECT_EQ(before.modified_ms,
              static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);

    // Both texts are 5 bytes long, so the size cannot tell them apart and another part of the
    // stamp has to differ.
    write_file(vault() / "n.md", "other");  // same size, new content
    index_testing::let_changes_settle();
    const WalkedNote after = walk_one();
    ASSERT_TRUE(after.stamp);
    EXPECT_NE(*after.stamp, *before.stamp);

    // A walk whose start lies before the change gives no stamp at all.
    SkippedNotes skipped;
    auto early = walk_vault_notes(vault(), skipped, WalkOptions{WalkListing::Bulk, uint64_t{0}});
    ASSERT_TRUE(early.ok());
    // The note is still listed; only its stamp is missing.
    EXPECT_FALSE(early->front().stamp);
}

TEST(NoteWalkRules, StampRuleNeedsAFractionalSettledChangeAndAnId) {
    // The half second matters, because a change time on a whole second is refused.
    const int64_t base = ticks_from_unix(1700000000, 500000000);  // half past a whole second
    const uint64_t base_ms = unix_ms_from_ticks(base);
    struct Case {
        const char* name;
        NativeStamp stamp;
        uint64_t scan_start_ms;
        bool trusted;
    };
    // The second value of a stamp is the file id and the third its change time. The whole-second
    // row starts 5000 ms after base_ms, so it fails for its missing fraction and not for being too
    // recent.
    const Case cases[] = {
        {"settled", {0, 7, base, base, 1}, base_ms + 30, true},
        {"changed 10 ms before", {0, 7, base, base, 1}, base_ms + 10, false},
        {"changed exactly 20 ms before", {0, 7, base, base, 1}, base_ms + 20, false},
        {"whole-second change time", {0, 7, ticks_from_unix(1700000000, 0), base, 1}, base_ms + 5000, false},
        {"file id 0", {0, 0, base, base, 1}, base_ms + 30, false},
        {"change before 1601", {0, 7, -5, base, 1}, base_ms + 30, false},
        {"scan start 0", {0, 7, base, base, 1}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_trustworthy_stamp(c.stamp, c.scan_start_ms), c.trusted) << c.name;
    }
    EXPECT_EQ(unix_ms_from_ticks(ticks_from_unix(-10, 0)), 0u) << "times before 1970 read as 0";
    // Cut, not rounded: 1 s and 999999999 ns give 1999 ms, not 2000.
    EXPECT_EQ(unix_ms_from_ticks(ticks_from_unix(1, 999999999)), 1999u);
}

TEST(NoteWalkRules, NoteNamesNeedTheTwoLetterExtension) {
    // Either letter may be in either case, and a single character before the dot is enough.
    for (const char* yes : {"a.md", "A.MD", "a.b.Md", "x.mD", ":.md"})
        EXPECT_TRUE(is_note_file_name(yes)) << yes;
    for (const char* no : {"md", "a.markdown", "a.md.txt", "a.md.", "a.mdx", "a.m"})
        EXPECT_FALSE(is_note_file_name(no)) << no;
}

TEST(NoteWalkRules, SkippedListKeepsTheFirstHundredPathsAndCountsAll) {
    SkippedNotes skipped;
    const fs::path root = "/v";
    // The root is recorded as "." and takes the first of the hundred places, so the last path kept
    // is n98 and not n99.
    record_skipped_note(skipped, root, root);
    for (int i = 0; i < 149; ++i)
        record_skipped_note(skipped, root, root / "a" / ("n" + std::to_string(i) + ".md"));
    EXPECT_EQ(skipped.count, 150u);
    ASSERT_EQ(skipped.files.size(), 100u);
    EXPECT_EQ(skipped.files[0], ".");
    EXPECT_EQ(skipped.files[1], "a/n0.md");
    EXPECT_EQ(skipped.files[99], "a/n98.md");
}

// Permission bits do not stop the superuser, so the unreadable-folder cases run in a child process
// that gives its privileges up first. The child reports "count|files|error".
std::string walk_as_unprivileged_user(const fs::path& vault) {
    // The notes are only counted, and each skipped path ends with a semicolon. On failure the
    // error message takes the place of the note count.
    return test_support::run_unprivileged([&] {
               SkippedNotes skipped;
               auto notes = walk_vault_notes(vault, skipped);
               std::string report = std::to_string(skipped.count) + "|";
               for (const auto& f : skipped.files) report += f + ";";
               return report + "|" +
                      (notes.ok() ? std::to_string(notes->size()) + " notes" : notes.message());
           })
        .report;
}

TEST_F(NoteWalk, UnreadableFolderIsSkippedAndAnUnreadableRootFails) {
    // The unprivileged child must be able to reach the vault.
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    write_file(vault() / "top.md", "t");
    write_file(vault() / "a" / "b" / "hidden.md", "h");
    write_file(vault() / "a" / "seen.md", "s");
    // The closed folder itself is recorded, not the note inside it, so the report has one skipped
    // path and the two notes top.md and a/seen.md.
    fs::permissions(vault() / "a" / "b", fs::perms::none);
    EXPECT_EQ(walk_as_unprivileged_user(vault()), "1|a/b;|2 notes");

    // A root that cannot be listed is an error and not a skipped path, so the count stays 0 and
    // the list is empty.
    fs::permissions(vault(), fs::perms::none);
    EXPECT_EQ(walk_as_unprivileged_user(vault()), "0||Cannot list vault: Permission denied (os error 13)");
}

}  // namespace
}  // namespace lumaret::vault
