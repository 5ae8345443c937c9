/*
 * Compares the answers of the text-export command and of three commands that need Android with
 * fixed texts. A path given to remember_save_dialog_path is accepted by later exports, and that
 * state outlives the call, so the fixture clears it after each test. The export tests go from
 * refusal through writing to file system failures, while the Android test needs no home folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "drafts/home_fixture.h"
#include "lib/dialog_paths.h"

namespace lumaret::testing {
namespace {

namespace c = lumaret::commands;

const std::string NOT_CHOSEN =
    "Export refused: the target file was not chosen in the save dialog. Choose the file again.";

class Export : public HomeTest {
protected:
    // The remembered paths are held outside the fixture, so without this step a choice made in one
    // test could let an export through in another.
    void TearDown() override {
        forget_save_dialog_paths_for_tests();
        HomeTest::TearDown();
    }
    CommandAnswer export_text(const std::string& target, const std::string& content) {
        return call_handler(c::cmd_export_text_file, "export_text_file",
                            args_of({{"targetPath", target}, {"content", content}}));
    }
};

TEST_F(Export, WritesOnlyToAFileTheSaveDialogReturned) {
    const std::string chosen = (root() / "exports" / "new" / "note.html").string();
    const std::string victim = (root() / "home" / ".bashrc").string();
    write_file(victim, "export PATH=/usr/bin\n");

    // Nothing was chosen yet: no path is written, whatever the page asks for.
    for (const std::string& target : {chosen, victim}) {
        EXPECT_EQ(export_text(target, "<p>x</p>").error, NOT_CHOSEN) << target;
    }
    // The refusal comes before any folder is made, although the chosen path lies two new folders
    // deep.
    EXPECT_FALSE(fs::exists(root() / "exports"));
    EXPECT_EQ(read_file(victim), "export PATH=/usr/bin\n");

    // The chosen path is written, its folders made; a second export replaces the content. The same
    // file named another way is still not what the dialog returned.
    remember_save_dialog_path(chosen);
    CommandAnswer first = export_text(chosen, "<p>first</p>");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.body, "null");
    // The path was remembered once and serves twice, so an export does not use up the choice. The
    // new content has 8 bytes against 12 before, so a leftover tail would show.
    ASSERT_TRUE(export_text(chosen, "<p>2</p>").ok);
    EXPECT_EQ(read_file(chosen), "<p>2</p>");
    // Joining with "." keeps the dot in the string, so the text differs from the remembered one
    // though both lead to the same file.
    const std::string other_form = (root() / "exports" / "new" / "." / "note.html").string();
    EXPECT_EQ(export_text(other_form, "x").error, NOT_CHOSEN);
    EXPECT_EQ(read_file(chosen), "<p>2</p>");
}

TEST_F(Export, FailuresNameWhatCouldNotBeDone) {
    write_file(root() / "plain-file", "not a folder");
    // A regular file stands where a folder is needed, so making the parent folder fails before any
    // write.
    const std::string under_file = (root() / "plain-file" / "sub" / "out.html").string();
    remember_save_dialog_path(under_file);
    CommandAnswer no_dir = export_text(under_file, "x");
    EXPECT_EQ(no_dir.error.rfind("Failed to create export dir: ", 0), 0u) << no_dir.error;
    EXPECT_NE(no_dir.error.find("(os error "), std::string::npos) << no_dir.error;

    const std::string a_folder = (root() / "folder.html").string();
    fs::create_directories(a_folder);
    remember_save_dialog_path(a_folder);
    // The parent exists but the target is itself a folder, so the write step fails; 21 is EISDIR
    // on Linux.
    EXPECT_EQ(export_text(a_folder, "x").error, "Failed to write export file: Is a directory (os error 21)");
}

TEST(AndroidCommands, AnswerTheirFixedFailures) {
    // A well-formed action gets the Android answer, others are called invalid. Case counts, and in
    // the last group of an ack id 1ff passes while 1ff0, one digit longer, does not.
    const std::vector<std::pair<std::string, std::string>> actions = {
        {"start", "Folder import requires Android"},
        {"status", "Folder import requires Android"},
        {"cancel", "Folder import requires Android"},
        {"dismiss", "Folder import requires Android"},
        {"restore", "Folder import requires Android"},
        {"ack:Import-0123abcd-1ff", "Folder import requires Android"},
        {"Start", "Invalid import action"},
        {"ack:Import-0123ABCD-1ff", "Invalid import action"},
        {"ack:Import-0123abcd-1ff0", "Invalid import action"},
        {"ack:Import-0123abcd_1ff", "Invalid import action"},
        {"ack:import-0123abcd-1ff", "Invalid import action"},
        {"", "Invalid import action"},
    };
    for (const auto& [action, error] : actions) {
        CommandAnswer answer =
            call_handler(c::cmd_android_vault_import, "android_vault_import", args_of({{"action", action}}));
        EXPECT_EQ(answer.error, error) << action;
    }
    EXPECT_EQ(call_handler(c::cmd_list_android_vaults, "list_android_vaults", json::Object{}).error,
              "Local vault discovery requires Android");
    EXPECT_EQ(
        call_handler(c::cmd_android_vault_export, "android_vault_export", args_of({{"vaultPath", "/any"}}))
            .error,
        "Vault export requires Android");
}

}  // namespace
}  // namespace lumaret::testing
