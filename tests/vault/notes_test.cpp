// Reading, writing and creating notes and folders through the command dispatch, and what the
// synchronisation's bookkeeping hears of it.

#include "vault/notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.h"
#include "vault/history.h"
#include "vault/paths.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using vault_testing::CommandAnswer;
using vault_testing::HookedVault;
using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::write_file;

// Several tests compare the recorded calls as a whole list, so a surplus, missing or misordered
// notification fails them just as a wrong one does.
class Notes : public HookedVault {
protected:
    // A function that returns a value cannot use ASSERT, so a refused reply is recorded as a
    // failure together with its error text and the test still goes on to value().
    json::Value parsed(const CommandAnswer& reply) {
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.value();
    }
    std::vector<std::string> bookkeeping() { return hooks_->calls(); }
};

TEST_F(Notes, WriteCreatesMissingFoldersAndAnswersTheModificationTime) {
    CommandAnswer written = call("write_note", {{"relPath", "notes\\daily\\a.md"}, {"content", "hello"}});
    ASSERT_TRUE(written.ok) << written.error;
    auto note = vault() / "notes/daily/a.md";
    EXPECT_EQ(read_file(note), "hello");
    // The answer to a write is the bare number of milliseconds, and it must equal what the file on
    // disk reports. The next check is needed because two zeros would also be equal.
    EXPECT_EQ(parsed(written).as_uint(), file_modified_ms(note));
    EXPECT_GT(file_modified_ms(note), 0u);
    // A new note has no earlier text, so no history.
    EXPECT_FALSE(std::filesystem::exists(note_history_dir(vault(), "notes\\daily\\a.md")));
    // The request used backslashes, but the synchronisation is told the path with forward slashes.
    EXPECT_EQ(bookkeeping(), std::vector<std::string>{"write notes/daily/a.md"});
}

TEST_F(Notes, WriteKeepsBytesUnchangedAndRewritesEqualTextWithoutHistory) {
    write_file(vault() / "a.md", "same\r\ntext");
    // Saving equal text succeeds but keeps no version. The "\r\n" in the text would show up any
    // conversion of line ends.
    ASSERT_TRUE(call("write_note", {{"relPath", "a.md"}, {"content", "same\r\ntext"}}).ok);
    EXPECT_EQ(read_file(vault() / "a.md"), "same\r\ntext");
    EXPECT_FALSE(std::filesystem::exists(note_history_dir(vault(), "a.md")));

    // The version kept is the text being replaced, not the new one. The count of exactly one also
    // confirms that the equal save before it left nothing behind.
    ASSERT_TRUE(call("write_note", {{"relPath", "a.md"}, {"content", "changed"}}).ok);
    auto versions = names_in(note_history_dir(vault(), "a.md"));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(read_file(note_history_dir(vault(), "a.md") / versions[0]), "same\r\ntext");
}

TEST_F(Notes, AFailingHistoryNeverStopsTheSave) {
    write_file(vault() / "a.md", "old");
    // With a plain file at this name, no folder can be made below it, so the old text cannot be
    // kept. The save must go through all the same.
    write_file(vault() / ".lumaret", "a file where the history folder would go");
    ASSERT_TRUE(call("write_note", {{"relPath", "a.md"}, {"content", "new"}}).ok);
    EXPECT_EQ(read_file(vault() / "a.md"), "new");
}

TEST_F(Notes, CreateNamesTheFileAndChoosesItsText) {
    struct Case {
        const char* rel;
        // Without a value the command chooses the text itself; an empty string is a choice of the
        // caller and is kept.
        std::optional<std::string> content;
        const char* path;
        std::string text;
    };
    // An .md or .canvas ending in any letter case is kept as typed, and any other name gets ".md"
    // added, so "board.txt" becomes "board.txt.md". Only a canvas without given content starts
    // with EMPTY_CANVAS: "Board.Canvas" gets it, while "given.canvas" with an empty string stays
    // empty.
    const Case cases[] = {
        {"Projects/Plan", std::nullopt, "Projects/Plan.md", ""},
        {"Ideas.MD", std::nullopt, "Ideas.MD", ""},
        {"board.txt", std::nullopt, "board.txt.md", ""},
        {"Board.Canvas", std::nullopt, "Board.Canvas", std::string(EMPTY_CANVAS)},
        {"given.canvas", std::string(""), "given.canvas", ""},
        {"dir\\with text", std::string("# Title"), "dir/with text.md", "# Title"},
    };
    for (const Case& c : cases) {
        json::Value content = c.content ? json::Value(*c.content) : json::Value(nullptr);
        json::Value note = parsed(call("create_note", {{"relPath", c.rel}, {"content", content}}));
        EXPECT_EQ(note.find("path")->as_string(), c.path) << c.rel;
        EXPECT_EQ(note.find("content")->as_string(), c.text) << c.rel;
        EXPECT_EQ(note.find("modified_ms")->as_uint(), file_modified_ms(vault() / c.path)) << c.rel;
        EXPECT_EQ(read_file(vault() / c.path), c.text) << c.rel;
    }
    // The checks above compare with the constant itself and would follow any change to it, so its
    // length is fixed separately.
    EXPECT_EQ(EMPTY_CANVAS.size(), 33u);
    // An absent content is the same as null.
    json::Value absent = parsed(call("create_note", {{"relPath", "absent.canvas"}}));
    EXPECT_EQ(absent.find("content")->as_string(), EMPTY_CANVAS);
    // Files stand before the bar and folders after it. The folder "Projects" was created on the
    // way, yet it is not listed.
    EXPECT_EQ(bookkeeping().front(), "create Projects/Plan.md | ");
    EXPECT_FALSE(std::filesystem::exists(note_history_dir(vault(), "Projects/Plan.md")));
}

TEST_F(Notes, CreateNeverReplacesAnything) {
    write_file(vault() / "a.md", "precious");
    std::filesystem::create_directories(vault() / "folder.md");
    // A link to nothing counts as missing for a check that follows links, so this case shows that
    // the name itself is what must be free.
    std::filesystem::create_symlink(vault() / "nowhere", vault() / "dangling.md");
    // "a" collides as well, because it becomes "a.md" before the file is created.
    for (const char* rel : {"a.md", "a", "folder.md", "dangling.md"}) {
        CommandAnswer refused = call("create_note", {{"relPath", rel}, {"content", "new"}});
        EXPECT_EQ(refused.error, FILE_ALREADY_EXISTS) << rel;
    }
    EXPECT_EQ(read_file(vault() / "a.md"), "precious");
    EXPECT_TRUE(std::filesystem::is_directory(vault() / "folder.md"));
    EXPECT_TRUE(std::filesystem::is_symlink(vault() / "dangling.md"));
    EXPECT_TRUE(bookkeeping().empty());
}

TEST_F(Notes, ReadAnswersTheNormalisedPathAndRefusesNonUtf8) {
    write_file(vault() / "notes/a.md", "text");
    json::Value note = parsed(call("read_note", {{"relPath", "notes\\a.md"}}));
    // Comparing the written JSON fixes the order of the keys and rules out extra ones, which
    // looking up single fields would not.
    EXPECT_EQ(json::write(note), "{\"path\":\"notes/a.md\",\"content\":\"text\",\"modified_ms\":" +
                                     std::to_string(file_modified_ms(vault() / "notes/a.md")) + "}");

    // 0xE9 is a whole letter in Latin-1, but in UTF-8 it opens a three-byte sequence, which the
    // end of the file cuts off here.
    write_file(vault() / "latin1.md", "caf\xE9");
    EXPECT_EQ(call("read_note", {{"relPath", "latin1.md"}}).error,
              "Failed to read note: stream did not contain valid UTF-8");
    EXPECT_EQ(call("read_note", {{"relPath", "missing.md"}}).error,
              "Failed to read note: No such file or directory (os error 2)");
    EXPECT_EQ(call("read_note", {{"relPath", "notes"}}).error,
              "Failed to read note: Is a directory (os error 21)");
}

TEST_F(Notes, FoldersAreCreatedWithTheirParentsAndExistingOnesAreFine) {
    EXPECT_EQ(call("create_folder", {{"relPath", "a/b/c"}}).body, "null");
    EXPECT_TRUE(std::filesystem::is_directory(vault() / "a/b/c"));
    // The folder already exists as a parent of a/b/c. The call still succeeds and is still
    // reported, as the list at the end shows.
    EXPECT_EQ(call("create_folder", {{"relPath", "a/b"}}).body, "null");
    write_file(vault() / "file.md", "x");
    // A plain file in the middle of the path gives the same system error in all three commands;
    // the words in front tell which step failed.
    EXPECT_EQ(call("create_folder", {{"relPath", "file.md/sub"}}).error,
              "Failed to create folder: Not a directory (os error 20)");
    EXPECT_EQ(call("write_note", {{"relPath", "file.md/sub/n.md"}, {"content", "x"}}).error,
              "Failed to create parent dir: Not a directory (os error 20)");
    EXPECT_EQ(call("create_note", {{"relPath", "file.md/n"}}).error,
              "Failed to create parent dir: Not a directory (os error 20)");
    // Only the two successful calls appear, each with the folder asked for and not with the
    // parents made along the way.
    EXPECT_EQ(bookkeeping(), (std::vector<std::string>{"create  | a/b/c", "create  | a/b"}));
}

TEST_F(Notes, TheEmptyPathIsTheVaultFolderItself) {
    EXPECT_EQ(call("create_folder", {{"relPath", ""}}).body, "null");
    // This error starts with the full path of the vault folder instead of a "Failed to" phrase.
    EXPECT_EQ(call("write_note", {{"relPath", ""}, {"content", "x"}}).error,
              vault().string() + ": Is a directory (os error 21)");
    // The ending is added to the empty name too, which leaves a file called just ".md".
    json::Value created = parsed(call("create_note", {{"relPath", ""}, {"content", "dot"}}));
    EXPECT_EQ(created.find("path")->as_string(), ".md");
    EXPECT_EQ(read_file(vault() / ".md"), "dot");
}

TEST_F(Notes, EveryCommandRefusesGuardedPathsAndBadArguments) {
    const std::pair<const char*, std::string_view> refusals[] = {
        {"../outside.md", INVALID_PATH_TRAVERSAL},
        {"C:/x.md", ABSOLUTE_PATH_REFUSED},
        {"notes/C:x.md", PATH_ESCAPES_VAULT_ROOT},
    };
    for (const auto& [rel, message] : refusals) {
        EXPECT_EQ(call("read_note", {{"relPath", rel}}).error, message) << rel;
        // The guard's text comes back unchanged, with no words of the command in front, so one
        // expected message serves all four commands.
        EXPECT_EQ(call("write_note", {{"relPath", rel}, {"content", "x"}}).error, message) << rel;
        EXPECT_EQ(call("create_note", {{"relPath", rel}}).error, message) << rel;
        EXPECT_EQ(call("create_folder", {{"relPath", rel}}).error, message) << rel;
    }
    // Looking for the file itself catches a refusal that is answered only after the write has been
    // done.
    EXPECT_FALSE(std::filesystem::exists(root() / "outside.md"));
    EXPECT_TRUE(bookkeeping().empty());

    EXPECT_EQ(
        call("read_note", {}).error,
        "invalid args `relPath` for command `read_note`: command read_note missing required key relPath");
    // rfind with position 0 finds the text only at the very start, so this tests the beginning of
    // the message and leaves the rest open.
    EXPECT_EQ(call("write_note", {{"relPath", "a.md"}, {"content", 5}})
                  .error.rfind("invalid args `content` for command `write_note`: ", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(vault() / "a.md"));
}

}  // namespace
}  // namespace lumaret::vault
