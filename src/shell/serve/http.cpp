/*
 * Reads HTTP/1.0 and 1.1 requests from a socket and writes the responses. The caller keeps one
 * buffer per connection: read_head takes a head out of it and reports the body length, read_body
 * must follow with that length, and whatever remains is the start of the next request. The caller
 * can refuse a body by its length between the two calls. Malformed input is answered with an error
 * status instead of being repaired, and waiting is bounded by deadlines.
 */
#include "shell/serve/http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace lumaret::shell::http {
namespace {

// Folds ASCII letters only, independent of the locale, which is all that header names and
// connection options need.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The characters HTTP allows in a method or header name; blanks, colons and bytes above 0x7f are
// not among them.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

using Clock = std::chrono::steady_clock;

// Waits until the socket is readable or the deadline passes; false on time-out or error.
bool wait_readable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired. The
        // time left is worked out again on each pass, so interrupting signals cannot stretch the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // A closed or broken connection also wakes the poll; the recv that follows tells which it
        // is.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Reads at most `most` more bytes into the buffer: >0 read, 0 closed, -1 error or time-out.
ssize_t read_more(int fd, std::string& buffer, Clock::time_point deadline, size_t most) {
    if (!wait_readable(fd, deadline)) return -1;
    char chunk[16384];
    // One call takes at most 16384 bytes however much is asked for, so callers loop until they
    // have enough.
    const size_t size = std::min(most, sizeof chunk);
    for (;;) {
        ssize_t n = ::recv(fd, chunk, size, 0);
        if (n >= 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            return n;
        }
        if (errno != EINTR) return -1;
    }
}

ReadResult error_result(int status) {
    ReadResult r;
    r.outcome = ReadOutcome::Error;
    r.error_status = status;
    return r;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// `name` must be given in lower case, as read_head stores the names. When a header is repeated,
// the last one wins.
std::optional<std::string_view> Request::header(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (key == name) found = value;
    }
    return found;
}

bool Request::keep_alive() const {
    const auto connection = header("connection");
    const std::string value = connection ? lower(*connection) : std::string();
    // HTTP/1.0 closes unless the client asks to keep the connection; HTTP/1.1 keeps it unless the
    // client says close. Searching within the value also finds the word in a list such as
    // "keep-alive, Upgrade".
    if (minor_version == 0) return value.find("keep-alive") != std::string::npos;
    return value.find("close") == std::string::npos;
}

// The target up to the query or fragment, still percent-encoded: "/a%20b?x=1" gives "/a%20b". The
// view points into `target`.
std::string_view Request::path() const {
    std::string_view t = target;
    const size_t cut = t.find_first_of("?#");
    return cut == std::string_view::npos ? t : t.substr(0, cut);
}

// Finds one query parameter and decodes it. For "/p?a=1&b#x", "a" gives "1", "b" gives an empty
// string and "c" gives nothing; when a name is repeated, the last value wins.
std::optional<std::string> Request::query(std::string_view name) const {
    std::string_view t = target;
    const size_t q = t.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = t.substr(q + 1);
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::optional<std::string> found;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        // Decoding comes after the split at "&" and "=", so an encoded "%26" stays part of its
        // value instead of starting a new pair.
        const std::string key = percent_decode_component(pair.substr(0, eq));
        if (key == name) {
            found =
                eq == std::string_view::npos ? std::string() : percent_decode_component(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return found;
}

std::string percent_decode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // An escape needs two hex digits after the percent sign: "%2F" is 2 * 16 + 15 = 47, a
            // slash. An incomplete or wrong one, as in "100%" or "%zz", is kept as written. The
            // result can hold any byte, including NUL.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

size_t header_count(const Request& request, std::string_view name) {
    size_t count = 0;
    for (const auto& [key, value] : request.headers) count += key == name;
    return count;
}

// Collects bytes until the blank line that ends a head, then parses and checks it. Only a good
// head is removed from the buffer; after an error the bytes stay, so there is no known place where
// a next request would begin.
ReadResult read_head(int fd, std::string& buffer, HeadTimes times) {
    // The clock of the whole head starts with its first byte (or now, when some already arrived).
    const auto start = Clock::now();
    // Unset while the connection is idle. Until the first byte arrives only the first-byte limit
    // applies; from then on one fixed deadline covers the whole head, so sending it byte by byte
    // gains no time.
    std::optional<Clock::time_point> head_deadline;
    if (!buffer.empty() || times.from_start) head_deadline = start + times.whole_head;
    const auto idle_deadline =
        std::min(start + times.first_byte, head_deadline.value_or(Clock::time_point::max()));
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > MAX_HEAD_BYTES) return error_result(431);
        const ssize_t n = read_more(fd, buffer, head_deadline.value_or(idle_deadline), HEAD_READ_CHUNK);
        // Nothing had been received, so this is a connection that ended or stayed idle between
        // requests, not a broken request, and it gets no error status.
        if (n == 0 && buffer.empty()) return ReadResult{};
        // A head cut off by the peer is 400; a time-out or read error in the middle of one is 408.
        if (n <= 0) return buffer.empty() ? ReadResult{} : error_result(n == 0 ? 400 : 408);
        if (!head_deadline) head_deadline = Clock::now() + times.whole_head;
    }
    // The loop tests the size only before a read, so a head whose end arrived with the last piece
    // can still be too long.
    if (head_end > MAX_HEAD_BYTES) return error_result(431);

    ReadResult result;
    result.outcome = ReadOutcome::Request;
    Request& request = result.request;
    // These views point into `buffer`, so what the request keeps is copied into strings before the
    // erase at the end.
    std::string_view head(buffer.data(), head_end);

    const size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted. In "GET /a HTTP/1.1" they are at 3 and 6, so the method is
    // "GET", the target is "/a" and the version starts at 7.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        line.find(' ', sp2 + 1) != line.npos) {
        return error_result(400);
    }
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = line.substr(sp2 + 1);
    if (version == "HTTP/1.1") {
        request.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        request.minor_version = 0;
    } else {
        return error_result(400);
    }
    if (request.method.empty() || request.target.empty()) return error_result(400);
    for (char c : request.method) {
        if (!is_token_char(c)) return error_result(400);
    }
    for (char c : request.target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return error_result(400);
    }

    // The head excludes its closing blank line, so a request without headers has no line end at
    // all and `rest` is empty.
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const size_t colon = field.find(':');
        // Folded lines and names with blanks are refused rather than guessed at.
        if (colon == std::string_view::npos || colon == 0) return error_result(400);
        const std::string_view name = field.substr(0, colon);
        for (char c : name) {
            if (!is_token_char(c)) return error_result(400);
        }
        const std::string_view value = trim(field.substr(colon + 1));
        for (char c : value) {
            // A tab may stand inside a value, but a lone CR or LF may not, since only the pair
            // ends a field here.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return error_result(400);
        }
        if (request.headers.size() >= MAX_HEADERS) return error_result(431);
        request.headers.emplace_back(lower(name), std::string(value));
    }

    // Bodies are measured by Content-Length alone. A chunked body let through would stay in the
    // buffer and be read as the next request.
    if (request.header("transfer-encoding")) return error_result(501);
    size_t length = 0;
    if (const auto text = request.header("content-length")) {
        const auto* begin = text->data();
        const auto* end = text->data() + text->size();
        auto [ptr, ec] = std::from_chars(begin, end, length);
        // The number must fill the whole value: "12a", "+5", an empty value and one too large for
        // size_t are all refused.
        if (text->empty() || ec != std::errc() || ptr != end) return error_result(400);
        // Repeated lengths are refused even when they agree, as header() would silently use the
        // last.
        if (header_count(request, "content-length") > 1) return error_result(400);
    }
    // No endpoint takes more than this; which endpoint may take how much is the host's to decide.
    if (length > MAX_BODY_BYTES) return error_result(413);
    result.content_length = length;
    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes removes 104. What follows is the
    // start of the body or the next request.
    buffer.erase(0, head_end + 4);
    return result;
}

// Moves `length` bytes of body into the request; zero reads nothing and succeeds. Bytes beyond
// that stay buffered: with 10 in the buffer and a length of 4, 6 remain for the next request.
// False covers a closed connection, a time-out and an error alike.
bool read_body(int fd, std::string& buffer, size_t length, Request& request) {
    while (buffer.size() < length) {
        // Each piece of progress buys the peer another idle period; a stalled body ends the connection.
        if (read_more(fd, buffer, Clock::now() + IDLE_TIMEOUT, length - buffer.size()) <= 0) return false;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket's send buffer is full, so wait until the peer has taken some of it,
                // for at most one idle period.
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(IDLE_TIMEOUT).count())) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        // send may accept only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool write_response(int fd, const Response& response, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       std::string(status_text(response.status)) + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    // The length is that of the body even when `head_only` leaves the body out, so the client
    // learns what a full answer would carry.
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // A small body is joined to the head and handed to send together with it; from 16384 bytes on
    // it is sent separately, which avoids copying it.
    if (response.head_only || response.body.size() < 16384) {
        if (!response.head_only) head += response.body;
        return write_all(fd, head);
    }
    return write_all(fd, head) && write_all(fd, response.body);
}

std::string_view status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            // An unlisted status still gets a reason text, so the status line keeps its form.
            return "Unknown";
    }
}

}  // namespace lumaret::shell::http
