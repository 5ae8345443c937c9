#pragma once

// A bare HTTP client over a socket for the tests of lumaret-serve: it sends exactly the bytes a
// test wants (bad Host headers, missing tokens) and reads the answer whole.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

namespace lumaret::test {

struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// The caller owns the returned descriptor and closes it; -1 means the connection failed.
inline int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing
        // to a closed connection into an error instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads until `done(text)` holds, the peer closes, or the time is up.
template <typename Done>
std::string read_until(int fd, Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text)) {
        // The wait is worked out anew each round, so a peer that trickles bytes cannot stretch the
        // limit. Whatever arrived by then is returned.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

inline RawResponse parse_response(const std::string& text) {
    RawResponse r;
    const size_t head_end = text.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters long, with the status code at offset 9.
    if (head_end == std::string::npos || text.size() < 12) return r;
    r.status = std::stoi(text.substr(9, 3));
    size_t at = text.find("\r\n") + 2;
    while (at < head_end) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A repeated header keeps only its last value.
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = end + 2;
    }
    r.body = text.substr(head_end + 4);
    return r;
}

// Sends one raw request (which should say "Connection: close") and reads the whole answer.
inline RawResponse raw_request(uint16_t port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    send_all(fd, request);
    const std::string text = read_until(fd, [](const std::string&) { return false; });
    ::close(fd);
    return parse_response(text);
}

inline std::string request_text(const std::string& method, const std::string& target, const std::string& host,
                                const std::map<std::string, std::string>& headers = {},
                                const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) text += "Host: " + host + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // A POST with no body still announces a length of 0.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n" + body;
    return text;
}

}  // namespace lumaret::test
