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
inline constexpr std::chrono::seconds IDLE_TIMEOUT{30};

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
    Request request;
    int error_status = 0;  // for Error: 400, 408, 413, 431, 501
};

// Reads one request from a connected socket. `buffer` keeps bytes that arrived beyond it.
ReadResult read_request(int fd, std::string& buffer);

// Writes the whole response; false when the peer went away.
bool write_response(int fd, const Response& response, bool keep_alive);
// Writes raw bytes (the event stream); false when the peer went away.
bool write_all(int fd, std::string_view bytes);

std::string_view status_text(int status);
std::string percent_decode_component(std::string_view text);

}  // namespace lumaret::shell::http
