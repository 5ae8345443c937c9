// The shared deletion log: its strict reader, the three-way merge and the guarded store.

#include "sync/tombstones.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/apache_dav.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/proxy_environment.h"
#include "sync/e2e.h"

namespace lumaret::sync {
namespace {

using test_support::ApacheDav;
using test_support::TestHttpServer;

// Texts go through remote_tombstones_from_json in two passes. The first checks what is accepted or
// refused, the second the exact wording of refusals. A final round trip ties the reader to
// remote_tombstones_to_json.
TEST(TombstonesReader, StrictTable) {
    struct Case {
        std::string text;
        std::optional<RemoteTombstones> expected;  // none: refused
    };
    // Accepted forms: a missing field gives an empty map, so {} is an empty log, and a two-element
    // array is read by position as files, then dirs. Refused are unknown or repeated fields, times
    // that are negative or fractional, and paths holding NUL, newline or DEL, even when written as
    // JSON escapes.
    const std::vector<Case> cases = {
        {R"({"files":{"a.md":1},"dirs":{"d":2}})", RemoteTombstones{{{"a.md", 1}}, {{"d", 2}}}},
        {R"({"files":{"a.md":1}})", RemoteTombstones{{{"a.md", 1}}, {}}},
        {R"({})", RemoteTombstones{}},
        {R"([{"a.md":1},{}])", RemoteTombstones{{{"a.md", 1}}, {}}},
        {R"({"files":{},"dirs":{},"version":1})", std::nullopt},
        {R"({"files":{"a.md":-1}})", std::nullopt},
        {R"({"files":{"a.md":1.5}})", std::nullopt},
        {R"({"files":{},"files":{}})", std::nullopt},
        {R"({"files":{"a\u0000b.md":1}})", std::nullopt},
        {R"({"dirs":{"a\nb":1}})", std::nullopt},
        {R"({"files":{"a\u007f":1}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = remote_tombstones_from_json(c.text);
        if (c.expected) {
            // An assertion rather than an expectation, because the next line dereferences the
            // result.
            ASSERT_TRUE(got.ok()) << c.text << ": " << got.message();
            EXPECT_EQ(*got, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(got.ok()) << c.text;
        }
    }
    // The reader's own texts, word for word, with the JSON reader's position: they reach the user
    // behind "Invalid WebDAV deletion log: ".
    const std::vector<std::pair<std::string, std::string>> messages = {
        {R"({"version":1})", "unknown field `version`, expected `files` or `dirs` at line 1 column 10"},
        {R"({"files":{},"files":{}})", "duplicate field `files` at line 1 column 19"},
        {R"({"dirs":{},"files":{},"dirs":{}})", "duplicate field `dirs` at line 1 column 28"},
        {R"({"files":{"a\u0001":1}})", "a path holds a control character"},
    };
    // Columns count from 1 and point at the closing quote of the offending key. In {"version":1}
    // the brace is column 1 and the key with its quotes fills 2 to 10, hence column 10. The
    // control character message carries no position.
    for (const auto& [text, message] : messages) {
        EXPECT_EQ(remote_tombstones_from_json(text).message(), message) << text;
    }
    const RemoteTombstones log{{{"x.md", 5}}, {{"y", 6}}};
    EXPECT_EQ(remote_tombstones_from_json(remote_tombstones_to_json(log)).value(), log);
    EXPECT_LT(remote_tombstones_to_json(log).find("\"files\""),
              remote_tombstones_to_json(log).find("\"dirs\""));
}

// Each row gives the log as last fetched, this device's log, the server's log and the merged
// result. An entry one side removed stays removed only if the other side still has the base time:
// a=1 dropped here vanishes against a=1 there, but survives as 5 against a=5. When both sides hold
// a path the later time wins, 9 over 7 in either order, and additions on different paths are
// united.
TEST(TombstonesMerge, Table) {
    struct Case {
        TimeMap base, ours, theirs, expected;
    };
    const std::vector<Case> cases = {
        {{{"a", 1}}, {}, {{"a", 1}}, {}},         {{{"a", 1}}, {}, {{"a", 5}}, {{"a", 5}}},
        {{}, {{"b", 7}}, {{"b", 9}}, {{"b", 9}}}, {{}, {{"b", 9}}, {{"b", 7}}, {{"b", 9}}},
        {{{"c", 1}}, {{"c", 1}}, {}, {}},         {{}, {{"n", 3}}, {{"o", 4}}, {{"n", 3}, {"o", 4}}},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_tombstones(c.base, c.ours, c.theirs), c.expected);
}

// Runs fetch and push against a real Apache, so results can be checked both in the stored file and
// in the requests the server saw.
class TombstonesOnApache : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the connection is opened, since inherited proxy variables could divert
        // requests meant for the local server.
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start()) << server_.error();
        config_.webdav_url = server_.dav_url();
        config_.webdav_remote_dir = "R";
        config_.webdav_username = ApacheDav::USER;
        config_.webdav_password = ApacheDav::PASSWORD;
        auto connection = open_webdav_connection(config_, progress_);
        ASSERT_TRUE(connection.ok()) << connection.message();
        connection_.emplace(std::move(connection).value());
        // WebDAV refuses a PUT into a missing collection, so R has to exist before a test pushes a
        // log.
        ASSERT_TRUE(webdav_make_dirs(*connection_, config_, "").ok());
    }
    size_t puts() { return server_.wait_method("PUT", 0).size(); }

    ApacheDav server_;
    VaultSyncConfig config_;
    ProgressReporter progress_;
    // Filled in by SetUp once the server runs. Being declared last, it is destroyed before the
    // reporter, settings and server it was opened with.
    std::optional<WebDavConnection> connection_;
};

TEST_F(TombstonesOnApache, InvalidLogIsRefusedWithTheReadersText) {
    server_.put_file("R/.lumaret_tombstones.json", R"({"files":{},"files":{}})");
    EXPECT_EQ(fetch_remote_tombstones(*connection_, config_).message(),
              "Invalid WebDAV deletion log: duplicate field `files` at line 1 column 19");
}

TEST_F(TombstonesOnApache, NothingChangedSendsNoPutUnlessTheLogMustBeEncrypted) {
    // No log exists on the server yet, and that counts as a successful fetch of an empty one, not
    // as an error.
    auto base = fetch_remote_tombstones(*connection_, config_);
    ASSERT_TRUE(base.ok());
    ASSERT_TRUE(push_remote_tombstones(*connection_, config_, base->log, base->log, base->state).ok());
    EXPECT_FALSE(std::filesystem::exists(server_.data() / "R" / ".lumaret_tombstones.json"));

    // Base and current log are still equal, so the switch to encryption is the sole reason for the
    // next push to write. The fetched state stays valid because the first push stored nothing.
    config_.e2e_enabled = true;
    config_.e2e_passphrase = "phrase";
    ASSERT_TRUE(push_remote_tombstones(*connection_, config_, base->log, base->log, base->state).ok());
    const std::string stored = server_.read_file("R/.lumaret_tombstones.json");
    ASSERT_TRUE(stored.starts_with("LUMARET1"));
    // The independent reader of the payload opens the server's file as it lies on disk.
    const auto plain = server_.data() / "plain.json";
    test_support::ChildProcess python(
        "python3", {std::string(LUMARET_SOURCE_DIR) + "/tests/sync/e2e_verifier.py", "decrypt", "phrase",
                    (server_.data() / "R" / ".lumaret_tombstones.json").string(), plain.string()});
    ASSERT_TRUE(python.started());
    const int status = python.wait();
    // The exit code means something only if the process ended normally, so WIFEXITED is tested
    // first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(remote_tombstones_from_json(server_.read_file("plain.json")).value(), RemoteTombstones{});
    // Read back encrypted, nothing more to write.
    auto again = fetch_remote_tombstones(*connection_, config_);
    ASSERT_TRUE(again.ok()) << again.message();
    ASSERT_TRUE(again->state && again->state->encrypted);
    ASSERT_TRUE(push_remote_tombstones(*connection_, config_, again->log, again->log, again->state).ok());
    // Of the three pushes only the middle one may send a PUT: 0 + 1 + 0.
    EXPECT_EQ(server_.wait_method("PUT", 1).size(), 1u);
    EXPECT_EQ(puts(), 1u);
}

// Plays scripted replies, for refusals and tag forms that a real server would not produce on
// demand.
class TombstonesOnFaultServer : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start());
        config_.webdav_url = server_.url("/dav");
        // With no remote folder the log sits directly under /dav, which is the path the tests
        // route.
        config_.webdav_remote_dir = "";
        // The callback records each requested wait in milliseconds instead of sleeping, so tests
        // can check the back-off without spending the time. It captures this, so sleeps_ has to
        // outlive the connection.
        auto connection = open_webdav_connection(
            config_, progress_, {}, [this](std::chrono::milliseconds w) { sleeps_.push_back(w.count()); });
        ASSERT_TRUE(connection.ok());
        connection_.emplace(std::move(connection).value());
    }
    // The tag is sent exactly as given: callers add the quotes themselves, or leave them out to
    // imitate a server that sends bare tags.
    static json::Value log_reply(const std::string& body, const std::string& etag) {
        json::Value r = TestHttpServer::reply(200, body);
        r.set("headers",
              json::Value(json::Array{json::Value(json::Array{json::Value("ETag"), json::Value(etag)})}));
        return r;
    }
    TestHttpServer server_;
    VaultSyncConfig config_;
    ProgressReporter progress_;
    std::vector<int64_t> sleeps_;
    std::optional<WebDavConnection> connection_;
};

TEST_F(TombstonesOnFaultServer, FourRefusalsBackOffThenFail) {
    const std::string theirs = R"({"files":{"t.md":1}})";
    json::Array replies;
    // One round is a refused PUT followed by a fresh fetch of the log, so four rounds use eight
    // replies in order. The tag changes each time, from "v0" to "v3", as if another device kept
    // writing.
    for (int i = 0; i < 4; ++i) {
        replies.push_back(TestHttpServer::reply(412));
        replies.push_back(log_reply(theirs, "\"v" + std::to_string(i) + "\""));
    }
    server_.route("/dav/.lumaret_tombstones.json", json::Value(std::move(replies)));
    FetchedFile state;
    state.etag = "v";
    state.bytes = theirs;
    // o.md is missing from every log the server returns, so each merge still has something to
    // write and the push cannot end early.
    auto pushed = push_remote_tombstones(*connection_, config_, RemoteTombstones{{{"t.md", 1}}, {}},
                                         RemoteTombstones{{{"t.md", 1}, {"o.md", 2}}, {}}, state);
    EXPECT_EQ(
        pushed.message(),
        "PUT .lumaret_tombstones.json returned HTTP 412 after 4 attempts. Wait for other devices to finish "
        "syncing and retry. Keep the deletion log in place.");
    // The wait doubles from 20 ms and follows every refusal, the fourth included.
    EXPECT_EQ(sleeps_, (std::vector<int64_t>{20, 40, 80, 160}));
    size_t put_count = 0;
    for (const auto& r : server_.requests()) put_count += r.method == "PUT";
    EXPECT_EQ(put_count, 4u);
}

TEST_F(TombstonesOnFaultServer, RefusedQuotedBareTagIsSentUnquotedNext) {
    const std::string same = R"({"files":{}})";
    // The fetch after the refusal shows the same bytes and tag, so the log itself did not change
    // and the retry can differ in the form of the tag alone.
    server_.route("/dav/.lumaret_tombstones.json",
                  json::Value(json::Array{TestHttpServer::reply(412), log_reply(same, "abc-1"),
                                          TestHttpServer::reply(201)}));
    FetchedFile state;
    state.etag = "abc-1";
    // The tag is kept without quotes in either case; this flag records that the server sent it
    // bare.
    state.bare_etag = true;
    state.bytes = same;
    auto pushed = push_remote_tombstones(*connection_, config_, RemoteTombstones{},
                                         RemoteTombstones{{{"o.md", 2}}, {}}, state);
    ASSERT_TRUE(pushed.ok()) << pushed.message();
    std::vector<std::string> if_match;
    for (const auto& r : server_.requests()) {
        if (r.method == "PUT") if_match.push_back(*r.header("If-Match"));
    }
    EXPECT_EQ(if_match, (std::vector<std::string>{"\"abc-1\"", "abc-1"}));
}

// Bytes without a tag mean the log exists but no If-Match can protect it. The push fails before
// sending anything, even though o.md is waiting to be written.
TEST_F(TombstonesOnFaultServer, LogWithoutUsableTagCannotBeStored) {
    FetchedFile state;
    state.bytes = "{}";
    auto pushed = push_remote_tombstones(*connection_, config_, RemoteTombstones{},
                                         RemoteTombstones{{{"o.md", 2}}, {}}, state);
    EXPECT_EQ(pushed.message(), NO_STRONG_ETAG);
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace lumaret::sync
