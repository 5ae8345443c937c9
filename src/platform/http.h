#pragma once

// The one HTTP client of the back-end, over libcurl.
//
// Every network feature (the AI endpoint, the update feed and download, the WebDAV client) goes
// through this wrapper, so that the safety rules hold everywhere alike:
//   * redirects are never followed: a 3xx reply is answered like any other status;
//   * only http and https are spoken; a file:, ftp: or other address fails before any transfer;
//   * TLS always verifies the peer and its host name against the system's CA store, or against the
//     CA file that a test passes to the constructor (production never reads one from anywhere);
//   * proxies come from the environment (libcurl reads http_proxy, https_proxy and no_proxy), but a
//     loopback target is always reached directly, so a local endpoint never leaks to a proxy;
//   * HTTP/1.1 only, so no header-compression table ever holds a credential;
//   * no verbose output and no debug callback: nothing the client does is printed;
//   * every request has a total time-out.
//
// A reply is handed over in order: first the status and headers (`ResponseSink::begin`), then the
// body in pieces through a byte limit. A body longer than the limit stops the transfer once the limit
// plus one byte has arrived and is reported as `over_limit`, apart from a read error, so that callers
// can tell "too large" from "broken".
//
// A `Client` serves one operation (one chat, one update check, one download, one synchronisation
// run) and one thread at a time; it keeps its connection between the requests of that operation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumaret::platform::http {

// The sentence of every feature that would send a credential over plain http to another computer.
inline constexpr std::string_view CREDENTIALS_NEED_HTTPS =
    "Credentials are sent only over https or to this computer. Use an https address.";

struct Header {
    std::string name;
    std::string value;
    // A credential (Authorization and the like). The client never prints any header, but a sensitive
    // one is also kept out of every text this module makes.
    bool sensitive = false;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    // Sent when not empty, or always for POST and PUT.
    std::string body;
    // Replaces the client's total time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
};

// The status line and headers of the final reply (never of an interim 1xx reply).
struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;
    // The first header of that name, compared without regard to ASCII case.
    const std::string* find(std::string_view name) const;
};

// Where a failure happened, which decides the caller's wording.
enum class Phase : uint8_t {
    BeforeStatus,  // no usable status yet: the address, the connection, TLS, sending, a time-out
    Body,          // the status was known; reading the body failed (a cut connection, a time-out)
    Sink,          // the caller's sink refused to go on; the text is the sink's own
};

struct Failure {
    Phase phase = Phase::BeforeStatus;
    std::string text;
};

// Receives one reply. Returning an error from either call stops the transfer; the outcome then
// carries that error with `Phase::Sink`.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // Once, when the final reply's status and headers are complete (before any body byte).
    virtual Status begin(const ResponseHead& head) = 0;
    // The body in order, at most `max_body + 1` bytes in all.
    virtual Status write(std::string_view bytes) = 0;
};

struct Outcome {
    ResponseHead head;        // meaningful once the status was known
    uint64_t body_bytes = 0;  // bytes handed to the sink
    // More than `max_body` bytes arrived: the sink received `max_body + 1` and the transfer stopped.
    bool over_limit = false;
    std::optional<Failure> failure;
    bool ok() const { return !failure.has_value(); }
};

// A reply read whole into memory.
struct BufferedOutcome {
    Outcome outcome;
    std::string body;
};

struct ClientOptions {
    // The total time-out of each request, from the start of the connection to the last body byte.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Tests only: trust this CA file instead of the system's store.
    std::optional<std::filesystem::path> ca_file;
};

class Client {
public:
    // Fails with libcurl's text when no handle can be made (the caller puts its own sentence first).
    static Result<Client> create(ClientOptions options);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Performs one request, handing the reply to `sink`. `max_body` is the largest body accepted.
    Outcome send(const Request& request, ResponseSink& sink, uint64_t max_body);
    // Performs one request and keeps the body (at most `max_body + 1` bytes of it).
    BufferedOutcome fetch(const Request& request, uint64_t max_body);

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// ---- Addresses ----

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as libcurl's parser gives it: IPv6 in brackets, IPv4 normalised
    bool has_user_info = false;
};

// Parses an absolute address with libcurl's parser (no scheme is guessed); fails with its text.
Result<UrlParts> parse_url(std::string_view url);

// Whether a host names this computer by its text alone: "localhost" in any case, an IPv4 address in
// 127.0.0.0/8, or "[::1]". A name that merely resolves to a loopback address does not count, since
// the resolver could answer otherwise by the time of the request.
bool is_loopback_host(std::string_view host);

// Whether a request to `url` may carry a credential: https to any host, anything to a loopback host.
// Fails with CREDENTIALS_NEED_HTTPS otherwise, also for an address that does not parse.
Status check_credentials_allowed(std::string_view url);

// The address with any user information ("user:password@") removed, by its text, so that it can be
// shown in an error even when it does not parse.
std::string without_user_info(std::string_view url);

}  // namespace lumaret::platform::http
