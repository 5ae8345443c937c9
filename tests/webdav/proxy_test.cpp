// The WebDAV client against a real Apache httpd through the scripted fault proxy: races with another
// device held at a gate, connections cut mid-body, and what the server side really received.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/apache_dav.h"
#include "support/dav_fault_proxy.h"
#include "support/proxy_environment.h"
#include "sync/deletions.h"
#include "sync/e2e.h"
#include "sync/shared.h"
#include "sync/tombstones.h"
#include "sync/webdav.h"

namespace lumaret::sync {
namespace {

using test_support::ApacheDav;
using test_support::DavFaultProxy;
using Rule = DavFaultProxy::Rule;

constexpr const char* LOG_PATH = "/dav/R/.lumaret_tombstones.json";

class ProxiedApache : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::clear_proxy_environment();
        ASSERT_TRUE(apache_.start()) << apache_.error();
        ASSERT_TRUE(proxy_.start(apache_.port()));
        config_.webdav_url = proxy_.url("/dav");
        config_.webdav_remote_dir = "R";
        config_.webdav_username = ApacheDav::USER;
        config_.webdav_password = ApacheDav::PASSWORD;
        open();
        ASSERT_TRUE(webdav_make_dirs(connection(), config_, "").ok());
        proxy_.clear();
    }
    void open(WebDavLimits limits = {}) {
        connection_.reset();
        auto connection =
            open_webdav_connection(config_, progress_, limits,
                                   [this](std::chrono::milliseconds w) { sleeps_.push_back(w.count()); });
        ASSERT_TRUE(connection.ok()) << connection.message();
        connection_.emplace(std::move(connection).value());
    }
    WebDavConnection& connection() { return *connection_; }

    // A second device of the same remote folder, talking to Apache directly.
    Result<RemoteTombstones> other_device_pushes(const RemoteTombstones& ours) {
        VaultSyncConfig other = config_;
        other.webdav_url = apache_.dav_url();
        ProgressReporter quiet;
        auto connection = open_webdav_connection(other, quiet, {}, [](std::chrono::milliseconds) {});
        if (!connection) return std::move(connection).error();
        auto base = fetch_remote_tombstones(*connection, other);
        if (!base) return std::move(base).error();
        return push_remote_tombstones(*connection, other, base->log, ours, base->state);
    }

    ApacheDav apache_;
    DavFaultProxy proxy_;
    VaultSyncConfig config_;
    ProgressReporter progress_;
    std::vector<int64_t> sleeps_;
    std::optional<WebDavConnection> connection_;
};

TEST_F(ProxiedApache, ConcurrentCreationOfTheLogIsMergedNotOverwritten) {
    auto base = fetch_remote_tombstones(connection(), config_);
    ASSERT_TRUE(base.ok()) << base.message();
    ASSERT_FALSE(base->state.has_value());

    // Our create-only store waits at the proxy while the other device creates the log.
    proxy_.add(Rule().method("PUT").path(LOG_PATH).times(1).hold("store"));
    const RemoteTombstones ours{{{"ours.md", 7}}, {{"gone", 3}}};
    std::optional<Result<RemoteTombstones>> pushed;
    std::thread run(
        [&] { pushed.emplace(push_remote_tombstones(connection(), config_, base->log, ours, base->state)); });
    const bool held = proxy_.wait_held("store");
    auto theirs = other_device_pushes(RemoteTombstones{{{"theirs.md", 9}}, {}});
    proxy_.release("store");
    run.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(theirs.ok()) << theirs.message();
    ASSERT_TRUE(pushed->ok()) << pushed->message();

    const RemoteTombstones both{{{"ours.md", 7}, {"theirs.md", 9}}, {{"gone", 3}}};
    EXPECT_EQ(**pushed, both);
    EXPECT_EQ(remote_tombstones_from_json(apache_.read_file("R/.lumaret_tombstones.json")).value(), both);
    // First the create-only store, refused; after the back-off a fresh read without caches and a
    // store guarded by the tag of what the other device wrote.
    const auto requests = proxy_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].status, 404);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].if_none_match, "*");
    EXPECT_EQ(requests[1].if_match, std::nullopt);
    EXPECT_EQ(requests[1].status, 412);
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].status, 200);
    EXPECT_EQ(*requests[2].header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(requests[3].method, "PUT");
    ASSERT_TRUE(requests[3].if_match.has_value());
    EXPECT_TRUE(requests[3].if_match->starts_with("\"")) << *requests[3].if_match;
    EXPECT_EQ(requests[3].if_none_match, std::nullopt);
    EXPECT_EQ(requests[3].status, 204);
    EXPECT_EQ(sleeps_, std::vector<int64_t>{20});
}

TEST_F(ProxiedApache, FileRevivedByAnotherDeviceDuringThePushIsNotDeleted) {
    apache_.put_file("R/.lumaret_tombstones.json", R"({"files":{"a.md":1}})");
    apache_.put_file("R/a.md", "revived");
    apache_.put_file("R/b.md", "b");
    auto base = fetch_remote_tombstones(connection(), config_);
    ASSERT_TRUE(base.ok()) << base.message();
    auto tag_of = [&](const std::string& path) {
        auto got = webdav_get_file(connection(), config_, path);
        return got.ok() ? got->file.etag : std::string();
    };
    DeletionPlan plan;
    plan.remote = {{"a.md", tag_of("a.md")}, {"b.md", tag_of("b.md")}};

    // While our store waits, the other device takes "a.md" out of the log: it brought the file back.
    proxy_.add(Rule().method("PUT").path(LOG_PATH).times(1).hold("store"));
    const RemoteTombstones ours{{{"a.md", 1}, {"b.md", 2}}, {}};
    std::optional<Result<RemoteTombstones>> pushed;
    std::thread run(
        [&] { pushed.emplace(push_remote_tombstones(connection(), config_, base->log, ours, base->state)); });
    const bool held = proxy_.wait_held("store");
    auto theirs = other_device_pushes(RemoteTombstones{});
    proxy_.release("store");
    run.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(theirs.ok()) << theirs.message();
    ASSERT_TRUE(pushed->ok()) << pushed->message();
    EXPECT_EQ(**pushed, (RemoteTombstones{{{"b.md", 2}}, {}}));

    const auto vault = apache_.data().parent_path() / "vault";
    std::filesystem::create_directories(vault);
    EXPECT_EQ(apply_deletions(plan, vault, connection(), config_, {}, **pushed).message(),
              TOMBSTONES_CHANGED);
    EXPECT_EQ(apache_.read_file("R/a.md"), "revived");
    EXPECT_EQ(apache_.read_file("R/b.md"), "b");
    EXPECT_TRUE(proxy_.requests("DELETE").empty());
}

TEST_F(ProxiedApache, PlainLogIsStoredEncryptedUnderItsTagOnceEncryptionIsOn) {
    apache_.put_file("R/.lumaret_tombstones.json", R"({"files":{"a.md":1}})");
    config_.e2e_enabled = true;
    config_.e2e_passphrase = "phrase";
    auto base = fetch_remote_tombstones(connection(), config_);
    ASSERT_TRUE(base.ok()) << base.message();
    ASSERT_TRUE(base->state.has_value());
    EXPECT_FALSE(base->state->encrypted);
    auto pushed = push_remote_tombstones(connection(), config_, base->log, base->log, base->state);
    ASSERT_TRUE(pushed.ok()) << pushed.message();
    const std::string stored = apache_.read_file("R/.lumaret_tombstones.json");
    ASSERT_TRUE(stored.starts_with("LUMARET1"));
    EXPECT_EQ(remote_tombstones_from_json(decrypt_e2e_payload(stored, "phrase").value()).value(), base->log);
    const auto puts = proxy_.requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].if_match, "\"" + base->state->etag + "\"");
    EXPECT_EQ(puts[0].status, 204);
}

TEST_F(ProxiedApache, AnswerHeldAfterTheServerActed) {
    proxy_.add(Rule().method("PUT").path("/dav/R/h.md").hold_response("answer"));
    std::optional<Result<PutOutcome>> put;
    std::thread run(
        [&] { put.emplace(webdav_put_file(connection(), config_, "h.md", "held", std::nullopt, false)); });
    const bool held = proxy_.wait_held("answer");
    // Apache has stored the file while the client still waits for the answer.
    const std::string stored = apache_.read_file("R/h.md");
    proxy_.release("answer");
    run.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(stored, "held");
    ASSERT_TRUE(put->ok()) << put->message();
    EXPECT_FALSE((*put)->precondition_failed);
}

TEST_F(ProxiedApache, DownloadCutMidBodyFailsAndTheNextReadIsWhole) {
    const std::string body(200'000, 'n');
    apache_.put_file("R/long.md", body);
    proxy_.add(Rule().method("GET").path("/dav/R/long.md").times(1).cut_response_after(1000));
    auto cut = webdav_get_file(connection(), config_, "long.md");
    EXPECT_TRUE(cut.message().starts_with("Read bytes long.md failed: ")) << cut.message();
    auto whole = webdav_get_file(connection(), config_, "long.md");
    ASSERT_TRUE(whole.ok()) << whole.message();
    EXPECT_EQ(whole->file.bytes, body);
    // The proxy counts a piece once the socket took it, so the counts are final once it is done.
    ASSERT_EQ(proxy_.wait_requests(2, true), 2u);
    const auto gets = proxy_.requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].response_bytes, 1000u);
    EXPECT_EQ(gets[1].response_bytes, body.size());
}

TEST_F(ProxiedApache, UploadCutMidBodyStoresNothing) {
    const std::string body(300'000, 'u');
    // A new file: the create-only store dies after 1000 bytes and nothing appears on the server. Every
    // attempt is cut, since the HTTP library sends a request once more on a fresh connection when a
    // kept-alive one died before any answer (harmless: the precondition still guards it).
    proxy_.add(Rule().method("PUT").path("/dav/R/new.md").cut_request_after(1000));
    auto cut = webdav_put_file(connection(), config_, "new.md", body, std::nullopt, false);
    EXPECT_TRUE(cut.message().starts_with("PUT new.md failed: ")) << cut.message();
    // An existing file keeps its old content when the guarded overwrite dies on the way.
    apache_.put_file("R/old.md", "old");
    auto tag = webdav_get_file(connection(), config_, "old.md");
    ASSERT_TRUE(tag.ok()) << tag.message();
    proxy_.add(Rule().method("PUT").path("/dav/R/old.md").cut_request_after(1000));
    auto overwrite = webdav_put_file(connection(), config_, "old.md", body, tag->file.etag, false);
    EXPECT_TRUE(overwrite.message().starts_with("PUT old.md failed: ")) << overwrite.message();

    // The proxy passed the partial bodies on; Apache has logged every one of them (it logs a
    // request once done with it) before the files are looked at.
    const auto puts = proxy_.requests("PUT");
    ASSERT_GE(puts.size(), 2u);
    ASSERT_EQ(proxy_.wait_requests(puts.size() + 1, true), puts.size() + 1);
    EXPECT_EQ(apache_.wait_method("PUT", puts.size()).size(), puts.size());
    EXPECT_FALSE(std::filesystem::exists(apache_.data() / "R" / "new.md"));
    EXPECT_EQ(apache_.read_file("R/old.md"), "old");
    for (const auto& put : puts) {
        EXPECT_EQ(put.declared, body.size());
        EXPECT_EQ(put.received, 1000u);
    }
    proxy_.clear_rules();
    // The same overwrite, uncut, goes through under the tag it was guarded by.
    auto stored = webdav_put_file(connection(), config_, "old.md", body, tag->file.etag, false);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_FALSE(stored->precondition_failed);
    EXPECT_EQ(apache_.read_file("R/old.md"), body);
}

TEST_F(ProxiedApache, DeclaredLengthIsWhatArrives) {
    // What the client announces is what it sends, plain and encrypted (52 bytes more), and a large
    // body goes at once, without waiting for a "100 Continue".
    const std::string large(3u << 20, 'L');
    ASSERT_TRUE(webdav_put_file(connection(), config_, "p.md", "seven b", std::nullopt, false).ok());
    ASSERT_TRUE(webdav_put_file(connection(), config_, "large.md", large, std::nullopt, false).ok());
    config_.e2e_enabled = true;
    config_.e2e_passphrase = "phrase";
    ASSERT_TRUE(webdav_put_file(connection(), config_, "e.md", "seven b", std::nullopt, false).ok());
    const auto puts = proxy_.requests("PUT");
    ASSERT_EQ(puts.size(), 3u);
    const std::vector<uint64_t> sizes = {7, large.size(), 7 + 52};
    for (size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].declared, sizes[i]) << puts[i].path;
        EXPECT_EQ(puts[i].received, sizes[i]) << puts[i].path;
        EXPECT_EQ(puts[i].header("Expect"), nullptr) << puts[i].path;
        EXPECT_EQ(puts[i].if_none_match, "*") << puts[i].path;
    }
    // One kept-alive connection carried the run's requests.
    for (const auto& put : puts) EXPECT_EQ(put.connection, puts[0].connection) << put.path;
    EXPECT_EQ(apache_.read_file("R/large.md"), large);
    EXPECT_TRUE(apache_.read_file("R/e.md").starts_with("LUMARET1"));
}

TEST_F(ProxiedApache, AttachmentCapsOnARealServer) {
    config_.sync_attachments = true;
    config_.e2e_enabled = true;
    config_.e2e_passphrase = "phrase";
    const std::string full(ATTACHMENT_CAP_BYTES, 'a');
    // 64 MiB of plaintext encrypted: the largest payload, 64 MiB + 52, read and decrypted.
    auto sealed = encrypt_e2e_payload(full, "phrase");
    ASSERT_TRUE(sealed.ok());
    ASSERT_EQ(sealed->size(), ATTACHMENT_PAYLOAD_CAP_BYTES);
    apache_.put_file("R/full.pdf", *sealed);
    auto read = webdav_get_file(connection(), config_, "full.pdf");
    ASSERT_TRUE(read.ok()) << read.message();
    ASSERT_EQ(read->kind, FetchResult::Kind::Found);
    EXPECT_TRUE(read->file.encrypted);
    EXPECT_TRUE(read->file.bytes == full);

    // One plaintext byte more, stored plain: read to the cap, then refused.
    apache_.put_file("R/over.pdf", full + "b");
    auto over = webdav_get_file(connection(), config_, "over.pdf");
    ASSERT_TRUE(over.ok()) << over.message();
    EXPECT_EQ(over->kind, FetchResult::Kind::TooLarge);

    // Encrypted, it is a payload of 67,108,917 bytes: Apache declares it and the body is never read.
    // What the proxy could hand to the socket before the client hung up is bounded by the kernel's
    // buffers, far below the declared length.
    sealed = encrypt_e2e_payload(full + "b", "phrase");
    ASSERT_TRUE(sealed.ok());
    ASSERT_EQ(sealed->size(), ATTACHMENT_PAYLOAD_CAP_BYTES + 1);
    apache_.put_file("R/sealed-over.pdf", *sealed);
    sealed->clear();
    auto refused = webdav_get_file(connection(), config_, "sealed-over.pdf");
    ASSERT_TRUE(refused.ok()) << refused.message();
    EXPECT_EQ(refused->kind, FetchResult::Kind::TooLarge);
    ASSERT_EQ(proxy_.wait_requests(3, true), 3u);
    const auto gets = proxy_.requests("GET");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0].response_bytes, ATTACHMENT_PAYLOAD_CAP_BYTES);
    EXPECT_LT(gets[2].response_bytes, uint64_t{16} << 20);
}

TEST_F(ProxiedApache, ListingCutMidBodyIsNeverTakenForTheTruth) {
    for (int i = 0; i < 40; ++i) apache_.put_file("R/Sub/note " + std::to_string(i) + ".md", "n");
    apache_.put_file("R/top.md", "t");
    // The subfolder's listing breaks off after its first kilobyte: the whole tree fails, so no
    // file missing from the cut listing can pass for deleted on the server.
    proxy_.add(Rule().method("PROPFIND").path("/dav/R/Sub/").times(1).cut_response_after(1024));
    std::map<std::string, RemoteEntry> files;
    std::set<std::string> folders, foreign;
    auto walked = list_remote_tree(connection(), config_, "", files, folders, foreign);
    EXPECT_TRUE(walked.message().starts_with("Failed to read PROPFIND XML: ")) << walked.message();
    ASSERT_EQ(proxy_.wait_requests(2, true), 2u);
    const auto cut = proxy_.requests("PROPFIND");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].status, 207);
    EXPECT_EQ(cut[1].response_bytes, 1024u);

    files.clear();
    folders.clear();
    ASSERT_TRUE(list_remote_tree(connection(), config_, "", files, folders, foreign).ok());
    EXPECT_EQ(files.size(), 41u);
    EXPECT_EQ(folders, std::set<std::string>{"Sub"});
}

}  // namespace
}  // namespace lumaret::sync
