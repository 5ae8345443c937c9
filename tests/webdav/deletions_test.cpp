// Carrying out a run's deletions: the membership check against the pushed log, the guarded server
// deletes and the clean-up of empty folders named by other devices.

#include "sync/deletions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "common/digest.h"
#include "support/apache_dav.h"
#include "support/proxy_environment.h"
#include "sync/tombstones.h"
#include "vault/trash.h"

namespace lumaret::sync {
namespace {

using test_support::ApacheDav;
namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lumaret-deletions-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Deletions : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start()) << server_.error();
        config_.webdav_url = server_.dav_url();
        config_.webdav_remote_dir = "R";
        config_.webdav_username = ApacheDav::USER;
        config_.webdav_password = ApacheDav::PASSWORD;
        auto connection = open_webdav_connection(config_, progress_);
        ASSERT_TRUE(connection.ok()) << connection.message();
        connection_.emplace(std::move(connection).value());
        vault_ = root_.path() / "vault";
        fs::create_directories(vault_);
    }
    std::string remote_tag(const std::string& path) {
        auto fetched = webdav_get_file(*connection_, config_, path);
        return fetched.ok() ? fetched->file.etag : std::string();
    }

    ApacheDav server_;
    VaultSyncConfig config_;
    ProgressReporter progress_;
    std::optional<WebDavConnection> connection_;
    TempFolder root_;
    fs::path vault_;
};

TEST_F(Deletions, RevivedFileStopsEveryDeletion) {
    server_.put_file("R/a.md", "a");
    server_.put_file("R/b.md", "b");
    DeletionPlan plan;
    plan.remote = {{"a.md", remote_tag("a.md")}, {"b.md", remote_tag("b.md")}};
    RemoteTombstones pushed{{{"a.md", 1}}, {}};
    auto applied = apply_deletions(plan, vault_, *connection_, config_, {}, pushed);
    EXPECT_EQ(applied.message(), TOMBSTONES_CHANGED);
    EXPECT_EQ(server_.read_file("R/a.md"), "a");
    EXPECT_EQ(server_.read_file("R/b.md"), "b");

    pushed.files["b.md"] = 2;
    applied = apply_deletions(plan, vault_, *connection_, config_, {}, pushed);
    ASSERT_TRUE(applied.ok()) << applied.message();
    EXPECT_EQ(*applied, 2u);
    EXPECT_FALSE(fs::exists(server_.data() / "R" / "a.md"));
    EXPECT_FALSE(fs::exists(server_.data() / "R" / "b.md"));
}

TEST_F(Deletions, LocalFileThatReappearedStopsTheDelete) {
    server_.put_file("R/c.md", "c");
    std::ofstream(vault_ / "c.md") << "came back";
    DeletionPlan plan;
    plan.remote = {{"c.md", remote_tag("c.md")}};
    auto applied =
        apply_deletions(plan, vault_, *connection_, config_, {}, RemoteTombstones{{{"c.md", 1}}, {}});
    EXPECT_TRUE(applied.message().ends_with("c.md changed during sync. Retry to merge changes."))
        << applied.message();
    EXPECT_EQ(server_.read_file("R/c.md"), "c");
}

TEST_F(Deletions, UntouchedDemoNoteGoesToTheTrash) {
    server_.put_file("R/Welcome/Start/Demo.md", "demo");
    server_.put_file("R/gone.md", "gone");
    fs::create_directories(vault_ / "Welcome" / "Start");
    std::ofstream(vault_ / "Welcome" / "Start" / "Demo.md") << "demo";
    fs::create_directories(vault_ / "empty");
    std::map<std::string, FileFingerprint> scanned;
    scanned["Welcome/Start/Demo.md"] = FileFingerprint{std::nullopt, sha256_hex("demo"), true};

    DeletionPlan plan;
    plan.time = 1'700'000'000'000;
    plan.remote = {{"Welcome/Start/Demo.md", remote_tag("Welcome/Start/Demo.md")},
                   {"gone.md", remote_tag("gone.md")}};
    const RemoteTombstones pushed{{{"Welcome/Start/Demo.md", 1}, {"gone.md", 1}}, {{"empty", 1}}};
    auto applied = apply_deletions(plan, vault_, *connection_, config_, scanned, pushed);
    ASSERT_TRUE(applied.ok()) << applied.message();
    // Folders emptied once files went to the trash are removed but not counted; the folder the log
    // names is a deletion of its own and counts beside the two server deletions.
    EXPECT_EQ(*applied, 3u);
    EXPECT_EQ(plan.trashed, std::vector<std::string>{"Welcome/Start/Demo.md"});
    EXPECT_FALSE(fs::exists(server_.data() / "R" / "Welcome" / "Start" / "Demo.md"));
    EXPECT_FALSE(fs::exists(server_.data() / "R" / "gone.md"));
    EXPECT_FALSE(fs::exists(vault_ / "Welcome"));
    EXPECT_FALSE(fs::exists(vault_ / "empty"));
    auto trash = vault::list_trash_entries(vault_);
    ASSERT_TRUE(trash.ok()) << trash.message();
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ((*trash)[0].original_path, "Welcome/Start/Demo.md");
    EXPECT_EQ((*trash)[0].deleted_ms, plan.time);
}

TEST_F(Deletions, DemoNoteEditedSinceTheScanStaysEverywhere) {
    server_.put_file("R/Demo.md", "demo");
    std::ofstream(vault_ / "Demo.md") << "edited";
    std::map<std::string, FileFingerprint> scanned;
    scanned["Demo.md"] = FileFingerprint{std::nullopt, sha256_hex("demo"), true};
    DeletionPlan plan;
    plan.remote = {{"Demo.md", remote_tag("Demo.md")}};
    auto applied =
        apply_deletions(plan, vault_, *connection_, config_, scanned, RemoteTombstones{{{"Demo.md", 1}}, {}});
    EXPECT_TRUE(applied.message().ends_with("Demo.md changed during sync. Retry to merge changes."))
        << applied.message();
    EXPECT_EQ(server_.read_file("R/Demo.md"), "demo");
    EXPECT_TRUE(plan.trashed.empty());
    std::ifstream in(vault_ / "Demo.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "edited");
}

TEST_F(Deletions, FolderCleanUpStaysOutOfDotFoldersLinksAndFullFolders) {
    for (const char* dir : {"a/b", "keep", ".git/refs", ".lumaret/history", "x/.hidden"}) {
        fs::create_directories(vault_ / dir);
    }
    std::ofstream(vault_ / "keep" / "n.md") << "n";
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside / "sub");
    fs::create_directory_symlink(outside, vault_ / "link");
    fs::create_directory_symlink(outside / "sub", vault_ / "sublink");

    DeletionPlan plan;
    RemoteTombstones pushed;
    for (const char* dir : {"a", "a/b", "keep", ".git/refs", ".lumaret/history", "link/sub", "sublink",
                            "x/.hidden", "../outside/sub", "missing"}) {
        pushed.dirs[dir] = 1;
    }
    auto applied = apply_deletions(plan, vault_, *connection_, config_, {}, pushed);
    ASSERT_TRUE(applied.ok()) << applied.message();
    // "a/b" went first, which let "a" go too.
    EXPECT_EQ(*applied, 2u);
    EXPECT_FALSE(fs::exists(vault_ / "a"));
    EXPECT_TRUE(fs::exists(vault_ / "keep" / "n.md"));
    EXPECT_TRUE(fs::is_directory(vault_ / ".git" / "refs"));
    EXPECT_TRUE(fs::is_directory(vault_ / ".lumaret" / "history"));
    EXPECT_TRUE(fs::is_directory(vault_ / "x" / ".hidden"));
    EXPECT_TRUE(fs::is_directory(outside / "sub"));
    EXPECT_TRUE(fs::is_symlink(vault_ / "sublink"));
}

}  // namespace
}  // namespace lumaret::sync
