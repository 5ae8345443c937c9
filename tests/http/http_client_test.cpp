#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/http.h"
#include "support/http_server.h"

namespace lumaret::platform::http {
namespace {

using test_support::TestCertificates;
using test_support::TestHttpServer;
using namespace std::chrono_literals;

json::Value parse(const std::string& text) {
    return json::parse(text).value();
}

Client make_client(std::chrono::milliseconds timeout = 20s,
                   std::optional<std::filesystem::path> ca = std::nullopt) {
    auto client = Client::create(ClientOptions{timeout, std::move(ca)});
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

TEST(HttpAddresses, LoopbackIsJudgedByTheParsedHostAlone) {
    struct Case {
        const char* url;
        bool loopback;
    };
    for (const auto& c : std::vector<Case>{{"http://localhost:1/", true},
                                           {"http://LOCALHOST/", true},
                                           {"http://127.0.0.1/", true},
                                           {"http://127.255.0.1/", true},
                                           {"http://[::1]:8/", true},
                                           {"http://192.0.2.1/", false},
                                           {"http://0.0.0.0/", false},
                                           {"http://127.0.0.1.example.test/", false},
                                           {"http://[::ffff:127.0.0.1]/", false},
                                           {"http://localhost.example.test/", false}}) {
        auto parts = parse_url(c.url);
        ASSERT_TRUE(parts.ok()) << c.url << ": " << parts.message();
        EXPECT_EQ(is_loopback_host(parts->host), c.loopback) << c.url << " host " << parts->host;
    }
    // A name that the resolver maps to 127.0.0.1 is still judged by its text.
    EXPECT_FALSE(is_loopback_host("loopback-alias.test"));
}

TEST(HttpAddresses, CredentialsGoOnlyOverHttpsOrToThisComputer) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{{"https://api.example.test/v1", true},
                                           {"HTTPS://api.example.test/v1", true},
                                           {"http://127.0.0.1:8080/v1", true},
                                           {"http://localhost/v1", true},
                                           {"http://192.0.2.1/v1", false},
                                           {"http://u:p@192.0.2.1/v1", false},
                                           {"ftp://localhost.example/x", false},
                                           {"not an address", false}}) {
        Status allowed = check_credentials_allowed(c.url);
        EXPECT_EQ(allowed.ok(), c.allowed) << c.url;
        if (!allowed.ok()) {
            EXPECT_EQ(allowed.message(), CREDENTIALS_NEED_HTTPS);
        }
    }
}

TEST(HttpAddresses, UserInformationIsRemovedFromShownAddresses) {
    EXPECT_EQ(without_user_info("http://u:secret@192.0.2.1:8/v1/x"), "http://192.0.2.1:8/v1/x");
    EXPECT_EQ(without_user_info("https://a@b@host/p?q=@x"), "https://host/p?q=@x");
    EXPECT_EQ(without_user_info("http://host/p@x"), "http://host/p@x");
    EXPECT_EQ(without_user_info("no scheme@host"), "no scheme@host");
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    TestHttpServer server;
};

TEST_F(HttpClientTest, SendsTheRequestAsGivenOverHttp11AndReadsStatusHeadersAndBody) {
    server.route("/echo", parse(R"({"status":201,"headers":[["X-Reply","yes"]],"body":"hello"})"));
    Client client = make_client();
    Request request;
    request.method = "POST";
    request.url = server.url("/echo?a=1");
    request.headers = {{"Content-Type", "application/json", false}, {"Authorization", "Bearer k", true}};
    request.body = R"({"a":1})";
    auto result = client.fetch(request, 1024);
    ASSERT_TRUE(result.outcome.ok()) << result.outcome.failure->text;
    EXPECT_EQ(result.outcome.head.status, 201);
    ASSERT_NE(result.outcome.head.find("x-reply"), nullptr);
    EXPECT_EQ(*result.outcome.head.find("x-reply"), "yes");
    EXPECT_EQ(result.body, "hello");

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/echo?a=1");
    EXPECT_EQ(recorded[0].version, "HTTP/1.1");
    EXPECT_EQ(recorded[0].body, R"({"a":1})");
    EXPECT_EQ(*recorded[0].header("Content-Type"), "application/json");
    EXPECT_EQ(*recorded[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(recorded[0].header("Expect"), nullptr);
}

TEST_F(HttpClientTest, RedirectsAreAnsweredNotFollowed) {
    server.route("/from", parse(R"({"status":302,"headers":[["Location","/to"]],"body":"moved"})"));
    server.route("/to", TestHttpServer::reply(200, "target"));
    Client client = make_client();
    auto result = client.fetch(get(server.url("/from")), 1024);
    ASSERT_TRUE(result.outcome.ok());
    EXPECT_EQ(result.outcome.head.status, 302);
    EXPECT_EQ(result.body, "moved");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, TheBodyLimitStopsAtOneBytePastItAndIsNoReadError) {
    struct Case {
        uint64_t size;
        uint64_t limit;
        bool over;
        uint64_t delivered;
    };
    for (const auto& c : std::vector<Case>{{1000, 1000, false, 1000},
                                           {1001, 1000, true, 1001},
                                           {50'000'000, 1000, true, 1001},
                                           {0, 1000, false, 0}}) {
        server.route("/body", parse(R"({"generate":{"size":)" + std::to_string(c.size) + "}}"));
        Client client = make_client();
        auto result = client.fetch(get(server.url("/body")), c.limit);
        ASSERT_TRUE(result.outcome.ok()) << c.size << ": " << result.outcome.failure->text;
        EXPECT_EQ(result.outcome.over_limit, c.over) << c.size;
        EXPECT_EQ(result.outcome.body_bytes, c.delivered) << c.size;
        EXPECT_EQ(result.body.size(), c.delivered) << c.size;
    }
}

TEST_F(HttpClientTest, FailuresAreReportedByPhase) {
    server.route("/cut", parse(R"({"generate":{"size":100000},"close_after":5000})"));
    server.route("/short", parse(R"({"body":"abc","content_length":10})"));
    server.route("/hang", parse(R"({"hang":true})"));
    server.route("/stall", parse(R"({"generate":{"size":100000},"stall_after":10})"));
    struct Case {
        std::string url;
        Phase phase;
    };
    for (const auto& c : std::vector<Case>{{server.url("/cut"), Phase::Body},
                                           {server.url("/short"), Phase::Body},
                                           {server.url("/hang"), Phase::BeforeStatus},
                                           {server.url("/stall"), Phase::Body},
                                           {"http://127.0.0.1:1/closed", Phase::BeforeStatus},
                                           {"file:///etc/passwd", Phase::BeforeStatus},
                                           {"ftp://127.0.0.1/x", Phase::BeforeStatus},
                                           {"no address at all", Phase::BeforeStatus}}) {
        // Only a reply that never ends waits for the time-out; a loaded machine must not turn the
        // others into time-outs.
        bool endless = c.url.ends_with("/hang") || c.url.ends_with("/stall");
        Client client = make_client(endless ? 1500ms : 120s);
        auto result = client.fetch(get(c.url), 1 << 20);
        ASSERT_FALSE(result.outcome.ok()) << c.url;
        EXPECT_EQ(result.outcome.failure->phase, c.phase) << c.url << ": " << result.outcome.failure->text;
        EXPECT_FALSE(result.outcome.failure->text.empty());
    }
}

TEST_F(HttpClientTest, ASinkThatRefusesStopsTheTransferWithItsOwnText) {
    server.route("/big", parse(R"({"generate":{"size":10000000}})"));
    class Refusing : public ResponseSink {
    public:
        long status = 0;
        Status begin(const ResponseHead& head) override {
            status = head.status;
            return fail("not wanted");
        }
        Status write(std::string_view) override { return fail("never"); }
    } sink;
    Client client = make_client();
    Outcome outcome = client.send(get(server.url("/big")), sink, 1ull << 40);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->phase, Phase::Sink);
    EXPECT_EQ(outcome.failure->text, "not wanted");
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(outcome.body_bytes, 0u);
}

TEST_F(HttpClientTest, LoopbackTargetsNeverGoThroughTheEnvironmentsProxy) {
    server.route("/direct", TestHttpServer::reply(200, "direct"));
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::setenv(name, "http://127.0.0.1:1", 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    Client client = make_client();
    auto by_address = client.fetch(get(server.url("/direct")), 100);
    auto by_name = client.fetch(get("http://localhost:" + std::to_string(server.port()) + "/direct"), 100);
    // A non-loopback address does go to the (dead) proxy, which shows the variables were seen.
    auto elsewhere = client.fetch(get("http://192.0.2.1/x"), 100);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::unsetenv(name);
    }
    ASSERT_TRUE(by_address.outcome.ok()) << by_address.outcome.failure->text;
    EXPECT_EQ(by_address.body, "direct");
    ASSERT_TRUE(by_name.outcome.ok()) << by_name.outcome.failure->text;
    ASSERT_FALSE(elsewhere.outcome.ok());
    EXPECT_NE(elsewhere.outcome.failure->text.find("127.0.0.1 port 1"), std::string::npos)
        << elsewhere.outcome.failure->text;
}

TEST(HttpsClient, VerifiesThePeerAgainstTheGivenCaOnly) {
    TestHttpServer server;
    ASSERT_TRUE(server.start(TestHttpServer::Mode::Tls));
    server.route("/tls", TestHttpServer::reply(200, "secure"));
    const auto& certs = TestCertificates::get();

    auto trusted = make_client(20s, certs.ca_file).fetch(get(server.url("/tls")), 100);
    ASSERT_TRUE(trusted.outcome.ok()) << trusted.outcome.failure->text;
    EXPECT_EQ(trusted.body, "secure");

    for (const auto& ca :
         std::vector<std::optional<std::filesystem::path>>{std::nullopt, certs.other_ca_file}) {
        auto refused = make_client(20s, ca).fetch(get(server.url("/tls")), 100);
        ASSERT_FALSE(refused.outcome.ok());
        EXPECT_EQ(refused.outcome.failure->phase, Phase::BeforeStatus);
    }
    // Only the trusted client's request got through the handshake.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace lumaret::platform::http
