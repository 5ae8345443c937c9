// The chat request against the scripted test server: what is sent, the checks and limits, the
// replies, the credential rules and concurrent chats.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <vector>

#include "ai.h"
#include "lib/harness.h"
#include "platform/http.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace lumaret::ai {
namespace {

using namespace std::chrono_literals;
using test_support::TestCertificates;
using test_support::TestHttpServer;
using testing_support::call;
using testing_support::call_error;
using testing_support::json_quote;

constexpr const char* CHAT_PATH = "/v1/chat/completions";
constexpr const char* OK_REPLY = R"({"choices":[{"message":{"role":"assistant","content":"the answer"}}]})";

json::Value parse(const std::string& text) {
    return json::parse(text).value();
}

std::string config_json(const std::string& base_url, const std::string& key = "",
                        const std::string& model = "m") {
    return "{\"provider\":\"openai\",\"base_url\":" + json_quote(base_url) +
           ",\"api_key\":" + json_quote(key) + ",\"model\":" + json_quote(model) + "}";
}

std::string chat_args(const std::string& config, const std::string& question,
                      const std::string& history = "[]", const std::string& sources = "[]") {
    return "{\"config\":" + config + ",\"question\":" + json_quote(question) + ",\"history\":" + history +
           ",\"sources\":" + sources + "}";
}

std::string turns(size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) {
        out += std::string(i ? "," : "") +
               (i % 2 ? R"({"role":"assistant","content":"a"})" : R"({"role":"user","content":"q"})");
    }
    return out + "]";
}

std::string source_json(const std::string& path, const std::string& excerpt,
                        const std::string& score = "1.5") {
    return "{\"path\":" + json_quote(path) + ",\"title\":\"T\",\"excerpt\":" + json_quote(excerpt) +
           ",\"score\":" + score + "}";
}

std::string sources_of(size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i)
        out += std::string(i ? "," : "") + source_json("n" + std::to_string(i) + ".md", "x");
    return out + "]";
}

std::string repeated(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

class ChatTest : public test_support::TempVaultTest {
protected:
    void SetUp() override {
        TempVaultTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server.start());
        server.route(CHAT_PATH, TestHttpServer::reply(200, OK_REPLY));
    }
    std::string base() const { return server.url("/v1"); }
    TestHttpServer server;
};

TEST_F(ChatTest, SendsExactlyThePreviewedExcerptsThenHistoryAndQuestion) {
    test_support::write_file(vault() / "a.md", "Plan: the quarterly \"plan\" \\ with <tags>\n");
    test_support::write_file(vault() / "b.md", "plan b\n");
    std::string preview_args =
        "{\"vaultPath\":" + json_quote(vault().string()) + ",\"question\":\"plan\",\"activeNotePath\":null}";
    auto preview = call("preview_ai_context", preview_args);
    ASSERT_TRUE(preview && preview->ok) << preview->error;
    // What the user reviewed is what goes out, whatever the notes hold by now.
    test_support::write_file(vault() / "a.md", "CHANGED ON DISK plan plan plan\n");
    test_support::write_file(vault() / "c.md", "NEW NOTE plan\n");

    std::string history = R"([{"role":"user","content":"earlier"},["assistant","reply"]])";
    auto answer = call("ai_chat_with_vault",
                       chat_args(config_json(base()), "  What is the plan?  ", history, preview->body));
    ASSERT_TRUE(answer && answer->ok) << answer->error;

    std::string context = "Vault context:\n";
    const json::Value previewed = preview->value();
    ASSERT_EQ(previewed.size(), 2u);
    for (const auto& s : previewed.as_array()) {
        context += "### [[" + s.find("title")->as_string() + "]] (" + s.find("path")->as_string() + ")\n" +
                   s.find("excerpt")->as_string() + "\n\n";
    }
    std::string expected =
        "{\"messages\":[{\"content\":" + json_quote(std::string(SYSTEM_PROMPT)) +
        ",\"role\":\"system\"},{\"content\":" + json_quote(context) +
        ",\"role\":\"user\"},{\"content\":\"earlier\",\"role\":\"user\"},{\"content\":\"reply\","
        "\"role\":\"assistant\"},{\"content\":\"What is the plan?\",\"role\":\"user\"}],"
        "\"model\":\"m\",\"temperature\":0.3}";
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, CHAT_PATH);
    EXPECT_EQ(requests[0].body, expected);
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body.find("CHANGED"), std::string::npos);
    EXPECT_EQ(requests[0].body.find("NEW NOTE"), std::string::npos);

    // The answer repeats the sources that were sent, without their excerpts.
    json::Value reply = answer->value();
    EXPECT_EQ(reply.find("answer")->as_string(), "the answer");
    ASSERT_EQ(reply.find("sources")->size(), previewed.size());
    for (const auto& s : reply.find("sources")->as_array()) {
        EXPECT_EQ(s.size(), 3u);
        EXPECT_EQ(s.find("excerpt"), nullptr);
    }

    // Without sources there is no context message at all.
    server.clear();
    server.route(CHAT_PATH, TestHttpServer::reply(200, OK_REPLY));
    ASSERT_TRUE(call("ai_chat_with_vault", chat_args(config_json(base()), "q"))->ok);
    EXPECT_EQ(server.requests().at(0).body,
              "{\"messages\":[{\"content\":" + json_quote(std::string(SYSTEM_PROMPT)) +
                  ",\"role\":\"system\"},{\"content\":\"q\",\"role\":\"user\"}],\"model\":\"m\","
                  "\"temperature\":0.3}");
}

TEST_F(ChatTest, ChecksArgumentsAndLimitsInOrderWithTheirTexts) {
    std::string two_byte_2200 = repeated("ж", 2200);
    std::string over = repeated("x", 2201);
    struct Case {
        std::string name;
        std::string args;
        std::string error;  // empty: the call succeeds
    };
    const std::string c = config_json(base());
    const Case cases[] = {
        {"blank question, empty configuration", chat_args(config_json("", "", ""), "   "),
         "Question cannot be empty"},
        {"model of spaces", chat_args(config_json(base(), "", "   "), "q"), std::string(AI_NOT_CONFIGURED)},
        {"blank base url", chat_args(config_json(" \t", "", "m"), "q"), std::string(AI_NOT_CONFIGURED)},
        {"9 turns", chat_args(c, "q", turns(9)), std::string(CONTEXT_LIMIT)},
        {"6 sources", chat_args(c, "q", "[]", sources_of(6)), std::string(CONTEXT_LIMIT)},
        {"8 turns, 5 sources", chat_args(c, "q", turns(8), sources_of(5)), ""},
        {"2201 characters", chat_args(c, "q", "[]", "[" + source_json("a.md", over) + "]"),
         std::string(EXCERPT_LIMIT)},
        {"2200 two-byte characters", chat_args(c, "q", "[]", "[" + source_json("a.md", two_byte_2200) + "]"),
         ""},
        {"role User", chat_args(c, "q", R"([{"role":"User","content":"x"}])"), std::string(UNEXPECTED_ROLE)},
        {"role system", chat_args(c, "q", R"([["system","x"]])"), std::string(UNEXPECTED_ROLE)},
        {"excerpt before roles",
         chat_args(c, "q", R"([["system","x"]])", "[" + source_json("a.md", over) + "]"),
         std::string(EXCERPT_LIMIT)},
        {"short source array", chat_args(c, "q", "[]", R"([["a.md","T","x"]])"),
         "invalid args `sources` for command `ai_chat_with_vault`: invalid length 3, expected struct "
         "PreviewSource "
         "with 4 elements"},
        {"long source array", chat_args(c, "q", "[]", R"([["a.md","T","x",1,2]])"),
         "invalid args `sources` for command `ai_chat_with_vault`: invalid length 5, expected fewer elements "
         "in array"},
        {"short turn array", chat_args(c, "q", R"([["user"]])"),
         "invalid args `history` for command `ai_chat_with_vault`: invalid length 1, expected struct "
         "AiChatMessage "
         "with 2 elements"},
        {"long turn array", chat_args(c, "q", R"([["user","a","b"]])"),
         "invalid args `history` for command `ai_chat_with_vault`: invalid length 3, expected fewer elements "
         "in array"},
        {"config array form", chat_args("[\"openai\"," + json_quote(base()) + "]", "q"), ""},
    };
    for (const Case& k : cases) {
        auto answer = call("ai_chat_with_vault", k.args);
        ASSERT_TRUE(answer) << k.name;
        if (k.error.empty()) {
            EXPECT_TRUE(answer->ok) << k.name << ": " << answer->error;
        } else {
            EXPECT_FALSE(answer->ok) << k.name;
            EXPECT_EQ(answer->error, k.error) << k.name;
        }
    }
    // Only the calls that passed every check reached the endpoint.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ChatTest, TrimsTheAddressAndSendsNoHeaderForABlankKeyAndNullForAHugeScore) {
    std::string padded = "  " + base() + "///  ";
    auto answer = call("ai_chat_with_vault", chat_args(config_json(padded, "   "), "q", "[]",
                                                       "[" + source_json("a.md", "x", "1e39") + "]"));
    ASSERT_TRUE(answer && answer->ok) << answer->error;
    EXPECT_EQ(answer->body,
              R"({"answer":"the answer","sources":[{"path":"a.md","title":"T","score":null}]})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, CHAT_PATH);
    EXPECT_EQ(requests[0].header("Authorization"), nullptr);
}

struct ReplyCase {
    std::string name;
    std::string reply;  // the scripted reply, as JSON
    std::string error;  // the whole error, or its beginning when it ends with "…"
    std::string answer = "";
};

Result<AiAnswer> chat(const std::string& base_url, const std::string& key = "",
                      std::chrono::milliseconds timeout = 20s,
                      std::optional<std::filesystem::path> ca = std::nullopt) {
    return request_chat_completion("q", base_url, key, "m", {}, {}, ChatTransport{timeout, std::move(ca)});
}

void expect_error(const Result<AiAnswer>& result, const std::string& expected, const std::string& name) {
    ASSERT_FALSE(result.ok()) << name << " answered " << result->answer;
    if (expected.ends_with("…")) {
        std::string prefix = expected.substr(0, expected.size() - std::string("…").size());
        EXPECT_EQ(result.message().rfind(prefix, 0), 0u) << name << ": " << result.message();
        EXPECT_GT(result.message().size(), prefix.size()) << name;
    } else {
        EXPECT_EQ(result.message(), expected) << name;
    }
}

TEST_F(ChatTest, EveryReplyHasItsOwnText) {
    const std::string address = base() + "/chat/completions";
    const ReplyCase cases[] = {
        {"401", R"({"status":401,"body":"{\"error\":{\"message\":\"bad key\"}}"})", "AI HTTP 401: bad key"},
        {"429", R"({"status":429,"body":"{\"error\":\"slow down\"}"})", "AI HTTP 429: API error"},
        {"502 html", R"({"status":502,"body":"<html>bad gateway</html>"})",
         "Invalid AI JSON response (HTTP 502): …"},
        {"302", R"({"status":302,"headers":[["Location","/elsewhere"]],"body":"{}"})",
         "AI HTTP 302: API error"},
        {"empty choices", R"({"body":"{\"choices\":[]}"})", std::string(MISSING_CONTENT)},
        {"null content", R"({"body":"{\"choices\":[{\"message\":{\"content\":null}}]}"})",
         std::string(MISSING_CONTENT)},
        {"empty content", R"({"body":"{\"choices\":[{\"message\":{\"content\":\"\"}}]}"})", "", ""},
        {"over 16 MiB", R"({"generate":{"size":17000000,"pattern":" "}})",
         "Invalid AI JSON response (HTTP 200): reply larger than 16 MiB"},
        {"cut mid-body", R"({"generate":{"size":100000,"pattern":" "},"close_after":1000})",
         "Invalid AI JSON response (HTTP 200): …"},
        {"never answers", R"({"hang":true})", "AI request failed (" + address + "): …"},
        {"trickles", R"({"body":"{\"choices\":[]}","trickle":{"chunk":1,"interval_ms":1000}})",
         "AI request failed (" + address + "): …"},
    };
    for (const ReplyCase& c : cases) {
        server.clear();
        server.route(CHAT_PATH, parse(c.reply));
        // Only a reply that never ends waits for the time-out; a loaded machine must not turn the
        // others into time-outs.
        bool endless = c.reply.find("hang") != std::string::npos || c.reply.find("trickle") != std::string::npos;
        auto result = chat(base(), "", endless ? 1500ms : 120s);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.message();
            EXPECT_EQ(result->answer, c.answer) << c.name;
        } else {
            expect_error(result, c.error, c.name);
        }
        EXPECT_EQ(server.requests().size(), 1u) << c.name << ": one request, never followed or retried";
    }
    expect_error(chat("http://127.0.0.1:1/v1"),
                 "AI request failed (http://127.0.0.1:1/v1/chat/completions): …", "closed");
    expect_error(chat("file:///tmp/v1"), "AI request failed (file:///tmp/v1/chat/completions): …", "file");
}

TEST_F(ChatTest, TheKeyGoesOnlyOverHttpsOrToThisComputerAndNeverComesBack) {
    const std::string key = "sk-test-5ecret";
    for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
        server.clear();
        server.route(CHAT_PATH, TestHttpServer::reply(200, OK_REPLY));
        auto result = chat("http://" + host + ":" + std::to_string(server.port()) + "/v1", "  " + key + " ");
        ASSERT_TRUE(result.ok()) << host << ": " << result.message();
        EXPECT_EQ(*server.requests().at(0).header("Authorization"), "Bearer " + key);
    }
    // Refused before any connection: the unroutable test address would otherwise time out.
    for (const auto& [url, k] : {std::pair{std::string("http://192.0.2.1/v1"), key},
                                 std::pair{std::string("http://u:p@192.0.2.1/v1"), std::string()}}) {
        auto started = std::chrono::steady_clock::now();
        expect_error(chat(url, k, 60s), std::string(platform::http::CREDENTIALS_NEED_HTTPS), url);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }

    // Echoed keys are redacted; an address's user information is never shown.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    server.clear();
    server.route(CHAT_PATH,
                 parse(R"({"status":401,"body":"{\"error\":{\"message\":\"bad key )" + key + R"(\"}}"})"));
    auto echoed = chat(base(), key);
    auto hidden = chat("http://user:pa55word@127.0.0.1:1/v1", key);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    expect_error(echoed, "AI HTTP 401: bad key [redacted]", "echo");
    expect_error(hidden, "AI request failed (http://127.0.0.1:1/v1/chat/completions): …", "user info");
    EXPECT_EQ(hidden.message().find("pa55word"), std::string::npos);
    EXPECT_EQ(out.find(key), std::string::npos);
}

TEST(ChatTls, HttpsWorksWithTheTrustedCaOnlyAndLoopbackIgnoresProxies) {
    TestHttpServer server;
    ASSERT_TRUE(server.start(TestHttpServer::Mode::Tls));
    server.route(CHAT_PATH, TestHttpServer::reply(200, OK_REPLY));
    const auto& certs = TestCertificates::get();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY"})
        ::setenv(name, "http://127.0.0.1:1", 1);
    auto trusted = chat(server.url("/v1"), "sk-x", 20s, certs.ca_file);
    auto untrusted = chat(server.url("/v1"), "sk-x", 20s);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY"}) ::unsetenv(name);
    ASSERT_TRUE(trusted.ok()) << trusted.message();
    EXPECT_EQ(trusted->answer, "the answer");
    expect_error(untrusted,
                 "AI request failed (" + server.url("/v1/chat/completions") + "): SSL certificate problem: …",
                 "untrusted");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ChatTest, TwoChatsAtOnceEachUseTheirOwnClient) {
    server.route(CHAT_PATH, parse(std::string(R"({"gate":"both","body":)") + json_quote(OK_REPLY) + "}"));
    auto first = std::async(std::launch::async, [&] { return chat(base()); });
    auto second = std::async(std::launch::async, [&] { return chat(base()); });
    // Both requests are at the server while neither has been answered.
    EXPECT_EQ(server.wait_requests(2), 2u);
    server.release("both");
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok()) << a.message();
    ASSERT_TRUE(b.ok()) << b.message();
}

}  // namespace
}  // namespace lumaret::ai
