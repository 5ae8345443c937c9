#pragma once

// A deliberately small HTTP/1.1 server side for lumaret-serve: one request at a time per
// connection, Content-Length bodies only, strict size limits and time-outs, answers always with a
// length (or, for the event stream, until the connection closes).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lumaret::shell::http {

inline constexpr size_t MAX_HEAD_BYTES = 32 * 1024;
inline constexpr size_t MAX_HEADERS = 100;
// Command arguments carry whole notes and Base64 attachments.
inline constexpr size_t MAX_BODY_BYTES = 256 * 1024 * 1024;
// How long a peer may keep a connection open without progress while a body or an answer moves.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{30};
// A request head is read in pieces no larger than this, so that what arrives of a body together
// with its head (before anyone decided the body may be read) stays within a few KiB.
inline constexpr size_t HEAD_READ_CHUNK = 4096;

struct Request {
    std::string method;
    std::string target;  // as sent: "/path?query"
    int minor_version = 1;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The last value of a header (name in lower case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
    bool keep_alive() const;
    // The target's path (before "?"), and one query parameter's decoded value.
    std::string_view path() const;
    std::optional<std::string> query(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool head_only = false;  // HEAD: the headers of the answer without its body
};

enum class ReadOutcome { Request, Closed, Error };

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Closed;
    Request request;            // without its body: see `read_body`
    size_t content_length = 0;  // the body's announced length
    int error_status = 0;       // for Error: 400, 408, 413, 431, 501
};

// How long reading one request head may take.
struct HeadTimes {
    // The wait for the head's first byte, while the connection sits idle between requests.
    std::chrono::milliseconds first_byte;
    // The whole head, counted from its first byte (or from the start of the wait when `from_start`):
    // a peer that trickles bytes is cut off all the same.
    std::chrono::milliseconds whole_head;
    bool from_start = false;
};

// Reads one request head from a connected socket, and nothing of its body beyond what arrived in
// the head's last piece. `buffer` keeps the bytes that arrived beyond the head.
ReadResult read_head(int fd, std::string& buffer, HeadTimes times);
// Reads the body the head announced into `request.body`; false when the peer went away or stalled.
bool read_body(int fd, std::string& buffer, size_t length, Request& request);
// How many headers named `name` (in lower case) the request carries.
size_t header_count(const Request& request, std::string_view name);

// Writes the whole response; false when the peer went away.
bool write_response(int fd, const Response& response, bool keep_alive);
// Writes raw bytes (the event stream); false when the peer went away.
bool write_all(int fd, std::string_view bytes);

std::string_view status_text(int status);
std::string percent_decode_component(std::string_view text);

}  // namespace lumaret::shell::http
