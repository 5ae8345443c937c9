// The vault tree: what is listed, how each node is filled, the fixed order, and the failures.

#include "vault/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/json.h"
#include "common/text.h"
#include "support/unprivileged.h"
#include "vault/notes.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using vault_testing::args_of;
using vault_testing::call_command;
using vault_testing::CommandAnswer;
using vault_testing::TempVault;
using vault_testing::write_file;

// Fixture for the tree tests. Expected trees are compared level by level through plain name lists,
// so a failure prints the names rather than whole nodes.
class Tree : public TempVault {
protected:
    // A failed listing is recorded without stopping the test, and an empty tree is returned in its
    // place, since a value-returning helper cannot use ASSERT.
    std::vector<TreeNode> list() {
        auto tree = list_tree_entries(vault(), vault());
        EXPECT_TRUE(tree.ok()) << tree.message();
        return tree.ok() ? std::move(tree).value() : std::vector<TreeNode>{};
    }
    static std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n.name);
        return out;
    }
    // Searches one level only. The pointer refers into `nodes`, so that vector must outlive it and
    // stay unmodified; a name not found gives null.
    static const TreeNode* find(const std::vector<TreeNode>& nodes, const std::string& name) {
        for (const auto& n : nodes) {
            if (n.name == name) return &n;
        }
        return nullptr;
    }
    // The names of a folder in the order the file system lists them.
    static std::vector<std::string> listing_order(const std::filesystem::path& folder) {
        // Nothing is filtered here: the result also holds "." and "..", and hidden names. That
        // does no harm, since only the relative positions of two names are compared.
        std::vector<std::string> out;
        DIR* dir = ::opendir(folder.c_str());
        while (dirent* d = ::readdir(dir)) out.emplace_back(d->d_name);
        ::closedir(dir);
        return out;
    }
    // A name that is absent gets names.size(), one past the last valid index.
    static size_t position(const std::vector<std::string>& names, const std::string& name) {
        return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }
};

TEST_F(Tree, ListsFoldersThenFilesWithTheirTypesAndWithoutHiddenOrUnlistedEntries) {
    for (const char* file :
         {"zeta/inner/deep.md", "alpha.md", "Note.MD", "Photo.JPEG", "Board.Canvas", "pic.webp",
          "docs/report.pdf", "docs/song.mp3", "docs/CON.pdf", "README", "data.json", ".hidden.md",
          ".lumaret/history/x/1.bak", ".git/config", "sub/.secret/a.md", "sub/.b.md"}) {
        write_file(vault() / file, "x");
    }
    std::filesystem::create_directories(vault() / "empty");
    std::filesystem::create_directories(vault() / "only-hidden");
    write_file(vault() / "only-hidden/.x.md", "x");
    // The link targets lie outside the vault, under root(), so their names can appear in the tree
    // only if a link is listed or followed.
    write_file(root() / "elsewhere/linked.md", "x");
    std::filesystem::create_symlink(root() / "elsewhere", vault() / "folder-link");
    std::filesystem::create_symlink(root() / "elsewhere/linked.md", vault() / "file-link.md");
    // The name ends in .md but it is a FIFO, so the extension alone must not be enough to get an
    // entry listed.
    ASSERT_EQ(::mkfifo((vault() / "pipe.md").c_str(), 0600), 0);

    auto tree = list();
    // Folders come first, then files with case ignored, so "Board.Canvas" falls between "alpha.md"
    // and "Note.MD". README and data.json are absent because of their type.
    EXPECT_EQ(names(tree),
              (std::vector<std::string>{"docs", "empty", "only-hidden", "sub", "zeta", "alpha.md",
                                        "Board.Canvas", "Note.MD", "Photo.JPEG", "pic.webp"}));
    const std::pair<const char*, const char*> types[] = {
        {"docs", "dir"},   {"alpha.md", "md"},      {"Board.Canvas", "canvas"},
        {"Note.MD", "md"}, {"Photo.JPEG", "image"}, {"pic.webp", "image"}};
    for (const auto& [name, type] : types) EXPECT_EQ(find(tree, name)->file_type, type) << name;

    const TreeNode* docs = find(tree, "docs");
    // CON.pdf is missing although its extension is a listed one: CON is a reserved device name on
    // Windows.
    ASSERT_EQ(names(docs->children), (std::vector<std::string>{"report.pdf", "song.mp3"}));
    EXPECT_EQ(docs->children[0].file_type, "attachment");
    EXPECT_EQ(docs->children[0].path, "docs/report.pdf");
    EXPECT_TRUE(find(tree, "empty")->children.empty());
    // A folder whose entries are all hidden is still listed, just like an empty one, with no
    // children.
    EXPECT_TRUE(find(tree, "only-hidden")->children.empty());
    EXPECT_TRUE(find(tree, "sub")->children.empty());
    // at() throws when a level is missing, which fails the test instead of reading past the end of
    // an empty vector.
    const TreeNode* deep = &find(tree, "zeta")->children.at(0).children.at(0);
    EXPECT_EQ(deep->path, "zeta/inner/deep.md");
    EXPECT_FALSE(deep->is_dir);
}

TEST_F(Tree, SortsByLowerCasedNameAndKeepsTheListingOrderOfEqualKeys) {
    // "A.md" and "a.md" share the key "a.md", and the two Cyrillic names share one as well. "Ä.md"
    // checks that a non-ASCII letter sorts after "z" rather than beside "a".
    for (const char* file : {"b.md", "A.md", "a.md", "Заметка.md", "заметка.md", "ab.md", "Ä.md", "z.md"}) {
        write_file(vault() / file, "x");
    }
    auto got = names(list());
    auto listed = listing_order(vault());
    std::vector<std::string> expected = {"A.md", "a.md", "ab.md",      "b.md",
                                         "z.md", "Ä.md", "Заметка.md", "заметка.md"};
    // Names with equal keys keep the file system's order between them.
    if (position(listed, "a.md") < position(listed, "A.md")) std::swap(expected[0], expected[1]);
    // The Cyrillic pair needs its own check, as the file system may list one pair in capital-first
    // order and the other the opposite way.
    if (position(listed, "заметка.md") < position(listed, "Заметка.md")) std::swap(expected[6], expected[7]);
    EXPECT_EQ(got, expected);
}

TEST_F(Tree, WritesEachNodeWithItsFixedKeysAndTimes) {
    write_file(vault() / "f/n.md", "x");
    write_file(vault() / "old.md", "x");
    // UTIME_OMIT leaves the access time alone. The modification time of 1,700,000,000 s and
    // 123,456,789 ns must come out as 1700000000123 ms, with the rest of the nanoseconds cut off.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (vault() / "f/n.md").c_str(), times, 0), 0);
    // The folder's time is set after n.md exists, because creating an entry in a folder updates
    // that folder's modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (vault() / "f").c_str(), times, 0), 0);
    // 1000 seconds before the epoch would be -1000000 ms; the node must report 0 instead.
    struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (vault() / "old.md").c_str(), before_1970, 0), 0);

    CommandAnswer reply = call_command("list_vault_tree", args_of({{"vaultPath", vault().string()}}));
    ASSERT_TRUE(reply.ok) << reply.error;
    // Comparing the whole text also fixes the order of the keys and requires an empty "children"
    // array on files.
    EXPECT_EQ(
        reply.body,
        "[{\"name\":\"f\",\"path\":\"f\",\"is_dir\":true,\"file_type\":\"dir\",\"modified_ms\":1700000000123,"
        "\"children\":[{\"name\":\"n.md\",\"path\":\"f/n.md\",\"is_dir\":false,\"file_type\":\"md\","
        "\"modified_ms\":1700000000123,\"children\":[]}]},"
        "{\"name\":\"old.md\",\"path\":\"old.md\",\"is_dir\":false,\"file_type\":\"md\",\"modified_ms\":0,"
        "\"children\":[]}]");
    std::filesystem::create_directories(root() / "empty-vault");
    EXPECT_EQ(
        call_command("list_vault_tree", args_of({{"vaultPath", (root() / "empty-vault").string()}})).body,
        "[]");
}

TEST_F(Tree, NamesOnlyWindowsForbidsAreListedLocally) {
    // The byte 0xFF is never valid in UTF-8, so the last name cannot be written to JSON as it is;
    // the tree shows U+FFFD (EF BF BD) in its place.
    for (const char* file : {"a:b.md", "docs/a:b.pdf", "trailing./n.md", "bad\xFFname.md"})
        write_file(vault() / file, "x");
    auto tree = list();
    EXPECT_EQ(names(tree),
              (std::vector<std::string>{"docs", "trailing.", "a:b.md", "bad\xEF\xBF\xBDname.md"}));
    EXPECT_EQ(find(tree, "docs")->children.at(0).file_type, "attachment");
}

TEST_F(Tree, AFolderThatCannotBeListedFailsTheWholeTree) {
    CommandAnswer missing =
        call_command("list_vault_tree", args_of({{"vaultPath", (root() / "no-such-vault").string()}}));
    EXPECT_EQ(missing.error, "Failed to read dir: No such file or directory (os error 2)");
    // A path that exists but is a file must fail too, with the system's own reason: error 20 here,
    // against error 2 for the missing folder.
    write_file(vault() / "file.md", "x");
    EXPECT_EQ(call_command("list_vault_tree", args_of({{"vaultPath", (vault() / "file.md").string()}})).error,
              "Failed to read dir: Not a directory (os error 20)");

    // Permissions do not bind the superuser, so the unreadable folder is listed by an ordinary user
    // in a child process.
    write_file(vault() / "open/a.md", "x");
    // Both notes are written before the modes change. The parents are opened to other users so
    // that the child can reach the vault, which leaves "locked" as the only folder it cannot read.
    write_file(vault() / "locked/b.md", "x");
    ::chmod(root().c_str(), 0755);
    ::chmod(vault().c_str(), 0755);
    ::chmod((vault() / "open").c_str(), 0755);
    ::chmod((vault() / "locked").c_str(), 0000);
    // The child hands its outcome back as text, and the expectations run in the parent. "listed"
    // would mean that the unreadable folder had been passed over.
    const auto listed = test_support::run_unprivileged([&] {
        auto tree = list_tree_entries(vault(), vault());
        return tree.ok() ? std::string("listed") : tree.message();
    });
    ASSERT_TRUE(listed.exited);
    // The readable "open" folder does not yield a partial tree: one unreadable subfolder makes the
    // whole call fail.
    EXPECT_EQ(listed.report, "Failed to read dir: Permission denied (os error 13)");
}

}  // namespace
}  // namespace lumaret::vault
