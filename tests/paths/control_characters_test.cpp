// Vault paths and file ids that hold a control character, sent through the dispatch as the page
// sends them. NUL matters most: the kernel reads the text only up to it, so a vault path "V\0" would
// name V itself to every system call while the code builds paths under a folder "V\0" that does not
// exist. Every command that takes a vault path or an id must refuse such a text before it touches the
// disk, leave the vault and its surroundings exactly as they were, and stay responsive.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "lib/dispatch.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "tree_snapshot.h"
#include "vault/path_text.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test_support::WaitingResponder;

class TempHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(home_.start()); }
    void TearDown() override { home_.stop(); }
    static const fs::path& root() { return home_.root(); }

private:
    static inline test_support::ScopedHome home_;
};

::testing::Environment* const temp_home = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

// One command with arguments that it would accept, and the keys that carry a path or an id.
struct Case {
    std::string command;
    std::vector<std::pair<std::string, json::Value>> args;
    std::vector<std::string> path_keys;
};

// Where the bad character goes. The variants keep their damage to the sandbox should the refusal
// ever break: the cut-off text names the vault itself, a name inside the sandbox that does not exist,
// or the vault again with more behind the character.
struct Variant {
    std::string label;
    std::string (*apply)(const std::string& text, char bad);
};

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"appended", [](const std::string& t, char c) { return t + c; }},
        {"inside the last name",
         [](const std::string& t, char c) { return t.substr(0, t.size() - 2) + c + t.substr(t.size() - 2); }},
        {"before a further name", [](const std::string& t, char c) { return t + c + "/notes"; }},
    };
    return all;
}

class ControlCharacterTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_ = TempHomeEnvironment::root() / "sandbox";
        vault_ = sandbox_ / "Vault";
        using test_support::write_file;
        write_file(vault_ / "a.md", "# A\n");
        write_file(vault_ / "notes" / "b.md", "b [[a]]\n");
        write_file(vault_ / "notes" / "deep" / "c.md", "c\n");
        write_file(vault_ / "docs" / "report.pdf", "%PDF");
        write_file(vault_ / ".lumaret" / "history" / "a.md" / "1.bak", "# old A\n");
        write_file(vault_ / ".lumaret" / "history" / "a.md" / "2.bak", "# older A\n");
        write_file(vault_ / ".lumaret" / "trash" / "1__x.md", "x\n");
        write_file(sandbox_ / "outside" / "keep.md", "outside\n");
        ASSERT_EQ(::chmod((vault_ / "notes" / "b.md").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((vault_ / "notes" / "deep").c_str(), 0750), 0);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(sandbox_, error);
    }

    std::vector<Case> cases() const {
        const json::Value v = vault_.native();
        const json::Value empty_object = json::Object{};
        return {
            {"read_note", {{"vaultPath", v}, {"relPath", "a.md"}}, {"vaultPath"}},
            {"write_note", {{"vaultPath", v}, {"relPath", "a.md"}, {"content", "new"}}, {"vaultPath"}},
            {"write_checked", {{"vaultPath", v}, {"relPath", "a.md"}, {"content", "new"}}, {"vaultPath"}},
            {"create_note", {{"vaultPath", v}, {"relPath", "n.md"}}, {"vaultPath"}},
            {"create_folder", {{"vaultPath", v}, {"relPath", "f"}}, {"vaultPath"}},
            {"delete_entry", {{"vaultPath", v}, {"relPath", "a.md"}}, {"vaultPath"}},
            {"rename_entry",
             {{"vaultPath", v}, {"oldRelPath", "a.md"}, {"newRelPath", "z.md"}, {"updateLinks", true}},
             {"vaultPath"}},
            {"empty_trash", {{"vaultPath", v}}, {"vaultPath"}},
            {"purge_trash_entry", {{"vaultPath", v}, {"trashId", "1__x.md"}}, {"vaultPath", "trashId"}},
            {"restore_trash_entry", {{"vaultPath", v}, {"trashId", "1__x.md"}}, {"vaultPath", "trashId"}},
            {"list_trash_entries", {{"vaultPath", v}}, {"vaultPath"}},
            {"list_note_snapshots", {{"vaultPath", v}, {"relPath", "a.md"}}, {"vaultPath"}},
            {"read_note_snapshot",
             {{"vaultPath", v}, {"relPath", "a.md"}, {"snapshotId", "1.bak"}},
             {"vaultPath", "snapshotId"}},
            {"restore_note_snapshot",
             {{"vaultPath", v}, {"relPath", "a.md"}, {"snapshotId", "2.bak"}},
             {"vaultPath", "snapshotId"}},
            {"put_draft",
             {{"vaultPath", v},
              {"relPath", "a.md"},
              {"id", "0123456789abcdef0123456789abcdef"},
              {"content", "d"}},
             {"vaultPath", "id"}},
            {"list_drafts", {{"vaultPath", v}}, {"vaultPath"}},
            {"finish_draft",
             {{"vaultPath", v},
              {"id", "0123456789abcdef0123456789abcdef"},
              {"revision", "r"},
              {"restore", false}},
             {"vaultPath", "id"}},
            {"save_attachment",
             {{"vaultPath", v}, {"attachmentsFolder", "docs"}, {"fileName", "n.png"}, {"dataBase64", "AAAA"}},
             {"vaultPath"}},
            {"read_asset_data_url", {{"vaultPath", v}, {"refPath", "a.md"}}, {"vaultPath"}},
            {"open_attachment", {{"vaultPath", v}, {"relPath", "docs/report.pdf"}}, {"vaultPath"}},
            {"append_quick_capture",
             {{"shareId", "pending_share.txt"}, {"vaultPath", v}, {"targetRelPath", "a.md"}, {"text", "t"}},
             {"shareId", "vaultPath"}},
            {"acknowledge_share", {{"id", "pending_share.txt"}}, {"id"}},
            {"open_vault", {{"path", v}}, {"path"}},
            {"create_vault", {{"path", v}, {"withDemo", false}}, {"path"}},
            {"list_vault_tree", {{"vaultPath", v}}, {"vaultPath"}},
            {"android_vault_export", {{"vaultPath", v}}, {"vaultPath"}},
            {"scan_vault_index", {{"vaultPath", v}}, {"vaultPath"}},
            {"search_vault",
             {{"vaultPath", v}, {"query", "a"}, {"caseSensitive", false}, {"useRegex", false}},
             {"vaultPath"}},
            {"find_unlinked_mentions",
             {{"vaultPath", v}, {"targetPath", "a.md"}, {"targetTitle", "a"}, {"requestId", 1}},
             {"vaultPath"}},
            {"sync_vault_now", {{"vaultPath", v}, {"config", empty_object}}, {"vaultPath"}},
            {"test_sync_connection", {{"vaultPath", v}, {"config", empty_object}}, {"vaultPath"}},
            {"get_sync_history", {{"vaultPath", v}, {"config", empty_object}}, {"vaultPath"}},
            {"sync_state_health", {{"vaultPath", v}}, {"vaultPath"}},
            {"list_sync_conflicts", {{"vaultPath", v}}, {"vaultPath"}},
            {"read_sync_conflict", {{"vaultPath", v}, {"id", "c1"}}, {"vaultPath", "id"}},
            {"resolve_sync_conflict",
             {{"vaultPath", v},
              {"id", "c1"},
              {"originalHash", "h"},
              {"copyHash", "h"},
              {"choice", "original"}},
             {"vaultPath", "id"}},
            {"list_backups", {{"vaultPath", v}}, {"vaultPath"}},
            {"create_backup", {{"vaultPath", v}, {"automatic", false}}, {"vaultPath"}},
            {"restore_backup", {{"vaultPath", v}, {"id", "b1"}}, {"vaultPath", "id"}},
            {"restore_backup_into",
             {{"vaultPath", v}, {"id", "b1"}, {"parentPath", (sandbox_ / "outside").native()}},
             {"vaultPath", "id", "parentPath"}},
            {"vault_inventory", {{"vaultPath", v}}, {"vaultPath"}},
            {"preview_ai_context", {{"vaultPath", v}, {"question", "q"}}, {"vaultPath"}},
        };
    }

    fs::path sandbox_;
    fs::path vault_;
};

// The version query answers at once after every refused call: no command thread was left spinning.
void expect_responsive(const std::string& context) {
    auto responder = std::make_shared<WaitingResponder>();
    ASSERT_TRUE(dispatch_command(CommandCall{"get_app_version", json::Object{}, false, responder}));
    EXPECT_TRUE(responder->wait(std::chrono::seconds(1)).has_value())
        << "get_app_version did not answer within a second after " << context;
}

TEST_F(ControlCharacterTest, EveryPathAndIdArgumentIsRefusedBeforeTheDiskIsTouched) {
    const test_support::TreeSnapshot before = test_support::snapshot_tree(sandbox_);
    ASSERT_GT(before.size(), 10u);
    for (const Case& c : cases()) {
        for (const std::string& key : c.path_keys) {
            for (const Variant& variant : variants()) {
                for (char bad : {'\0', '\n', '\x7f'}) {
                    json::Value args = json::Object{};
                    for (const auto& [name, value] : c.args) {
                        args.set(name,
                                 name == key ? json::Value(variant.apply(value.as_string(), bad)) : value);
                    }
                    const std::string context = c.command + " with " + key + " " + variant.label + " (char " +
                                                std::to_string(static_cast<int>(bad)) + ")";
                    auto answer = test_support::dispatch_call(c.command, std::move(args));
                    ASSERT_TRUE(answer.has_value()) << context;
                    EXPECT_FALSE(answer->ok) << context << " answered " << answer->body;
                    EXPECT_EQ(answer->error, vault::PATH_HAS_CONTROL_CHARACTER) << context;
                    EXPECT_EQ(
                        test_support::snapshot_difference(before, test_support::snapshot_tree(sandbox_)), "")
                        << context;
                    expect_responsive(context);
                }
            }
        }
    }
}

// The rule covers C1 controls as well, and nothing that merely looks unusual.
TEST(PathTextRule, RefusesControlsOnly) {
    struct Row {
        std::string text;
        bool refused;
    };
    const std::vector<Row> rows = {
        {"", false},
        {"/home/u/Заметки", false},
        {"a b~c", false},
        {std::string("a\0b", 3), true},
        {"a\tb", true},
        {"a\x1f", true},
        {"a\x7f", true},
        {"a\xc2\x80", true},
        {"a\xc2\x9f", true},
        {"a\xc2\xa0", false},  // NO-BREAK SPACE is no control
        {"a\xc2", false},      // a cut-off sequence is not a control character
        {"\xe2\x80\xae", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(vault::has_control_character(row.text), row.refused) << json::write(json::Value(row.text));
        Status status = vault::refuse_control_characters(row.text);
        EXPECT_EQ(!status.ok(), row.refused);
        if (!status.ok()) {
            EXPECT_EQ(status.message(), vault::PATH_HAS_CONTROL_CHARACTER);
        }
    }
}

}  // namespace
}  // namespace lumaret
