// The WebDAV client against a real Apache httpd through the scripted fault proxy: races with another
// device held at a gate, connections cut mid-body, and what the server side really received.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/apache_dav.h"
#include "support/dav_fault_proxy.h"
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
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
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

}  // namespace
}  // namespace lumaret::sync
