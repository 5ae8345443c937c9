// The WebDAV client against the scripted test server: statuses, retries, limits and headers that a
// real server gives only by accident.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/digest.h"
#include "common/encoding.h"
#include "support/http_server.h"
#include "support/proxy_environment.h"
#include "sync/e2e.h"
#include "sync/shared.h"
#include "sync/webdav.h"

namespace lumaret::sync {
namespace {

using test_support::TestHttpServer;

json::Value headers(std::vector<std::pair<std::string, std::string>> list) {
    json::Array out;
    for (auto& [k, v] : list) out.push_back(json::Value(json::Array{json::Value(k), json::Value(v)}));
    return json::Value(std::move(out));
}

json::Value reply_with(int status, const std::string& body,
                       std::vector<std::pair<std::string, std::string>> h) {
    json::Value r = TestHttpServer::reply(status, body);
    r.set("headers", headers(std::move(h)));
    return r;
}

class FaultServer : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start());
        config_.webdav_url = server_.url("/dav");
        config_.webdav_remote_dir = "R";
        open();
    }
    void open(WebDavLimits limits = {}) {
        connection_.reset();
        auto connection = open_webdav_connection(
            config_, progress_, limits,
            [this](std::chrono::milliseconds wait) { waits_.push_back(wait.count()); });
        ASSERT_TRUE(connection.ok()) << connection.message();
        connection_.emplace(std::move(connection).value());
    }
    WebDavConnection& connection() { return *connection_; }

    TestHttpServer server_;
    VaultSyncConfig config_;
    std::vector<std::string> phases_;
    ProgressReporter progress_{[this](const SyncProgress& p) { phases_.push_back(p.phase); }};
    std::vector<int64_t> waits_;
    std::optional<WebDavConnection> connection_;
};

TEST_F(FaultServer, GetStatusesAndBodies) {
    server_.route("/dav/R/gone.md", TestHttpServer::reply(404));
    server_.route("/dav/R/empty.md", TestHttpServer::reply(204));
    server_.route("/dav/R/cached.md", TestHttpServer::reply(304));
    server_.route("/dav/R/moved.md", reply_with(301, "", {{"Location", server_.url("/dav/R/gone.md")}}));
    server_.route("/dav/R/seven.md", reply_with(200, "LUMARET", {{"ETag", "\"s7\""}}));
    auto sealed = encrypt_e2e_payload("secret", "pass");
    ASSERT_TRUE(sealed.ok());
    json::Value encrypted = TestHttpServer::reply(200);
    encrypted.set("body_b64", base64_encode(*sealed));
    server_.route("/dav/R/sealed.md", encrypted);

    EXPECT_EQ(webdav_get_file(connection(), config_, "gone.md")->kind, FetchResult::Kind::Absent);
    EXPECT_EQ(webdav_get_file(connection(), config_, "empty.md").message(), "GET empty.md returned HTTP 204");
    EXPECT_EQ(webdav_get_file(connection(), config_, "cached.md").message(),
              "GET cached.md returned HTTP 304");
    EXPECT_EQ(webdav_get_file(connection(), config_, "moved.md").message(), "GET moved.md returned HTTP 301");
    auto seven = webdav_get_file(connection(), config_, "seven.md");
    ASSERT_TRUE(seven.ok()) << seven.message();
    EXPECT_EQ(seven->file.bytes, "LUMARET");
    EXPECT_FALSE(seven->file.encrypted);
    EXPECT_EQ(seven->file.etag, "s7");
    EXPECT_EQ(webdav_get_file(connection(), config_, "sealed.md").message(), ENCRYPTED_WITHOUT_E2E);
    config_.e2e_enabled = true;
    config_.e2e_passphrase = "pass";
    auto opened = webdav_get_file(connection(), config_, "sealed.md");
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(opened->file.bytes, "secret");
    EXPECT_TRUE(opened->file.encrypted);

    // The 301 was answered, not followed: no request reached its target after the first GET of it.
    size_t gone = 0;
    for (const auto& r : server_.requests()) gone += r.path == "/dav/R/gone.md";
    EXPECT_EQ(gone, 1u);
}

TEST_F(FaultServer, HeadersOfEveryRequest) {
    server_.route("/dav/R/n.md", TestHttpServer::reply(200, "x"));
    server_.route("/dav/R/.lumaret_tombstones.json", TestHttpServer::reply(200, "{}"));
    ASSERT_TRUE(webdav_get_file(connection(), config_, "n.md").ok());
    ASSERT_TRUE(webdav_get_file(connection(), config_, ".lumaret_tombstones.json").ok());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        // Empty credentials still authenticate: ":" in Base64.
        ASSERT_NE(r.header("Authorization"), nullptr);
        EXPECT_EQ(*r.header("Authorization"), "Basic Og==");
        ASSERT_NE(r.header("Accept-Encoding"), nullptr);
        EXPECT_EQ(*r.header("Accept-Encoding"), "identity");
        EXPECT_EQ(r.header("Expect"), nullptr);
    }
    EXPECT_EQ(requests[0].header("Cache-Control"), nullptr);
    EXPECT_EQ(requests[0].header("Pragma"), nullptr);
    ASSERT_NE(requests[1].header("Cache-Control"), nullptr);
    EXPECT_EQ(*requests[1].header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(*requests[1].header("Pragma"), "no-cache");
}

TEST_F(FaultServer, RetryTable) {
    struct Case {
        std::optional<std::string> retry_after;
        std::optional<int64_t> wait_ms;  // none: the 503 is returned without a retry
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"1", 1000},
        {"2", 2000},
        {"+2", 2000},
        {"3", std::nullopt},
        {"-1", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, 350},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = "f" + std::to_string(index++) + ".md";
        json::Value busy = c.retry_after ? reply_with(503, "busy", {{"Retry-After", *c.retry_after}})
                                         : TestHttpServer::reply(503, "busy");
        server_.route("/dav/R/" + path, json::Value(json::Array{busy, TestHttpServer::reply(200, "fine")}));
        waits_.clear();
        phases_.clear();
        report_sync_progress(progress_, "download", 1, 2);
        phases_.clear();
        server_.clear();
        server_.route("/dav/R/" + path, json::Value(json::Array{busy, TestHttpServer::reply(200, "fine")}));
        auto got = webdav_get_file(connection(), config_, path);
        const auto requests = server_.requests();
        if (c.wait_ms) {
            ASSERT_TRUE(got.ok()) << path << ": " << got.message();
            EXPECT_EQ(got->file.bytes, "fine");
            EXPECT_EQ(waits_, std::vector<int64_t>{*c.wait_ms}) << path;
            EXPECT_EQ(requests.size(), 2u) << path;
            EXPECT_EQ(phases_, (std::vector<std::string>{"retry", "download"})) << path;
        } else {
            EXPECT_EQ(got.message(), "GET " + path + " returned HTTP 503");
            EXPECT_TRUE(waits_.empty()) << path;
            EXPECT_EQ(requests.size(), 1u) << path;
        }
    }
    // Only the three "come back later" statuses are sent again.
    for (const auto& [status, resent] : std::vector<std::pair<int, bool>>{
             {502, true}, {504, true}, {500, false}, {429, false}, {401, false}, {403, false}}) {
        server_.clear();
        const std::string path = "s" + std::to_string(status) + ".md";
        server_.route("/dav/R/" + path,
                      json::Value(json::Array{reply_with(status, "", {{"Retry-After", "0"}}),
                                              TestHttpServer::reply(200, "fine")}));
        auto got = webdav_get_file(connection(), config_, path);
        if (resent) {
            ASSERT_TRUE(got.ok()) << status << ": " << got.message();
            EXPECT_EQ(server_.requests().size(), 2u) << status;
        } else {
            EXPECT_EQ(got.message(), "GET " + path + " returned HTTP " + std::to_string(status));
            EXPECT_EQ(server_.requests().size(), 1u) << status;
        }
    }
    // A second busy answer is returned as it is: exactly one resend.
    server_.clear();
    server_.route("/dav/R/twice.md", TestHttpServer::reply(502));
    EXPECT_EQ(webdav_get_file(connection(), config_, "twice.md").message(), "GET twice.md returned HTTP 502");
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FaultServer, AttachmentCaps) {
    config_.sync_attachments = true;
    auto generated = [](uint64_t size) {
        json::Value r = TestHttpServer::reply(200);
        json::Value g = json::Object{};
        g.set("size", size);
        g.set("pattern", "abc");
        r.set("generate", g);
        return r;
    };
    server_.route("/dav/R/exact.pdf", generated(ATTACHMENT_CAP_BYTES));
    server_.route("/dav/R/over.pdf", generated(ATTACHMENT_CAP_BYTES + 1));
    auto exact = webdav_get_file(connection(), config_, "exact.pdf");
    ASSERT_TRUE(exact.ok()) << exact.message();
    EXPECT_EQ(exact->kind, FetchResult::Kind::Found);
    EXPECT_EQ(exact->file.bytes.size(), ATTACHMENT_CAP_BYTES);
    EXPECT_EQ(webdav_get_file(connection(), config_, "over.pdf")->kind, FetchResult::Kind::TooLarge);

    // A declared length over the payload cap is refused before any body byte is taken.
    json::Value declared = generated(ATTACHMENT_PAYLOAD_CAP_BYTES + 1);
    server_.route("/dav/R/declared.pdf", declared);
    EXPECT_EQ(webdav_get_file(connection(), config_, "declared.pdf")->kind, FetchResult::Kind::TooLarge);
}

TEST_F(FaultServer, NoteBodyLimitAndStalls) {
    WebDavLimits limits;
    limits.file_body = 1000;
    limits.request_timeout = std::chrono::milliseconds(700);
    open(limits);
    json::Value endless = TestHttpServer::reply(200);
    json::Value g = json::Object{};
    g.set("size", uint64_t{1} << 40);
    g.set("pattern", "note ");
    endless.set("generate", g);
    endless.set("content_length", json::Value());
    server_.route("/dav/R/endless.md", endless);
    EXPECT_EQ(webdav_get_file(connection(), config_, "endless.md").message(),
              "Read bytes endless.md failed: the body exceeds the limit of 1000 bytes");

    json::Value hang = TestHttpServer::reply(200);
    hang.set("hang", true);
    server_.route("/dav/R/hang.md", hang);
    auto stalled = webdav_get_file(connection(), config_, "hang.md");
    EXPECT_TRUE(stalled.message().starts_with("GET hang.md failed: ")) << stalled.message();

    json::Value stall = TestHttpServer::reply(200, std::string(100, 'x'));
    stall.set("stall_after", 10);
    server_.route("/dav/R/stall.md", stall);
    auto cut = webdav_get_file(connection(), config_, "stall.md");
    EXPECT_TRUE(cut.message().starts_with("Read bytes stall.md failed: ")) << cut.message();
}

TEST_F(FaultServer, WriteStatusTables) {
    const std::vector<std::pair<int, std::string>> puts = {{201, ""},
                                                           {204, ""},
                                                           {412, "412"},
                                                           {409, "PUT p.md returned HTTP 409"},
                                                           {403, "PUT p.md returned HTTP 403"},
                                                           {301, "PUT p.md returned HTTP 301"},
                                                           {500, "PUT p.md returned HTTP 500"}};
    for (const auto& [status, expected] : puts) {
        server_.route("/dav/R/p.md", reply_with(status, "", {{"ETag", "\"new\""}}));
        auto put = webdav_put_file(connection(), config_, "p.md", "b", std::nullopt, false);
        if (expected.empty()) {
            ASSERT_TRUE(put.ok()) << status;
            EXPECT_FALSE(put->precondition_failed);
            EXPECT_EQ(put->etag, "new");
        } else if (expected == "412") {
            ASSERT_TRUE(put.ok()) << status;
            EXPECT_TRUE(put->precondition_failed);
        } else {
            EXPECT_EQ(put.message(), expected);
        }
    }
    for (int status : {200, 201, 204, 301, 405, 409}) {
        server_.route("/dav/R", TestHttpServer::reply(status));
        EXPECT_TRUE(webdav_make_dirs(connection(), config_, "").ok()) << status;
    }
    for (int status : {403, 500, 207}) {
        server_.route("/dav/R", TestHttpServer::reply(status));
        EXPECT_EQ(webdav_make_dirs(connection(), config_, "").message(),
                  "MKCOL " + server_.url("/dav/R") + " returned HTTP " + std::to_string(status));
    }
    for (const auto& [status, ok] : std::vector<std::pair<int, bool>>{
             {200, true}, {204, true}, {404, true}, {412, false}, {423, false}, {500, false}}) {
        server_.route("/dav/R/d.md", TestHttpServer::reply(status));
        auto deleted = webdav_delete_file(connection(), config_, "d.md", "t");
        if (ok) {
            EXPECT_TRUE(deleted.ok()) << status;
        } else {
            EXPECT_EQ(deleted.message(), "DELETE d.md returned HTTP " + std::to_string(status));
        }
    }
    // A deletion-log write carries the bare token as it is; other tags are refused before sending.
    server_.clear();
    server_.route("/dav/R/.lumaret_tombstones.json", TestHttpServer::reply(201));
    EXPECT_TRUE(
        webdav_put_file(connection(), config_, ".lumaret_tombstones.json", "{}", std::string("abc-1"), true)
            .ok());
    EXPECT_EQ(webdav_put_file(connection(), config_, ".lumaret_tombstones.json", "{}", std::nullopt, true)
                  .message(),
              "Missing WebDAV deletion log ETag");
    EXPECT_EQ(
        webdav_put_file(connection(), config_, ".lumaret_tombstones.json", "{}", std::string("\"q\""), true)
            .message(),
        "Invalid WebDAV deletion log ETag");
    EXPECT_EQ(webdav_put_file(connection(), config_, "other.json", "{}", std::string("abc"), true).message(),
              "Invalid WebDAV deletion log ETag");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].header("If-Match"), "abc-1");
}

TEST_F(FaultServer, MessagesLeaveOutTheUserInfoOfTheAddress) {
    config_.webdav_url = "http://someone:hunter2@127.0.0.1:" + std::to_string(server_.port()) + "/dav";
    open();
    server_.route("/dav/R", TestHttpServer::reply(403));
    EXPECT_EQ(webdav_make_dirs(connection(), config_, "").message(),
              "MKCOL " + server_.url("/dav/R") + " returned HTTP 403");
}

TEST_F(FaultServer, ListingAndLogLimits) {
    WebDavLimits limits;
    limits.propfind_body = 600;
    limits.tombstones_body = 100;
    open(limits);
    const std::string listing =
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/R/</d:href><d:propstat><d:status>HTTP/1.1 "
        "200 OK"
        "</d:status></d:propstat></d:response></d:multistatus>";
    server_.route("/dav/R/", TestHttpServer::reply(207, listing));
    auto listed = webdav_list_dir(connection(), config_, "");
    ASSERT_TRUE(listed.ok()) << listed.message();
    EXPECT_TRUE(listed->empty());
    // The request went out as a depth-1 PROPFIND of the folder with its trailing slash.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PROPFIND");
    EXPECT_EQ(*requests[0].header("Depth"), "1");
    EXPECT_EQ(requests[0].body.size(), 144u);

    server_.route("/dav/R/", TestHttpServer::reply(207, listing + std::string(600, ' ')));
    EXPECT_EQ(webdav_list_dir(connection(), config_, "").message(),
              "Failed to read PROPFIND XML: the body exceeds the limit of 600 bytes");
    json::Value not_utf8 = TestHttpServer::reply(207);
    not_utf8.set("body_b64", base64_encode("<a>\xFF</a>"));
    server_.route("/dav/R/", not_utf8);
    EXPECT_TRUE(webdav_list_dir(connection(), config_, "").message().starts_with("Invalid WebDAV listing: "));
    server_.route("/dav/R/", TestHttpServer::reply(500, listing));
    EXPECT_EQ(webdav_list_dir(connection(), config_, "").message(), "WebDAV HTTP 500");

    server_.route("/dav/R/.lumaret_tombstones.json",
                  TestHttpServer::reply(200, std::string(100, ' ') + "{}"));
    EXPECT_EQ(webdav_get_file(connection(), config_, ".lumaret_tombstones.json").message(),
              "Read bytes .lumaret_tombstones.json failed: the body exceeds the limit of 100 bytes");
    server_.route("/dav/R/.lumaret_tombstones.json", TestHttpServer::reply(200, std::string(98, ' ') + "{}"));
    EXPECT_TRUE(webdav_get_file(connection(), config_, ".lumaret_tombstones.json").ok());
}

TEST(WebDavAddresses, FileUrlTable) {
    struct Case {
        std::string url, remote, path, expected;
    };
    const std::vector<Case> cases = {
        {"https://h/dav/ ", "/Lumaret/", "Notes/a b.md", "https://h/dav/Lumaret/Notes/a%20b.md"},
        {"https://h/dav///", "", "", "https://h/dav"},
        {"https://h/dav", "/Lumaret/", "", "https://h/dav/Lumaret"},
        {"https://h/dav", "a//b", "//x//y.md/", "https://h/dav/a/b/x/y.md"},
        {"https://h", "R", "\xD0\xB6 ~-._!.md", "https://h/R/%D0%B6%20~-._%21.md"},
        {"https://h", "R", "100%#?.md", "https://h/R/100%25%23%3F.md"},
    };
    for (const auto& c : cases) {
        VaultSyncConfig config;
        config.webdav_url = c.url;
        config.webdav_remote_dir = c.remote;
        EXPECT_EQ(webdav_file_url(config, c.path), c.expected) << c.url << " " << c.remote << " " << c.path;
    }
}

TEST(WebDavAddresses, EndpointIdentity) {
    VaultSyncConfig base;
    base.webdav_url = "https://h/dav";
    base.webdav_remote_dir = "Lumaret";
    base.webdav_username = "u";
    const std::string id = webdav_endpoint_id(base);
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id, sha256_hex(std::string("https://h/dav/Lumaret\0u", 23)));
    auto with = [&](auto change) {
        VaultSyncConfig c = base;
        change(c);
        return webdav_endpoint_id(c);
    };
    EXPECT_EQ(with([](auto& c) { c.webdav_password = "other"; }), id);
    EXPECT_EQ(with([](auto& c) { c.e2e_enabled = true; }), id);
    EXPECT_EQ(with([](auto& c) { c.webdav_url = "  https://h/dav/ "; }), id);
    EXPECT_EQ(with([](auto& c) { c.webdav_username = " u "; }), id);
    EXPECT_NE(with([](auto& c) { c.webdav_username = "v"; }), id);
    EXPECT_NE(with([](auto& c) { c.webdav_remote_dir = "Other"; }), id);
}

TEST(WebDavCredentials, PlainHttpToAnotherHostIsRefusedBeforeAnyRequest) {
    VaultSyncConfig config;
    config.webdav_url = "http://webdav.invalid/dav";
    config.webdav_password = "pw";
    ProgressReporter quiet;
    EXPECT_EQ(open_webdav_connection(config, quiet).message(), platform::http::CREDENTIALS_NEED_HTTPS);
    EXPECT_EQ(check_webdav_connection(config).message(), platform::http::CREDENTIALS_NEED_HTTPS);
    config.webdav_password = " ";
    // Without credentials nothing secret travels; the address then fails as a connection error.
    EXPECT_TRUE(check_webdav_connection(config).message().starts_with("Connection error: "));
}

}  // namespace
}  // namespace lumaret::sync
