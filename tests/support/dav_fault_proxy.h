#pragma once

// The scripted fault proxy of tests/servers/dav_fault_proxy.py between the WebDAV client and a real
// server (most often ApacheDav), started and stopped by a test.
//
// Usage:
//
//     ApacheDav apache;  ASSERT_TRUE(apache.start());
//     DavFaultProxy proxy; ASSERT_TRUE(proxy.start(apache.port()));
//     config.webdav_url = proxy.url("/dav");
//
//     // Hold the first PUT of the log until the test lets it go (a handshake, no sleeps):
//     proxy.add(DavFaultProxy::Rule().method("PUT").path("/dav/R/.lumaret_tombstones.json")
//                   .times(1).hold("store"));
//     std::thread run([&] { ... the client stores the log ... });
//     ASSERT_TRUE(proxy.wait_held("store"));   // the request has arrived and waits
//     ... another device changes the server ...
//     proxy.release("store");                 // now it goes on to Apache
//     // `hold_response` holds the answer instead, after Apache has acted on the request.
//
//     // Answer here instead of forwarding, or cut a response or an upload mid-body:
//     proxy.add(Rule().path("/dav/R/a.md").reply(503, "", {{"Retry-After", "0"}}).times(1));
//     proxy.add(Rule().method("GET").path("/dav/R/big.md").cut_response_after(1000));
//     proxy.add(Rule().method("PUT").path("/dav/R/big.md").cut_request_after(1000));
//
//     // Every request, in order of arrival: method, path, preconditions, the declared
//     // Content-Length beside the body bytes the proxy really received, the status sent back.
//     // The byte counts are final once the request is done: wait_requests(n, true) first.
//     for (const auto& r : proxy.requests()) { r.method; r.if_match; r.declared; r.received; }
//
// Rules are tried in the order they were added; the first one that acts on a request decides, and a
// request no rule acts on is forwarded unchanged. `skip` and `times` pick occurrences: the second
// GET of a path only is `.skip(1).times(1)`.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/encoding.h"
#include "common/json.h"
#include "support/json_line_child.h"

extern char** environ;

namespace lumaret::test_support {

class DavFaultProxy {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // What a rule matches and what it does; see the script's description for the details.
    class Rule {
    public:
        Rule() : value_(json::Object{}) {}
        Rule& method(const std::string& m) { return set("method", m); }
        Rule& path(const std::string& p) { return set("path", p); }
        Rule& path_prefix(const std::string& p) { return set("path_prefix", p); }
        Rule& skip(uint64_t n) { return set("skip", n); }
        Rule& times(uint64_t n) { return set("times", n); }
        // Holds the request, its body read, until `release(gate)`.
        Rule& hold(const std::string& gate) { return set("hold", gate); }
        // Holds the answer, once the server has acted (or the scripted reply is due), until
        // `release(gate)`: the client has not seen any of it meanwhile.
        Rule& hold_response(const std::string& gate) { return set("hold_response", gate); }
        // Reads only `n` bytes of the request body, passes them on (unless `forward` is false) and
        // cuts both connections.
        Rule& cut_request_after(uint64_t n, bool forward = true) {
            set("forward", forward);
            return set("cut_request_after", n);
        }
        // Cuts the response, forwarded or scripted, after `n` bytes of its body.
        Rule& cut_response_after(uint64_t n) { return set("cut_response_after", n); }
        // Forwards the request and cuts the client connection before any of the answer reaches it.
        Rule& drop_response() { return set("drop_response", true); }
        // Sends the answer only after `ms` milliseconds.
        Rule& delay_ms(uint64_t ms) { return set("delay_ms", ms); }
        // Answers here with a status, headers and a text body.
        Rule& reply(int status, const std::string& body = "", const Headers& headers = {}) {
            json::Value r = json::Object{};
            r.set("status", status);
            r.set("body", body);
            r.set("headers", to_json(headers));
            return set("reply", std::move(r));
        }
        // Answers with `size` bytes repeating `pattern`, never held whole, announcing `declared` bytes
        // (default: the real size).
        Rule& reply_generated(int status, uint64_t size, const std::string& pattern,
                              std::optional<uint64_t> declared = std::nullopt, const Headers& headers = {}) {
            json::Value r = json::Object{};
            r.set("status", status);
            json::Value g = json::Object{};
            g.set("size", size);
            g.set("pattern", pattern);
            r.set("generate", std::move(g));
            if (declared) r.set("content_length", *declared);
            r.set("headers", to_json(headers));
            return set("reply", std::move(r));
        }
        // Answers with bytes that need not be text.
        Rule& reply_bytes(int status, const std::string& bytes, const Headers& headers = {}) {
            json::Value r = json::Object{};
            r.set("status", status);
            r.set("body_b64", base64_encode(bytes));
            r.set("headers", to_json(headers));
            return set("reply", std::move(r));
        }
        const json::Value& value() const { return value_; }

    private:
        template <typename T>
        Rule& set(const char* key, T v) {
            value_.set(key, json::Value(std::move(v)));
            return *this;
        }
        static json::Value to_json(const Headers& headers) {
            json::Array out;
            for (const auto& [k, v] : headers)
                out.push_back(json::Value(json::Array{json::Value(k), json::Value(v)}));
            return json::Value(std::move(out));
        }
        json::Value value_;
    };

    struct Request {
        std::string method;
        std::string path;
        Headers headers;
        std::optional<std::string> if_match;
        std::optional<std::string> if_none_match;
        std::optional<uint64_t> declared;  // the request's Content-Length
        uint64_t received = 0;             // request body bytes the proxy really read
        std::optional<uint64_t> rule;      // the rule that acted on it
        std::optional<int> status;         // the status sent to the client
        uint64_t response_bytes = 0;       // response body bytes written to the client
        bool done = false;
        uint64_t connection = 0;  // the client connection it came on, numbered from 1
        const std::string* header(std::string_view name) const {
            for (const auto& [k, v] : headers) {
                if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
            }
            return nullptr;
        }
    };

    DavFaultProxy() = default;
    DavFaultProxy(const DavFaultProxy&) = delete;
    DavFaultProxy& operator=(const DavFaultProxy&) = delete;
    ~DavFaultProxy() { stop(); }

    // Starts the proxy in front of 127.0.0.1:`upstream_port` and waits for its port; false when it
    // could not be started.
    bool start(int upstream_port) {
        std::vector<std::string> args = {
            "python3", std::string(LUMARET_SOURCE_DIR) + "/tests/servers/dav_fault_proxy.py", "--upstream",
            "127.0.0.1:" + std::to_string(upstream_port)};
        port_ = child_.start(std::move(args));
        return port_ > 0;
    }

    void stop() { child_.stop(); }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }

    // Adds a rule after the others; its id, as the log names it.
    uint64_t add(const Rule& rule) {
        json::Value command = json::Object{};
        command.set("op", "rule");
        command.set("rule", rule.value());
        const json::Value* id = ask(command).find("id");
        return id ? id->as_uint() : 0;
    }
    void clear_rules() { ask(json::parse(R"({"op":"clear_rules"})").value()); }
    // Forgets the rules and the log, and lets every held request go on.
    void clear() { ask(json::parse(R"({"op":"clear"})").value()); }

    std::vector<Request> requests() {
        std::vector<Request> out;
        json::Value answer = ask(json::parse(R"({"op":"requests"})").value());
        const json::Value* list = answer.find("requests");
        if (list == nullptr) return out;
        auto text = [](const json::Value* v) {
            return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
        };
        auto number = [](const json::Value* v) {
            return v && v->is_integer() ? std::optional<uint64_t>(v->as_uint()) : std::nullopt;
        };
        for (const auto& r : list->as_array()) {
            Request request;
            request.method = r.find("method")->as_string();
            request.path = r.find("path")->as_string();
            for (const auto& h : r.find("headers")->as_array()) {
                request.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
            }
            request.if_match = text(r.find("if_match"));
            request.if_none_match = text(r.find("if_none_match"));
            request.declared = number(r.find("declared"));
            request.received = number(r.find("received")).value_or(0);
            request.rule = number(r.find("rule"));
            if (auto status = number(r.find("status"))) request.status = static_cast<int>(*status);
            request.response_bytes = number(r.find("response_bytes")).value_or(0);
            request.done = r.find("done")->as_bool();
            request.connection = number(r.find("connection")).value_or(0);
            out.push_back(std::move(request));
        }
        return out;
    }
    // The requests of one method, in order.
    std::vector<Request> requests(const std::string& method) {
        std::vector<Request> out;
        for (auto& r : requests()) {
            if (r.method == method) out.push_back(std::move(r));
        }
        return out;
    }

    // Waits until `count` requests have arrived (with `done`: have been answered or cut); the number
    // that did when the generous deadline passed.
    size_t wait_requests(size_t count, bool done = false, int timeout_ms = 60000) {
        json::Value command = json::Object{};
        command.set("op", "wait_requests");
        command.set("count", static_cast<uint64_t>(count));
        command.set("done", done);
        command.set("timeout_ms", timeout_ms);
        const json::Value* n = ask(command).find("count");
        return n ? n->as_uint() : 0;
    }
    // Waits until a request is held at `gate`; false when none came within the deadline.
    bool wait_held(const std::string& gate, int timeout_ms = 60000) {
        json::Value command = json::Object{};
        command.set("op", "wait_held");
        command.set("gate", gate);
        command.set("timeout_ms", timeout_ms);
        const json::Value* held = ask(command).find("held");
        return held && held->as_bool();
    }
    void release(const std::string& gate) {
        json::Value command = json::Object{};
        command.set("op", "release");
        command.set("gate", gate);
        ask(command);
    }

private:
    json::Value ask(const json::Value& command) { return child_.ask(command); }

    int port_ = 0;
    JsonLineChild child_;
};

}  // namespace lumaret::test_support
