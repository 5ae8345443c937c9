// The vault inventory: visible regular files only, in byte order; links neither listed nor followed.

#include "inventory.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "backup_fixture.h"

namespace lumaret::inventory {
namespace {

using namespace backup_testing;

// Calls the vault_inventory command on prepared folders and compares the whole JSON answer, so an
// extra, missing or misplaced entry fails the test. One test mixes listed files with hidden
// entries, links and a FIFO, the other varies the vault path itself.
class Inventory : public BackupTest {};

TEST_F(Inventory, ListsVisibleRegularFilesInByteOrder) {
    write_file(vault() / "notes" / "a.md", "a");
    write_file(vault() / "notes" / "b" / "c.md", "c");
    write_file(vault() / "Z.md", "z");
    write_file(vault() / "image.png", "p");
    write_file(vault() / "time 10:30.md", "colon");
    write_file(vault() / ".lumaret" / "trash" / "t.md", "t");
    write_file(vault() / ".git" / "HEAD", "h");
    write_file(vault() / "notes" / ".hidden" / "h.md", "h");
    write_file(vault() / ".dotfile", "d");
    std::filesystem::create_directories(vault() / "empty");
    ASSERT_EQ(::mkfifo((vault() / "pipe").c_str(), 0600), 0);
    // The link targets are visible files outside the vault, so they would show up in the answer if
    // links were followed.
    write_file(root() / "outside" / "o.md", "o");
    std::filesystem::create_directory_symlink(root() / "outside", vault() / "linked-folder");
    std::filesystem::create_symlink(root() / "outside" / "o.md", vault() / "linked.md");

    CommandAnswer answer = call_command("vault_inventory", args_of({{"vaultPath", vault().string()}}));
    ASSERT_TRUE(answer.ok) << answer.error;
    // In byte order the capital Z (0x5A) comes before the small i (0x69), where a sort that
    // ignores case would put Z.md last.
    EXPECT_EQ(answer.body, R"(["Z.md","image.png","notes/a.md","notes/b/c.md","time 10:30.md"])");
}

TEST_F(Inventory, VaultPathsThatAreNoFolder) {
    write_file(vault() / "a.md", "a");
    // The vault path itself may be a link, unlike the entries inside the vault.
    std::filesystem::create_directory_symlink(vault(), root() / "alias");
    write_file(root() / "file", "x");
    struct Case {
        std::filesystem::path path;
        std::string answer;  // the body, or the error prefixed with "!"
    } cases[] = {
        {root() / "alias", R"(["a.md"])"},
        {root() / "file", "!" + std::string(VAULT_FOLDER_NOT_AVAILABLE)},
        {root() / "missing", "!No such file or directory (os error 2)"},
        {make_vault("empty"), "[]"},
    };
    for (const auto& c : cases) {
        CommandAnswer answer = call_command("vault_inventory", args_of({{"vaultPath", c.path.string()}}));
        EXPECT_EQ(answer.ok ? answer.body : "!" + answer.error, c.answer) << c.path;
    }
}

}  // namespace
}  // namespace lumaret::inventory
