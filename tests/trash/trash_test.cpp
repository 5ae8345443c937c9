// Deleting into the vault's trash, listing, restoring, purging and emptying it, through the
// command handlers, and what the synchronisation's bookkeeping hears of it.

#include "vault/trash.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/time.h"
#include "support/permissions.h"
#include "trash_fixture.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;
using test_support::PermissionsEnforced;
using trash_testing::picture;
using vault_testing::CommandAnswer;
using vault_testing::HookedVault;
using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::write_file;

// The tests act through `call`, which runs a command by name, and then check three things: the
// answer, the files on disk and the calls recorded in `hooks_`.
class Trash : public HookedVault {
protected:
    fs::path trash() const { return vault() / ".lumaret" / "trash"; }
    // Reads the folder directly instead of asking the list command, so a mistake in the listing
    // cannot hide what a deletion or restore left on disk.
    std::vector<std::string> trash_names() const { return names_in(trash()); }

    // The one item in the trash.
    std::string only_item() const {
        // A gtest ASSERT cannot be used in a function that returns a value, so a wrong count is
        // only recorded. The caller then goes on with an empty id, or with the first of several
        // names.
        auto names = trash_names();
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : names.front();
    }

    // A failed command or an answer that is no array is turned into an empty array, so callers can
    // loop over the result without checking it again.
    json::Value listing() {
        auto reply = call("list_trash_entries", {});
        EXPECT_TRUE(reply.ok) << reply.error;
        json::Value rows = reply.ok ? reply.value() : json::Value();
        return rows.is_array() ? rows : json::Value(json::Array{});
    }

    // Returns the path at which the item came back. It differs from the original path when that
    // one is taken, so tests compare it instead of assuming it.
    std::string restore(const std::string& id) {
        auto reply = call("restore_trash_entry", {{"trashId", id}});
        EXPECT_TRUE(reply.ok) << reply.error;
        json::Value v = reply.value();
        return v.is_string() ? v.as_string() : std::string();
    }
};

TEST_F(Trash, DeletionNamesTheItemByTimeAndEncodedPathAndReportsWhatLeft) {
    write_file(vault() / "notes/a.md", "A");
    // The command stamps the item with the clock, so its exact time is unknown. Reading the clock
    // on both sides of the call gives the bounds for the time in the name.
    uint64_t before = now_unix_ms();
    auto reply = call("delete_entry", {{"relPath", "notes/a.md"}});
    uint64_t after = now_unix_ms();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "null");

    std::string name = only_item();
    std::smatch m;
    // The slash is stored as %2F, so an item from a subfolder is still one flat name directly
    // inside the trash.
    ASSERT_TRUE(std::regex_match(name, m, std::regex("([0-9]+)__notes%2Fa\\.md")));
    // The match holds iterators into `name`, which must therefore stay alive and unchanged until
    // the time has been read from it.
    uint64_t time = std::stoull(m[1]);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(read_file(trash() / name), "A");
    EXPECT_FALSE(fs::exists(vault() / "notes/a.md"));
    // A recorded call lists files before the bar and folders after it, each joined by commas. A
    // single file leaves the right side empty, hence the space at the end.
    EXPECT_EQ(hooks_->calls(), std::vector<std::string>{"delete notes/a.md | "});

    // A folder moves whole, dot-named entries included, but only its visible entries are reported.
    write_file(vault() / "proj/x.md", "x");
    write_file(vault() / "proj/sub/y.md", "y");
    write_file(vault() / "proj/.hidden/z.md", "z");
    write_file(vault() / "proj/.dot.md", "d");
    // Drops the record of the first deletion, so that the next comparison sees only the folder's.
    hooks_->clear();
    ASSERT_TRUE(call("delete_entry", {{"relPath", "proj"}}).ok);
    // Neither .dot.md nor .hidden/z.md appears here, although both move along. "proj/sub/y.md"
    // comes before "proj/x.md" because the paths are in byte order.
    EXPECT_EQ(hooks_->calls(), std::vector<std::string>{"delete proj/sub/y.md,proj/x.md | proj,proj/sub"});
    std::string folder_item;
    // The trash still holds a.md from above, so `only_item` would fail here and the folder is
    // found by the end of its name.
    for (const auto& n : trash_names()) {
        if (n.ends_with("__proj")) folder_item = n;
    }
    ASSERT_FALSE(folder_item.empty());
    EXPECT_EQ(read_file(trash() / folder_item / ".hidden/z.md"), "z");
    EXPECT_EQ(read_file(trash() / folder_item / ".dot.md"), "d");
}

// Calls `move_to_trash` directly, because only there can the time be chosen. The command takes it
// from the clock, and a collision could not be forced.
TEST_F(Trash, ItemsOfTheSameMillisecondGetTheNextFreeTime) {
    write_file(vault() / "notes/a.md", "first");
    ASSERT_TRUE(move_to_trash(vault(), "notes/a.md", 1000).ok());
    write_file(vault() / "notes/a.md", "second");
    ASSERT_TRUE(move_to_trash(vault(), "notes/a.md", 1000).ok());
    // The second move asks for 1000 as well, finds that name taken and uses 1001. Both versions of
    // the file are kept.
    EXPECT_EQ(trash_names(), (std::vector<std::string>{"1000__notes%2Fa.md", "1001__notes%2Fa.md"}));
    EXPECT_EQ(read_file(trash() / "1001__notes%2Fa.md"), "second");

    // No time is left after the largest one.
    constexpr uint64_t LAST = std::numeric_limits<uint64_t>::max();
    write_file(vault() / "b.md", "b");
    // An item already holds the largest 64-bit time, 18446744073709551615. Counting one further
    // would wrap round to 0 and make the newest item look like the oldest, so an error is expected
    // instead.
    write_file(trash() / (std::to_string(LAST) + "__b.md"), "older");
    auto moved = move_to_trash(vault(), "b.md", LAST);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.message(), INVALID_TRASH_TIMESTAMP);
    // The refused file must still be at its old place with its old content.
    EXPECT_EQ(read_file(vault() / "b.md"), "b");
}

// Each byte outside the plain set becomes a percent sign and two hex digits: "Ü" is the two bytes
// C3 9C in UTF-8 and gives %C3%9C, and a space gives %20. The second file shows that letters, "-",
// "_", "." and "~" stay as they are.
TEST_F(Trash, PathsAreEncodedByteByByte) {
    write_file(vault() / "Ünï/ä b.md", "u");
    write_file(vault() / "a-b_c.d~e", "plain");
    ASSERT_TRUE(call("delete_entry", {{"relPath", "Ünï/ä b.md"}}).ok);
    ASSERT_TRUE(call("delete_entry", {{"relPath", "a-b_c.d~e"}}).ok);
    std::vector<std::string> suffixes;
    // The time before the separator is made of digits only, so the first "__" is the separator
    // even if the path has underscores of its own. Adding 2 skips it.
    for (const auto& name : trash_names()) suffixes.push_back(name.substr(name.find("__") + 2));
    // With the times cut off, the order of deletion no longer matters. Sorting by the rest puts
    // "%" before "a".
    std::sort(suffixes.begin(), suffixes.end());
    EXPECT_EQ(suffixes, (std::vector<std::string>{"%C3%9Cn%C3%AF%2F%C3%A4%20b.md", "a-b_c.d~e"}));
}

// The short form holds encoded paths up to 230 bytes; longer ones, names at Linux's 255-byte limit
// among them, go into a "{time}.lmt" folder. Either way the item lists and restores by its path.
TEST_F(Trash, ItemFormFollowsTheEncodedLengthUpToTheNameLimit) {
    struct Case {
        std::string rel;
        bool long_form;
    };
    // Each "д" takes two bytes on disk but six once encoded. The name just fits a Linux folder,
    // while its encoded form has 756 + 3 bytes and could not be a file name.
    const std::string cyrillic_255 = [] {
        std::string s;
        for (int i = 0; i < 126; ++i) s += "д";
        return s + ".md";  // 252 + 3 bytes
    }();
    const std::vector<Case> cases = {
        {"d/" + std::string(223, 'n') + ".md", false},  // "d%2F" + 226 bytes: 230 encoded
        {"d/" + std::string(224, 'n') + ".md", true},   // 231 encoded
        {std::string(252, 'x') + ".md", true},          // a name of 255 bytes
        {"d/" + cyrillic_255, true},
    };
    // Every round restores what it deleted, so the trash is empty again when the next case calls
    // `only_item`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        write_file(vault() / c.rel, "body");
        auto reply = call("delete_entry", {{"relPath", c.rel}});
        ASSERT_TRUE(reply.ok) << reply.error;
        std::string name = only_item();
        if (c.long_form) {
            ASSERT_TRUE(std::regex_match(name, std::regex("[0-9]+\\.lmt"))) << name;
            // The moved file is always called "item" in the long form, whatever its own name was.
            // The path is kept beside it as plain text, without encoding, so its length no longer
            // counts against the name limit.
            EXPECT_EQ(names_in(trash() / name), (std::vector<std::string>{"item", "path.txt"}));
            EXPECT_EQ(read_file(trash() / name / "path.txt"), c.rel);
            EXPECT_EQ(read_file(trash() / name / "item"), "body");
        } else {
            // A time has at most 20 digits, so with the two underscores and 230 encoded bytes the
            // name reaches at most 252 bytes.
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(name.ends_with("__d%2F" + std::string(223, 'n') + ".md")) << name;
        }
        json::Value rows = listing();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.as_array()[0].find("original_path")->as_string(), c.rel);
        EXPECT_FALSE(rows.as_array()[0].find("unreadable")->as_bool());

        // The deletion freed the original path, so the item returns there without a number.
        EXPECT_EQ(restore(name), c.rel);
        EXPECT_EQ(read_file(vault() / c.rel), "body");
        // A long-form folder disappears with its item.
        EXPECT_TRUE(trash_names().empty());
    }
}

TEST_F(Trash, DeletionAcceptsOnlyPlainPaths) {
    struct Case {
        const char* rel;
        std::string_view error;
    };
    // The last case fails with a different text from the others. A single letter before the colon
    // is refused, while "ab:c.md" further down is accepted.
    const Case refused[] = {
        {"", INVALID_TRASH_DESTINATION},
        {".config/x.md", INVALID_TRASH_DESTINATION},
        {"a/.hidden.md", INVALID_TRASH_DESTINATION},
        {".lumaret/trash", INVALID_TRASH_DESTINATION},
        {"../x.md", INVALID_TRASH_DESTINATION},
        {"/abs.md", INVALID_TRASH_DESTINATION},
        {"a//b.md", INVALID_TRASH_DESTINATION},
        {"notes/C:x.md", "Path escapes vault root"},
    };
    // These two files really exist. Deleting a missing path succeeds quietly, so without them an
    // accepted hidden path could not be told from a harmless one by its effect on disk.
    write_file(vault() / ".config/x.md", "c");
    write_file(vault() / "a/.hidden.md", "h");
    for (const Case& c : refused) {
        SCOPED_TRACE(c.rel);
        auto reply = call("delete_entry", {{"relPath", c.rel}});
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    // A refusal must come before any folder is made, so not even the trash's parent may exist now.
    EXPECT_FALSE(fs::exists(vault() / ".lumaret"));
    EXPECT_TRUE(hooks_->calls().empty());

    // Names that only Windows forbids can be deleted and restored on Linux.
    for (const char* rel : {"a /b.md", "a./b.md", "ab:c.md", "ends."}) {
        SCOPED_TRACE(rel);
        write_file(vault() / rel, rel);
        ASSERT_TRUE(call("delete_entry", {{"relPath", rel}}).ok);
        EXPECT_FALSE(fs::exists(vault() / rel));
        // Restoring at once empties the trash for the next name and shows that the odd name
        // survives encoding and decoding.
        EXPECT_EQ(restore(only_item()), rel);
        EXPECT_EQ(read_file(vault() / rel), rel);
    }

    // Backslashes separate segments; a missing path is deleted without anything happening.
    write_file(vault() / "notes/a.md", "A");
    // The argument holds one backslash. The item's name has %2F in that place, as if a slash had
    // been given.
    ASSERT_TRUE(call("delete_entry", {{"relPath", "notes\\a.md"}}).ok);
    EXPECT_TRUE(only_item().ends_with("__notes%2Fa.md"));
    // The picture covers the whole vault with the trash in it, so it would also show an empty item
    // or a folder made for the missing path.
    auto before = picture(vault());
    auto missing = call("delete_entry", {{"relPath", "not/there.md"}});
    EXPECT_TRUE(missing.ok) << missing.error;
    EXPECT_EQ(picture(vault()), before);
}

TEST_F(Trash, NothingIsMovedThroughALink) {
    fs::path outside = root() / "outside";
    write_file(outside / "x.md", "outside");
    fs::create_directory_symlink(outside, vault() / "linked");
    fs::create_symlink(outside / "x.md", vault() / "l.md");

    // The message names the link, not the file asked for, because the path is refused at the first
    // linked part.
    auto through_folder = call("delete_entry", {{"relPath", "linked/x.md"}});
    EXPECT_EQ(through_folder.error, "Refusing linked path: " + (vault() / "linked").string());
    // A link is refused as the last part of the path too; it is neither followed nor moved itself.
    auto the_link = call("delete_entry", {{"relPath", "l.md"}});
    EXPECT_EQ(the_link.error, "Refusing linked path: " + (vault() / "l.md").string());
    EXPECT_EQ(read_file(outside / "x.md"), "outside");
    EXPECT_TRUE(fs::is_symlink(vault() / "l.md"));

    // The trash folder itself is never reached through a link either.
    fs::create_directory_symlink(outside, vault() / ".lumaret");
    // The link could be created only because the two refusals above made no .lumaret folder:
    // `create_directory_symlink` throws if the name is taken.
    auto listed = call("list_trash_entries", {});
    EXPECT_EQ(listed.error, "Refusing linked path: " + (vault() / ".lumaret").string());
}

TEST_F(Trash, ListingReadsEveryNameForm) {
    fs::create_directories(trash());
    // A name without a time is taken whole as the path and gets the time 0.
    write_file(trash() / "abc", "");
    // A single underscore also separates time and path: this is "a.md" deleted at 123.
    write_file(trash() / "123_a.md", "");
    // Decoding %FF gives a byte that is no UTF-8, so the text is kept undecoded as the path and
    // the item stays readable.
    write_file(trash() / "1__%FF.md", "");
    // The time can be read, but the path has a hidden part and could not be restored to. The row
    // is marked unreadable, keeps the time 5 and shows the id as its path.
    write_file(trash() / "5__.hidden.md", "");
    // This decodes to "a//b.md", whose empty middle part makes it no valid destination.
    write_file(trash() / "7__a%2F%2Fb.md", "");
    // Here the item is itself a folder, so the row must say is_dir. Its name "x" is the last part
    // of the path in path.txt, and its time comes from the folder's name.
    fs::create_directories(trash() / "42.lmt/item");
    write_file(trash() / "42.lmt/path.txt", "deep/x");
    fs::create_directories(trash() / "43.lmt");  // no item: not listed
    write_file(trash() / "43.lmt/path.txt", "half/made.md");
    write_file(trash() / "44.lmt/item", "i");
    fs::create_directories(trash() / "44.lmt/path.txt");  // a folder: metadata not trusted
    write_file(trash() / "45.lmt/item", "i");
    // One byte over the limit is enough for the path file to be refused, and the row falls back to
    // the id.
    write_file(trash() / "45.lmt/path.txt", std::string(TRASH_PATH_FILE_MAX_BYTES + 1, 'p'));
    write_file(trash() / "46.lmt/item", "i");
    // The hex escape ends before the dot, since a dot is no hex digit, so the string holds exactly
    // one bad byte.
    write_file(trash() / "46.lmt/path.txt", "bad\xff.md");  // not UTF-8
    write_file(trash() / "47.lmt", "");                     // a file, so not the long form
    write_file(trash() / "\xff", "");                       // a name that is no text is skipped

    // Keyed by id, because the order is not the subject here; the next test checks it.
    std::map<std::string, std::string> rows;
    json::Value listed = listing();
    for (const auto& row : listed.as_array()) rows[row.find("id")->as_string()] = json::write(row);
    // Builds a row through the same JSON writer as the command, so the two texts can be compared
    // directly.
    auto row = [](const std::string& id, bool unreadable, const std::string& path, const std::string& name,
                  uint64_t ms, bool dir) {
        return json::write(TrashEntry{id, unreadable, path, name, ms, dir});
    };
    std::map<std::string, std::string> expected = {
        {"abc", row("abc", false, "abc", "abc", 0, false)},
        {"123_a.md", row("123_a.md", false, "a.md", "a.md", 123, false)},
        {"1__%FF.md", row("1__%FF.md", false, "%FF.md", "%FF.md", 1, false)},
        {"5__.hidden.md", row("5__.hidden.md", true, "5__.hidden.md", "5__.hidden.md", 5, false)},
        {"7__a%2F%2Fb.md", row("7__a%2F%2Fb.md", true, "7__a%2F%2Fb.md", "7__a%2F%2Fb.md", 7, false)},
        {"42.lmt", row("42.lmt", false, "deep/x", "x", 42, true)},
        {"44.lmt", row("44.lmt", true, "44.lmt", "44.lmt", 44, false)},
        {"45.lmt", row("45.lmt", true, "45.lmt", "45.lmt", 45, false)},
        {"46.lmt", row("46.lmt", true, "46.lmt", "46.lmt", 46, false)},
        {"47.lmt", row("47.lmt", false, "47.lmt", "47.lmt", 0, false)},
    };
    // Comparing whole maps also proves what is absent: 43.lmt, which has no item, and the name
    // made of one bad byte.
    EXPECT_EQ(rows, expected);
    // The expected rows above come from the same writer as the answer, so a renamed key would
    // change both alike. This literal text fixes the key names and their order.
    EXPECT_EQ(
        rows["abc"],
        R"({"id":"abc","unreadable":false,"original_path":"abc","name":"abc","deleted_ms":0,"is_dir":false})");

    // What cannot be read cannot be restored.
    auto unreadable = call("restore_trash_entry", {{"trashId", "5__.hidden.md"}});
    EXPECT_EQ(unreadable.error, INVALID_TRASH_DESTINATION);
    // An item folder left half made is treated as no item at all, in keeping with the listing that
    // leaves it out.
    auto half = call("restore_trash_entry", {{"trashId", "43.lmt"}});
    EXPECT_EQ(half.error, TRASH_ENTRY_NOT_FOUND);
    // Here the item exists but its path cannot be read, so the error speaks of the metadata and
    // not of a missing entry.
    auto metadata = call("restore_trash_entry", {{"trashId", "44.lmt"}});
    EXPECT_EQ(metadata.error, INVALID_TRASH_METADATA);
}

// The order in which a folder yields its names is up to the file system, so the expected order of
// the two items with equal time cannot be written down. The test reads the folder first and
// expects the listing to keep that order.
TEST_F(Trash, ListingIsNewestFirstWithTiesInListingOrder) {
    fs::create_directories(trash());
    for (const char* name : {"5_a", "9_b", "9_c", "1_d"}) write_file(trash() / name, "");
    std::vector<std::string> nines;
    DIR* dir = ::opendir(trash().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name.starts_with("9_")) nines.push_back(name);
    }
    ::closedir(dir);

    std::vector<std::string> ids;
    json::Value listed = listing();
    for (const auto& row : listed.as_array()) ids.push_back(row.find("id")->as_string());
    // The times are compared as numbers, largest first: 9, 9, 5, 1.
    EXPECT_EQ(ids, (std::vector<std::string>{nines[0], nines[1], "5_a", "1_d"}));
}

TEST_F(Trash, AVaultWithoutTrashListsNothingAndAMissingVaultIsNamed) {
    EXPECT_EQ(call("list_trash_entries", {}).body, "[]");
    // Listing only reads; it must not create the folders it fails to find.
    EXPECT_FALSE(fs::exists(vault() / ".lumaret"));

    std::string missing = (root() / "gone").string();
    // The commands differ when the vault is missing: listing and emptying report the folder,
    // restoring reports the entry, and purging succeeds because there is nothing left to remove.
    EXPECT_EQ(call("list_trash_entries", {{"vaultPath", missing}}).error, VAULT_DIRECTORY_UNAVAILABLE);
    EXPECT_EQ(call("empty_trash", {{"vaultPath", missing}}).error, VAULT_DIRECTORY_UNAVAILABLE);
    EXPECT_EQ(call("restore_trash_entry", {{"vaultPath", missing}, {"trashId", "1__a.md"}}).error,
              TRASH_ENTRY_NOT_FOUND);
    auto purge = call("purge_trash_entry", {{"vaultPath", missing}, {"trashId", "1__a.md"}});
    EXPECT_TRUE(purge.ok) << purge.error;
    // None of the four calls may create the missing vault on its way to an answer.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Trash, RestoreNeverReplacesAndNumbersTheCopy) {
    struct Case {
        std::string rel;
        bool folder;
        std::vector<std::string> restored;  // names of successive restores while the original exists
    };
    // For a file the number goes before the extension. A folder's dot starts no extension, so
    // "old.ideas" becomes "old.ideas (2)", and a file without an extension gets the number at the
    // end.
    const std::vector<Case> cases = {
        {"notes/a.md", false, {"notes/a (2).md", "notes/a (3).md"}},
        {"notes/old.ideas", true, {"notes/old.ideas (2)"}},
        {"README", false, {"README (2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        // The copies of earlier rounds stay in place. The second round of notes/a.md therefore
        // finds both the original name and number 2 taken, and gets 3.
        for (const std::string& expected : c.restored) {
            fs::path file = c.folder ? vault() / c.rel / "inside.md" : vault() / c.rel;
            // The content carries the expected name, so the later check shows that this very
            // deletion came back and not an earlier one.
            write_file(file, "deleted " + expected);
            ASSERT_TRUE(call("delete_entry", {{"relPath", c.rel}}).ok);
            // Puts something new at the original path, which forces the restore to look for
            // another name.
            write_file(file, "current");
            hooks_->clear();
            EXPECT_EQ(restore(only_item()), expected);
            EXPECT_EQ(read_file(file), "current");
            fs::path copy = c.folder ? vault() / expected / "inside.md" : vault() / expected;
            EXPECT_EQ(read_file(copy), "deleted " + expected);
            // The report must use the new name throughout, for a folder also in the paths below
            // it.
            std::string created =
                c.folder ? "create " + expected + "/inside.md | " + expected : "create " + expected + " | ";
            EXPECT_EQ(hooks_->calls(), std::vector<std::string>{created});
        }
    }
}

// The copy's name is cut at a character boundary so that it fits 255 UTF-16 units and Linux's 255
// bytes.
TEST_F(Trash, RestoredCopyNamesFitTheNameLimits) {
    std::string cyrillic;
    for (int i = 0; i < 126; ++i) cyrillic += "д";
    std::string cyrillic_cut;
    for (int i = 0; i < 124; ++i) cyrillic_cut += "д";
    struct Case {
        std::string name;
        std::string expected;  // empty: no name fits
    };
    // " (2).md" takes 7 bytes and leaves 248 for the stem, which is 248 "s" or 124 two-byte
    // letters. After 247 "s" the four-byte emoji no longer fits and is dropped whole. In the last
    // case the extension has 251 bytes and " (2)" takes the other 4, so nothing is left for the
    // stem.
    const std::vector<Case> cases = {
        {std::string(252, 's') + ".md", std::string(248, 's') + " (2).md"},
        {std::string(247, 's') + "😀.md", std::string(247, 's') + " (2).md"},
        {cyrillic + ".md", cyrillic_cut + " (2).md"},
        {"a." + std::string(250, 'e'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without items, as `only_item` needs.
        fs::remove_all(trash());
        write_file(vault() / c.name, "old");
        ASSERT_TRUE(call("delete_entry", {{"relPath", c.name}}).ok);
        write_file(vault() / c.name, "new");
        if (c.expected.empty()) {
            auto reply = call("restore_trash_entry", {{"trashId", only_item()}});
            EXPECT_EQ(reply.error, CANNOT_FIT_COPY_SUFFIX);
            // A restore that finds no name must leave the item in the trash, or its content would
            // be lost.
            EXPECT_EQ(trash_names().size(), 1u);
        } else {
            EXPECT_EQ(restore(only_item()), c.expected);
            EXPECT_EQ(read_file(vault() / c.expected), "old");
        }
        fs::remove(vault() / c.name);
        if (!c.expected.empty()) fs::remove(vault() / c.expected);
    }
}

TEST_F(Trash, RestoreGivesUpWhenEveryNumberIsTaken) {
    write_file(vault() / "a.md", "old");
    ASSERT_TRUE(call("delete_entry", {{"relPath", "a.md"}}).ok);
    write_file(vault() / "a.md", "");
    // With the original this takes every name up to number 10000. Opening and dropping the stream
    // is enough to create each empty file.
    for (int n = 2; n <= 10000; ++n) {
        std::ofstream(vault() / ("a (" + std::to_string(n) + ").md"));
    }
    auto reply = call("restore_trash_entry", {{"trashId", only_item()}});
    EXPECT_EQ(reply.error, NO_AVAILABLE_RESTORE_NAME);
    EXPECT_EQ(trash_names().size(), 1u);
}

TEST_F(Trash, RestoreRecreatesAFolderDeletedMeanwhile) {
    write_file(vault() / "notes/deep/a.md", "A");
    ASSERT_TRUE(call("delete_entry", {{"relPath", "notes/deep/a.md"}}).ok);
    // Removes the parent folders behind the command's back, so the restore has to make two levels
    // again.
    fs::remove_all(vault() / "notes");
    hooks_->clear();
    EXPECT_EQ(restore(only_item()), "notes/deep/a.md");
    EXPECT_EQ(read_file(vault() / "notes/deep/a.md"), "A");
    // Only the file is reported. The folders made again for it do not appear on the right side of
    // the bar.
    EXPECT_EQ(hooks_->calls(), std::vector<std::string>{"create notes/deep/a.md | "});
}

TEST_F(Trash, RestoreChecksTheIdAndTheItem) {
    EXPECT_EQ(call("restore_trash_entry", {{"trashId", "a/b"}}).error, INVALID_TRASH_ID);
    EXPECT_EQ(call("purge_trash_entry", {{"trashId", "a/b"}}).error, INVALID_TRASH_ID);
    // An empty id or "." would mean the trash folder itself and ".." its parent, so purging them
    // would remove far more than one item. An id must be a single plain name.
    for (const char* id : {"", ".", "..", "a\\b"}) {
        EXPECT_EQ(call("purge_trash_entry", {{"trashId", id}}).error, INVALID_TRASH_ID) << id;
    }
    EXPECT_EQ(call("restore_trash_entry", {{"trashId", "1__nothing.md"}}).error, TRASH_ENTRY_NOT_FOUND);
    // A missing argument fails before anything runs.
    EXPECT_EQ(call("restore_trash_entry", {}).error,
              "invalid args `trashId` for command `restore_trash_entry`: command restore_trash_entry missing "
              "required key trashId");
}

// Once the item is back in the vault the synchronisation must hear of it, even when listing what
// came back fails: otherwise it would still hold those paths as deleted and delete them again.
TEST_F(Trash, ARestoreIsReportedEvenWhenItsListingFails) {
    write_file(vault() / "proj/x.md", "x");
    write_file(vault() / "proj/sub/y.md", "y");
    ASSERT_TRUE(call("delete_entry", {{"relPath", "proj"}}).ok);
    std::string id = only_item();
    // Takes all access from the inner folder while it lies in the trash. Moving its parent does
    // not need to open it, so the restore itself works and only the listing afterwards fails.
    ASSERT_EQ(::chmod((trash() / id / "sub").c_str(), 0), 0);
    hooks_->clear();
    {
        PermissionsEnforced enforced;
        // Root ignores permission bits, and then the listing would succeed and the test would
        // prove nothing, so it is skipped.
        if (!enforced.active()) GTEST_SKIP() << "file permissions cannot be made to count here";
        auto reply = call_here("restore_trash_entry", commands::cmd_restore_trash_entry, {{"trashId", id}});
        EXPECT_FALSE(reply.ok);
        // The path in the message lies in the vault and not in the trash, which shows that the
        // move was already done when the error arose.
        EXPECT_EQ(reply.error, (vault() / "proj/sub").string() + ": Permission denied (os error 13)");
    }
    ::chmod((vault() / "proj/sub").c_str(), 0700);
    EXPECT_EQ(read_file(vault() / "proj/sub/y.md"), "y");
    // The folder that could not be opened is still reported by name; only y.md inside it is
    // missing from the list.
    EXPECT_EQ(hooks_->calls(), std::vector<std::string>{"create proj/x.md | proj,proj/sub"});
    EXPECT_TRUE(trash_names().empty());
}

TEST_F(Trash, AFailedMoveLeavesNothingInTheTrash) {
    // "locked%2F" has 9 bytes, so the encoded path has 9 + 240 + 3 = 252 and exceeds the 230 of
    // the short form.
    std::string rel = "locked/" + std::string(240, 'l') + ".md";  // long form: a folder is made first
    write_file(vault() / rel, "kept");
    // Mode 0500 still allows reading and entering the folder, but moving a file out of it needs
    // write permission, so the move itself is what fails.
    ASSERT_EQ(::chmod((vault() / "locked").c_str(), 0500), 0);
    CommandAnswer reply;
    {
        PermissionsEnforced enforced;
        if (!enforced.active()) GTEST_SKIP() << "file permissions cannot be made to count here";
        reply = call_here("delete_entry", commands::cmd_delete_entry, {{"relPath", rel}});
    }
    ::chmod((vault() / "locked").c_str(), 0700);
    EXPECT_EQ(reply.error, "Failed to move " + rel + " to trash: Permission denied (os error 13)");
    EXPECT_EQ(read_file(vault() / rel), "kept");
    // The folder prepared for the long form has to be removed again when the move fails, or an
    // item without content would remain.
    EXPECT_TRUE(trash_names().empty());
    EXPECT_TRUE(hooks_->calls().empty());
}

TEST_F(Trash, PurgeAndEmptyRemoveOnlyTheTrash) {
    write_file(vault() / "a.md", "a");
    write_file(vault() / "dir/b.md", "b");
    // With "c%2F" the encoded path has 244 bytes, so the three items cover a plain file, a folder
    // and the long form.
    write_file(vault() / ("c/" + std::string(240, 'c')), "c");
    for (const char* rel : {"a.md", "dir"}) ASSERT_TRUE(call("delete_entry", {{"relPath", rel}}).ok);
    ASSERT_TRUE(call("delete_entry", {{"relPath", "c/" + std::string(240, 'c')}}).ok);
    hooks_->clear();

    // Works on a copy of the names, since each purge changes the folder.
    std::vector<std::string> ids = trash_names();
    ASSERT_EQ(ids.size(), 3u);
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        auto reply = call("purge_trash_entry", {{"trashId", id}});
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.body, "null");
        // Purging what is already gone succeeds.
        EXPECT_TRUE(call("purge_trash_entry", {{"trashId", id}}).ok);
    }
    EXPECT_TRUE(trash_names().empty());

    write_file(vault() / "e.md", "e");
    ASSERT_TRUE(call("delete_entry", {{"relPath", "e.md"}}).ok);
    // Together with the next lines this puts kinds of entries into the trash that no deletion
    // above made: an unreadable name, a long-form folder and a link.
    write_file(trash() / "5__.hidden.md", "unreadable");
    write_file(trash() / "9.lmt/item/x.md", "long");
    // The link must be removed as a link. Following it would delete keep.md, which lies in the
    // vault and outside the trash.
    fs::create_directory_symlink(vault() / "dir-outside", trash() / "link");
    write_file(vault() / "dir-outside/keep.md", "keep");
    hooks_->clear();
    auto emptied = call("empty_trash", {});
    ASSERT_TRUE(emptied.ok) << emptied.error;
    // Emptying removes the content but keeps the trash folder itself.
    EXPECT_TRUE(fs::is_directory(trash()));
    EXPECT_TRUE(trash_names().empty());
    EXPECT_EQ(read_file(vault() / "dir-outside/keep.md"), "keep");
    // The synchronisation heard of the file when it left the vault, so emptying the trash is no
    // news to it.
    EXPECT_TRUE(hooks_->calls().empty());
}

}  // namespace
}  // namespace lumaret::vault
