// The tree copy: which entries a backup holds, which names and kinds it refuses, and which files are
// held back in the small-file batch.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "backup_fixture.h"

namespace lumaret::backups {
namespace {

using namespace backup_testing;

class Tree : public BackupTest {
protected:
    // Lists the keys in the order the contents hold them and marks an entry without a record,
    // which is a folder, with a slash: sub becomes sub/, a.md stays.
    std::vector<std::string> keys_of(const BackupContents& contents) {
        std::vector<std::string> keys;
        for (const auto& [key, record] : contents) keys.push_back(key + (record ? "" : "/"));
        return keys;
    }
};

TEST_F(Tree, InternalEntriesAreLeftOutAndOtherDotNamesKept) {
    write_file(vault() / "a.md", "a");
    // .git and .lumaret are left out at the top and below it, in capitals too, with everything
    // they hold. Temporary files are matched by .lumaret- at the start and .tmp at the end,
    // exactly as written.
    write_file(vault() / ".git" / "HEAD", "x");
    write_file(vault() / "sub" / ".GIT" / "config", "x");
    write_file(vault() / "sub" / ".lumaret" / "trash" / "t.md", "x");
    write_file(vault() / ".Lumaret" / "x", "x");
    write_file(vault() / ".lumaret-0a1b2c3d4e5f6a7b.tmp", "x");
    write_file(vault() / "sub" / ".lumaret-x.tmp", "x");
    write_file(vault() / ".Lumaret-x.tmp", "kept: the temporary-name test is case-sensitive");
    write_file(vault() / ".lumaret-.TMP", "kept");
    std::filesystem::create_directories(vault() / ".trash");
    write_file(vault() / "time 10:30.md", "colons are ordinary on this system");
    // A link bearing an internal name is passed over before it is looked at.
    std::filesystem::create_directory_symlink(root(), vault() / "sub" / ".git");
    // A backup passes over a FIFO without an error, while the Verify and Recheck cases of the next
    // test refuse one.
    ASSERT_EQ(::mkfifo((vault() / "pipe").c_str(), 0600), 0);

    const auto files = root() / "copy";
    std::filesystem::create_directories(files);
    SmallFileBatch batch;
    auto copied = copy_backup_tree(vault(), files, TreeCopyMode::Backup, &batch);
    ASSERT_TRUE(copied.ok()) << copied.message();
    // ElementsAre also checks the order, which is by bytes: L (0x4C) comes before l (0x6C). sub/
    // stays in the list although everything in it was left out.
    EXPECT_THAT(keys_of(*copied), ::testing::ElementsAre(".Lumaret-x.tmp", ".lumaret-.TMP", ".trash/", "a.md",
                                                         "sub/", "time 10:30.md"));
    // a.md and the other small files are only in memory until the batch is written, so the recheck
    // of the copy has to come after this.
    ASSERT_TRUE(write_backup_batch(std::move(batch)).ok());
    // Without a target or a batch the walk only reads, and its result describes the copy as the
    // first one described the vault.
    auto rechecked = copy_backup_tree(files, std::nullopt, TreeCopyMode::Recheck, nullptr);
    ASSERT_TRUE(rechecked.ok()) << rechecked.message();
    EXPECT_EQ(*rechecked, *copied);
    // The known SHA-256 of the single letter a, given as a literal so that the test does not lean
    // on the program's own digest code.
    EXPECT_EQ((*copied)["a.md"]->sha256, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
}

TEST_F(Tree, NamesKindsAndLinksThatEndACopy) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        TreeCopyMode mode;
        // A function, since most messages hold paths below the case's own source folder, which is
        // named only in the loop.
        std::function<std::string(const std::filesystem::path&)> error;
    } cases[] = {
        {"backslash", [](const auto& v) { write_file(v / "a\\b.md", "x"); }, TreeCopyMode::Backup,
         [](const auto&) { return std::string("Unsupported file name: a\\b.md"); }},
        {"non-UTF-8 name", [](const auto& v) { write_file(v / "bad\xff.md", "x"); }, TreeCopyMode::Backup,
         [](const auto&) { return std::string(UNSUPPORTED_NON_UTF8_NAME); }},
        {"link to a file",
         [](const auto& v) {
             write_file(v / "real.md", "x");
             std::filesystem::create_symlink(v / "real.md", v / "sub" / "alias.md");
         },
         TreeCopyMode::Backup,
         [](const auto& v) { return "Linked folder or file: " + (v / "sub" / "alias.md").string(); }},
        {"link to a folder",
         [](const auto& v) { std::filesystem::create_directory_symlink("/tmp", v / "tmp"); },
         TreeCopyMode::Backup,
         [](const auto& v) { return "Linked folder or file: " + (v / "tmp").string(); }},
        {"FIFO when verifying", [](const auto& v) { ::mkfifo((v / "sub" / "pipe").c_str(), 0600); },
         TreeCopyMode::Verify,
         [](const auto& v) { return "Unsupported file type: " + (v / "sub" / "pipe").string(); }},
        {"internal entry when verifying",
         [](const auto& v) { std::filesystem::create_directories(v / "sub" / ".git"); }, TreeCopyMode::Verify,
         [](const auto&) { return std::string("Unexpected internal entry: .git"); }},
        {"FIFO when rechecking", [](const auto& v) { ::mkfifo((v / "pipe").c_str(), 0600); },
         TreeCopyMode::Recheck,
         [](const auto& v) { return "Unsupported file type: " + (v / "pipe").string(); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder for each case keeps one forbidden entry from ending the next case's walk.
        const auto source = root() / ("case" + std::to_string(n++));
        std::filesystem::create_directories(source / "sub");
        c.make(source);
        SmallFileBatch batch;
        auto copied =
            copy_backup_tree(source, std::nullopt, c.mode, c.mode == TreeCopyMode::Backup ? &batch : nullptr);
        ASSERT_FALSE(copied.ok()) << c.name;
        EXPECT_EQ(copied.message(), c.error(source)) << c.name;
    }
    // The source itself is checked as well: a missing one gives the system's error, a plain file a
    // text of its own.
    EXPECT_EQ(copy_backup_tree(root() / "none", std::nullopt, TreeCopyMode::Verify, nullptr).message(),
              (root() / "none").string() + ": No such file or directory (os error 2)");
    write_file(root() / "plain", "x");
    EXPECT_EQ(copy_backup_tree(root() / "plain", std::nullopt, TreeCopyMode::Verify, nullptr).message(),
              "Expected directory: " + (root() / "plain").string());
}

TEST_F(Tree, SmallFilesWaitInTheBatchWithinItsLimits) {
    // 65,536 bytes is the largest size that may wait in the batch; one byte more is streamed.
    write_file(vault() / "exact.md", std::string(65536, 'a'));
    write_file(vault() / "over.md", std::string(65537, 'b'));
    const auto files = root() / "copy";
    std::filesystem::create_directories(files);
    SmallFileBatch batch;
    auto copied = copy_backup_tree(vault(), files, TreeCopyMode::Backup, &batch);
    ASSERT_TRUE(copied.ok()) << copied.message();
    ASSERT_EQ(batch.items.size(), 1u);
    EXPECT_EQ(batch.items[0].first, files / "exact.md");
    // Each batched file is charged 512 bytes beside its contents, here 65,536 + 512 = 66,048, so
    // empty files use up the limit too.
    EXPECT_EQ(batch.total, 65536u + 512u);
    // Streamed files are in place already; batched ones only after the batch is written.
    EXPECT_TRUE(std::filesystem::exists(files / "over.md"));
    EXPECT_FALSE(std::filesystem::exists(files / "exact.md"));

    // With 32 MiB batched (less the room of one empty file), an empty file still joins and a
    // one-byte file is streamed; with 65,536 files batched, every further file is streamed.
    struct Case {
        // What the batch is charged with before the copy. From MAX_TOTAL - 512 an empty file costs
        // 0 + 512 and reaches the limit exactly, which is allowed; a one-byte file costs 513 and
        // would go over by one.
        uint64_t total;
        size_t items;
        std::string bytes;
        bool batched;
    } cases[] = {
        {SmallFileBatch::MAX_TOTAL - 512, 0, "", true},
        {SmallFileBatch::MAX_TOTAL - 512, 0, "x", false},
        {0, SmallFileBatch::MAX_FILES - 1, "x", true},
        {0, SmallFileBatch::MAX_FILES, "x", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto source = root() / ("limits" + std::to_string(n));
        // n goes up here, so the failure messages below number the cases from 1.
        const auto target = root() / ("limits-copy" + std::to_string(n++));
        std::filesystem::create_directories(target);
        write_file(source / "f.md", c.bytes);
        SmallFileBatch limited;
        limited.total = c.total;
        // Empty items stand in for batched files, so the count limit is reached without making
        // 65,536 files. This batch is never written out.
        limited.items.resize(c.items);
        ASSERT_TRUE(copy_backup_tree(source, target, TreeCopyMode::Backup, &limited).ok());
        EXPECT_EQ(limited.items.size(), c.items + (c.batched ? 1 : 0)) << n;
        EXPECT_EQ(std::filesystem::exists(target / "f.md"), !c.batched) << n;
    }
}

}  // namespace
}  // namespace lumaret::backups
