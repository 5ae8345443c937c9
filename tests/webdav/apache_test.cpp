// The WebDAV client against a real Apache httpd with mod_dav.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/apache_dav.h"
#include "support/commands.h"
#include "support/proxy_environment.h"
#include "support/rclone_dav.h"
#include "sync/webdav.h"

namespace lumaret::sync {
namespace {

using test_support::ApacheDav;

class ApacheWebDav : public ::testing::Test {
protected:
    void start(ApacheDav::Options options) {
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start(options)) << server_.error();
        config_.webdav_url = server_.dav_url() + "/ ";
        config_.webdav_remote_dir = "/Lumaret/";
        config_.webdav_username = ApacheDav::USER;
        config_.webdav_password = ApacheDav::PASSWORD;
        auto connection = open_webdav_connection(config_, progress_);
        ASSERT_TRUE(connection.ok()) << connection.message();
        connection_.emplace(std::move(connection).value());
        // A run makes the remote folder before anything else.
        ASSERT_TRUE(webdav_make_dirs(*connection_, config_, "").ok());
    }
    void SetUp() override { start(ApacheDav::Options()); }

    WebDavConnection& connection() { return *connection_; }
    std::string remote(const std::string& path) { return server_.read_file("Lumaret/" + path); }

    ApacheDav server_;
    VaultSyncConfig config_;
    ProgressReporter progress_;
    std::optional<WebDavConnection> connection_;
};

TEST_F(ApacheWebDav, CreateOnlyThenGuardedOverwrite) {
    auto created = webdav_put_file(connection(), config_, "Notes/a b.md", "one", std::nullopt, false);
    ASSERT_TRUE(created.ok()) << created.message();
    EXPECT_FALSE(created->precondition_failed);
    // Apache sends no tag with a PUT's answer: the write is Stored with an empty tag.
    EXPECT_EQ(created->etag, "");
    auto again = webdav_put_file(connection(), config_, "Notes/a b.md", "two", std::nullopt, false);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_TRUE(again->precondition_failed);
    EXPECT_EQ(remote("Notes/a b.md"), "one");

    auto fetched = webdav_get_file(connection(), config_, "Notes/a b.md");
    ASSERT_TRUE(fetched.ok()) << fetched.message();
    ASSERT_EQ(fetched->kind, FetchResult::Kind::Found);
    EXPECT_EQ(fetched->file.bytes, "one");
    ASSERT_FALSE(fetched->file.etag.empty());

    auto wrong =
        webdav_put_file(connection(), config_, "Notes/a b.md", "three", std::string("\"nope\""), false);
    ASSERT_TRUE(wrong.ok()) << wrong.message();
    EXPECT_TRUE(wrong->precondition_failed);
    EXPECT_EQ(remote("Notes/a b.md"), "one");
    auto upload = webdav_upload_file(connection(), config_, "Notes/a b.md", "three", std::string("nope"));
    EXPECT_EQ(upload.message(), "PUT Notes/a b.md returned HTTP 412");

    auto right = webdav_put_file(connection(), config_, "Notes/a b.md", "four", fetched->file.etag, false);
    ASSERT_TRUE(right.ok()) << right.message();
    EXPECT_FALSE(right->precondition_failed);
    EXPECT_EQ(remote("Notes/a b.md"), "four");

    // The preconditions went out as written: create-only, then the quoted tag, never doubled.
    std::vector<std::pair<std::string, std::string>> puts;
    for (const auto& line : server_.wait_method("PUT", 5))
        puts.emplace_back(line.if_match, line.if_none_match);
    ASSERT_EQ(puts.size(), 5u);
    EXPECT_EQ(puts[0], std::make_pair(std::string(), std::string("*")));
    EXPECT_EQ(puts[2].first, "\"nope\"");
}

TEST_F(ApacheWebDav, DeleteNeedsTheRightTagAndMissingIsFine) {
    ASSERT_TRUE(webdav_put_file(connection(), config_, "d.md", "keep", std::nullopt, false).ok());
    auto wrong = webdav_delete_file(connection(), config_, "d.md", "\"other\"");
    EXPECT_EQ(wrong.message(), "DELETE d.md returned HTTP 412");
    EXPECT_EQ(remote("d.md"), "keep");
    auto weak = webdav_delete_file(connection(), config_, "d.md", "W/\"x\"");
    EXPECT_EQ(weak.message(), NO_STRONG_ETAG);

    auto fetched = webdav_get_file(connection(), config_, "d.md");
    ASSERT_TRUE(fetched.ok());
    auto deleted = webdav_delete_file(connection(), config_, "d.md", fetched->file.etag);
    ASSERT_TRUE(deleted.ok()) << deleted.message();
    EXPECT_FALSE(std::filesystem::exists(server_.data() / "Lumaret" / "d.md"));
    EXPECT_TRUE(webdav_delete_file(connection(), config_, "d.md", fetched->file.etag).ok());
    auto absent = webdav_get_file(connection(), config_, "d.md");
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(absent->kind, FetchResult::Kind::Absent);
}

TEST_F(ApacheWebDav, FoldersAreMadeOutermostFirstAndExistingOnesSucceed) {
    config_.webdav_remote_dir = "Lumaret/Inner";
    ASSERT_TRUE(webdav_put_file(connection(), config_, "x/y/n.md", "n", std::nullopt, false).ok());
    // The first MKCOL is the one of the set-up.
    std::vector<std::string> mkcols;
    for (const auto& line : server_.wait_method("MKCOL", 5)) mkcols.push_back(line.path);
    ASSERT_EQ(mkcols.size(), 5u);
    mkcols.erase(mkcols.begin());
    EXPECT_EQ(mkcols, (std::vector<std::string>{"/dav/Lumaret", "/dav/Lumaret/Inner", "/dav/Lumaret/Inner/x",
                                                "/dav/Lumaret/Inner/x/y"}));
    EXPECT_TRUE(webdav_make_dirs(connection(), config_, "x/y").ok());
}

TEST_F(ApacheWebDav, TreeListsAsWritten) {
    config_.sync_attachments = false;
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"top.md", "t"},
             {"Мои заметки/ёж.md", "ё"},
             {"a b/c d/deep.canvas", "{}"},
             {"a b/pic.png", "p"},
             {"a b/doc.pdf", "d"},
             {"Notes/.hidden.md", "h"},
             {"Notes/visible.md", "v"},
             {".lumaret_tombstones.json", "{}"},
         }) {
        server_.put_file("Lumaret/" + path, body);
    }
    std::map<std::string, RemoteEntry> files;
    std::set<std::string> folders, foreign;
    auto listed = list_remote_tree(connection(), config_, "", files, folders, foreign);
    ASSERT_TRUE(listed.ok()) << listed.message();
    std::vector<std::string> names;
    for (const auto& [path, entry] : files) {
        names.push_back(path);
        EXPECT_FALSE(entry.etag.empty()) << path;
        EXPECT_FALSE(entry.is_collection) << path;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Notes/visible.md", "a b/c d/deep.canvas", "a b/pic.png",
                                               "top.md", "Мои заметки/ёж.md"}));
    EXPECT_EQ(folders, (std::set<std::string>{"Notes", "a b", "a b/c d", "Мои заметки"}));
    EXPECT_EQ(foreign, (std::set<std::string>{"Notes", "a b"}));
}

TEST_F(ApacheWebDav, RcloneListsTheSameTree) {
    for (const auto& [path, body] :
         std::vector<std::pair<std::string, std::string>>{{"top.md", "t"},
                                                          {"Мои заметки/ёж.md", "ё"},
                                                          {"a b/c d/deep.canvas", "{}"},
                                                          {"a b/x.exe", "x"},
                                                          {"Notes/.hidden.md", "h"},
                                                          {"Notes/visible.md", "v"},
                                                          {"empty/.keep", ""}}) {
        server_.put_file("Lumaret/" + path, body);
    }
    test_support::RcloneDav rclone;
    ASSERT_TRUE(rclone.start(server_.data(), server_.data().parent_path()));
    VaultSyncConfig other = config_;
    other.webdav_url = rclone.url();
    other.webdav_username = test_support::RcloneDav::USER;
    other.webdav_password = test_support::RcloneDav::PASSWORD;
    auto rclone_connection = open_webdav_connection(other, progress_);
    ASSERT_TRUE(rclone_connection.ok());

    struct Tree {
        std::map<std::string, RemoteEntry> files;
        std::set<std::string> folders, foreign;
    } apache, served;
    ASSERT_TRUE(
        list_remote_tree(connection(), config_, "", apache.files, apache.folders, apache.foreign).ok());
    auto listed =
        list_remote_tree(*rclone_connection, other, "", served.files, served.folders, served.foreign);
    ASSERT_TRUE(listed.ok()) << listed.message();
    std::vector<std::string> apache_names, rclone_names;
    for (const auto& [path, entry] : apache.files) apache_names.push_back(path);
    for (const auto& [path, entry] : served.files) rclone_names.push_back(path);
    EXPECT_EQ(apache_names, rclone_names);
    EXPECT_EQ(apache_names.size(), 4u);
    EXPECT_EQ(apache.folders, served.folders);
    EXPECT_EQ(apache.foreign, served.foreign);
    EXPECT_EQ(apache.foreign, (std::set<std::string>{"Notes", "a b", "empty"}));
}

TEST_F(ApacheWebDav, ConnectionTest) {
    config_.webdav_url = server_.dav_url() + "/";
    EXPECT_EQ(check_webdav_connection(config_).value(), "WebDAV OK (HTTP 207)");
    config_.webdav_password = "wrong";
    EXPECT_EQ(check_webdav_connection(config_).message(),
              "Auth failed (HTTP 401) \xE2\x80\x94 check username & app password");
    config_.webdav_url = "http://webdav.invalid/dav";
    EXPECT_EQ(check_webdav_connection(config_).message(), platform::http::CREDENTIALS_NEED_HTTPS);
    config_.webdav_url = "  ";
    EXPECT_EQ(check_webdav_connection(config_).message(), "WebDAV URL is empty");
    config_.webdav_url = server_.dav_url();
    config_.e2e_enabled = true;
    config_.e2e_passphrase = " ";
    EXPECT_EQ(check_webdav_connection(config_).message(), "E2E passphrase cannot be empty");
}

TEST_F(ApacheWebDav, ConnectionTestCommandForAVaultThatDoesNotExist) {
    json::Value config = test_support::args_of({{"provider", "webdav"},
                                                {"webdav_url", server_.dav_url()},
                                                {"webdav_username", ApacheDav::USER},
                                                {"webdav_password", ApacheDav::PASSWORD}});
    auto answer = test_support::call_command(
        "test_sync_connection",
        test_support::args_of({{"vaultPath", "/nonexistent/vault"}, {"config", config}}));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.body, "\"WebDAV OK (HTTP 207)\"");
    config.set("webdav_password", "wrong");
    answer = test_support::call_command(
        "test_sync_connection",
        test_support::args_of({{"vaultPath", "/nonexistent/vault"}, {"config", config}}));
    EXPECT_EQ(answer.error, "Auth failed (HTTP 401) \xE2\x80\x94 check username & app password");
}

TEST(ApacheWebDavTls, SelfSignedCertificateIsAConnectionError) {
    test_support::clear_proxy_environment();
    ApacheDav server;
    ASSERT_TRUE(server.start({ApacheDav::Tags::Digest, true})) << server.error();
    VaultSyncConfig config;
    config.webdav_url = server.dav_url();
    config.webdav_username = ApacheDav::USER;
    config.webdav_password = ApacheDav::PASSWORD;
    auto refused = check_webdav_connection(config);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.message().starts_with("Connection error: ")) << refused.message();
    // The same server answers once its CA is trusted, so the refusal was the verification.
    EXPECT_EQ(check_webdav_connection(config, test_support::TestCertificates::get().ca_file).value(),
              "WebDAV OK (HTTP 207)");
}

class ApacheDefaultTags : public ApacheWebDav {
protected:
    void SetUp() override { start({ApacheDav::Tags::Default, false}); }
};

TEST_F(ApacheDefaultTags, FreshFileHasAWeakTagUntilASecondPassed) {
    ASSERT_TRUE(webdav_put_file(connection(), config_, "w.md", "first", std::nullopt, false).ok());
    std::map<std::string, RemoteEntry> files;
    std::set<std::string> folders, foreign;
    ASSERT_TRUE(list_remote_tree(connection(), config_, "", files, folders, foreign).ok());
    ASSERT_EQ(files.count("w.md"), 1u);
    // The listing came within the file's second (Apache tags such a file weak); otherwise the
    // machine was too slow to show it and the strong path below is all that can be checked.
    if (files["w.md"].etag.empty()) {
        auto put = webdav_put_file(connection(), config_, "w.md", "second", files["w.md"].etag, false);
        EXPECT_EQ(put.message(), NO_STRONG_ETAG);
        EXPECT_EQ(webdav_delete_file(connection(), config_, "w.md", files["w.md"].etag).message(),
                  NO_STRONG_ETAG);
        EXPECT_EQ(remote("w.md"), "first");
    }
    // Apache's tags turn strong once the modification time is more than a second in the past.
    const auto modified = std::filesystem::last_write_time(server_.data() / "Lumaret" / "w.md");
    while (std::filesystem::file_time_type::clock::now() - modified < std::chrono::milliseconds(2100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    files.clear();
    folders.clear();
    ASSERT_TRUE(list_remote_tree(connection(), config_, "", files, folders, foreign).ok());
    ASSERT_FALSE(files["w.md"].etag.empty());
    auto put = webdav_put_file(connection(), config_, "w.md", "second", files["w.md"].etag, false);
    ASSERT_TRUE(put.ok()) << put.message();
    EXPECT_FALSE(put->precondition_failed);
    EXPECT_EQ(remote("w.md"), "second");
}

}  // namespace
}  // namespace lumaret::sync
