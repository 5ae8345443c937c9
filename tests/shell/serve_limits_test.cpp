// The loopback host's limits, against a lumaret-serve process of the build: what a stranger on the
// machine can make it read, hold or refuse. The process is a separate one so that its peak memory
// is its own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "raw_http.h"
#include "shell/serve/serve_host.h"
#include "support/child_process.h"
#include "support/temp_home.h"

using namespace lumaret;
using namespace lumaret::test;
using lumaret::test_support::ChildProcess;
using lumaret::test_support::ScopedHome;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* TOKEN = "limits-test-token-0123456789";
// Bounds for waiting on the server: generous, so that only a fault can reach them.
constexpr auto PATIENCE = std::chrono::seconds(60);

class ServeLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.start());
        std::filesystem::create_directories(home_.root() / "home");
        const auto token_file = home_.root() / "token";
        std::ofstream(token_file) << TOKEN << "\n";
        const std::string binary = std::string(LUMARET_BINARY_DIR) + "/lumaret-serve";
        ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is not built";
        serve_.emplace(binary, std::vector<std::string>{"--port", "0", "--token-file", token_file.string()});
        ASSERT_TRUE(serve_->started());
        ASSERT_TRUE(serve_->read_until([](const std::string& out) { return out.find('\n') != out.npos; }))
            << serve_->output();
        const std::string& line = serve_->output();
        const size_t colon = line.find(':', line.find("127.0.0.1"));
        ASSERT_NE(colon, std::string::npos) << line;
        port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
        authority_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override { serve_.reset(); }

    std::string invoke_text(const std::string& body = R"({"cmd":"get_app_version"})") const {
        return request_text("POST", "/__host/invoke", authority_,
                            {{"Authorization", std::string("Bearer ") + TOKEN}}, body);
    }

    // The largest resident size the server process has had, in KiB.
    long peak_kib() const {
        std::ifstream status("/proc/" + std::to_string(serve_->pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }

    ScopedHome home_;
    std::optional<ChildProcess> serve_;
    uint16_t port_ = 0;
    std::string authority_;
};

// Whether the server closed the connection: true once a read returns its end (or a reset), false
// when nothing came within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0) return true;
    }
}

struct Upload {
    std::string answer;  // what the server answered
    size_t sent = 0;     // how much of the body the kernel took before the answer came
};

// Sends a head announcing `length` bytes of body, then the body piece by piece, until the server
// answers or stops taking it; the body is never whole in memory here either.
Upload upload(uint16_t port, const std::string& head, size_t length) {
    Upload result;
    const int fd = connect_loopback(port);
    if (fd < 0) return result;
    send_all(fd, head);
    const std::string piece(64 * 1024, 'x');
    const auto deadline = Clock::now() + PATIENCE;
    while (Clock::now() < deadline) {
        pollfd p{fd, static_cast<short>(POLLIN | (result.sent < length ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 1000) < 0) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            result.answer = read_until(
                fd, [](const std::string&) { return false; }, std::chrono::seconds(10));
            break;
        }
        if (p.revents & POLLOUT) {
            const size_t size = std::min(piece.size(), length - result.sent);
            const ssize_t n = ::send(fd, piece.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) result.sent += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

TEST_F(ServeLimitsTest, MoreThanOneHostHeaderIsRefusedWhateverTheOrder) {
    const std::string own = "Host: " + authority_ + "\r\n";
    const std::string evil = "Host: evil.example:" + std::to_string(port_) + "\r\n";
    const std::string body = R"({"cmd":"get_app_version"})";
    for (const auto& hosts : {evil + own, own + evil, own + own}) {
        SCOPED_TRACE(hosts);
        const std::string request = "POST /__host/invoke HTTP/1.1\r\n" + hosts + "Authorization: Bearer " +
                                    TOKEN + "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body;
        EXPECT_EQ(raw_request(port_, request).status, 400);
        EXPECT_EQ(raw_request(port_, "GET / HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n").status, 400);
    }
    EXPECT_EQ(raw_request(port_, invoke_text()).body, R"({"ok":"1.0.1"})");
}

TEST_F(ServeLimitsTest, ABodyWithoutAValidTokenIsRefusedBeforeItIsRead) {
    constexpr size_t BODY = 64u * 1024 * 1024;
    const auto head = [&](const std::string& host, const std::string& authorization) {
        std::string text = "POST /__host/invoke HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
        return text + "Content-Length: " + std::to_string(BODY) + "\r\n\r\n";
    };
    const std::vector<std::pair<std::string, int>> cases = {
        {head(authority_, ""), 401},
        {head(authority_, "Bearer wrong"), 401},
        {head("evil.example:" + std::to_string(port_), std::string("Bearer ") + TOKEN), 403},
        {head(authority_, "Bearer wrong"), 401},
    };
    const long before = peak_kib();
    ASSERT_GT(before, 0);
    // All at once, as the attack did: a host that read the bodies would hold 256 MiB.
    std::vector<std::future<Upload>> uploads;
    for (const auto& [text, status] : cases) {
        uploads.push_back(
            std::async(std::launch::async, [this, text = text] { return upload(port_, text, BODY); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Upload done = uploads[i].get();
        EXPECT_EQ(parse_response(done.answer).status, cases[i].second) << done.answer;
        EXPECT_LT(done.sent, BODY) << "the host went on taking the body";
    }
    const long growth = peak_kib() - before;
    std::printf("peak memory of lumaret-serve: %ld KiB before, grew by %ld KiB\n", before, growth);
    EXPECT_LT(growth, 16 * 1024) << "peak memory grew by " << growth << " KiB";
    EXPECT_EQ(raw_request(port_, invoke_text()).body, R"({"ok":"1.0.1"})");
}

TEST_F(ServeLimitsTest, IdleStrangersDoNotCrowdOutThePage) {
    constexpr size_t IDLE = 300;
    std::vector<int> idle;
    for (size_t i = 0; i < IDLE; ++i) {
        const int fd = connect_loopback(port_);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // The host takes connections in the order they were made, so by the time it reads the page's
    // request it has taken in every idle one. The clock starts once the page's connection stands.
    const int page = connect_loopback(port_);
    ASSERT_GE(page, 0);
    const auto start = Clock::now();
    send_all(page, invoke_text());
    const RawResponse answer = parse_response(read_until(
        page, [](const std::string&) { return false; }, PATIENCE));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ::close(page);
    EXPECT_EQ(answer.body, R"({"ok":"1.0.1"})");
    EXPECT_LT(took.count(), 1000);
    for (int fd : idle) ::close(fd);
}

TEST_F(ServeLimitsTest, AConnectionThatDoesNotFinishItsHeadIsClosed) {
    // One that says nothing at all, waited for below, runs out its time beside the slow one.
    const int silent = connect_loopback(port_);
    // A byte at a time: each keeps the connection busy, but the head as a whole has its limit.
    const int slow = connect_loopback(port_);
    send_all(slow, "GET / HTTP/1.1\r\nHost: " + authority_ + "\r\nX-Slow: ");
    std::string answer;
    const auto deadline = Clock::now() + PATIENCE;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        send_all(slow, "a");
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(slow, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended = true;
        } else {
            answer.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(slow);
    EXPECT_TRUE(ended) << "still open after " << PATIENCE.count() << " s";
    EXPECT_EQ(parse_response(answer).status, 408) << answer;

    EXPECT_TRUE(closed_by_server(silent, PATIENCE));
    ::close(silent);
}
