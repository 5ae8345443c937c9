// The window shell's two hot paths:
//   shell_bench lookup               embedded-file lookups (and that they allocate nothing), beside
//                                    std::unordered_map over the same keys
//   shell_bench invoke PORT TOKEN N  command round trips through a running lumaret-serve over one
//                                    keep-alive connection, beside a static file fetched the same way
//                                    and the same command routed in process without HTTP

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/embedded.h"
#include "shell/invoke.h"

namespace {
// Bumped by the operator new below and read by lookup before and after its timed loop. It stands
// in a namespace block of its own because the replacement operators must be declared at global
// scope. Relaxed order is enough, as no other data is published through it.
std::atomic<uint64_t> allocations{0};
}

// Replaces the allocator for the whole program. The standard array and nothrow forms forward here
// and are counted too; direct malloc calls are not. malloc(0) may return null, which would be
// mistaken for exhausted memory, so a size of 0 asks for one byte.
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Has to stay paired with the malloc in operator new: memory from one allocator must not be
// released by another.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumaret;

// Takes the samples by value, so sorting leaves the caller's order alone. The index is p times the
// count, cut to a whole number: of 10 samples, 0.5 picks index 5 and 0.99 picks index 9. The min
// keeps p = 1 inside the vector, and no samples give 0.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Fails with 1 if the two sides count different hits or if the timed embedded lookups allocated
// anything; the speed ratio is printed but does not affect the result.
int lookup() {
    const shell::EmbeddedTable& table = shell::embedded_files();
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, std::string_view> peer;
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        keys.push_back(table.entries[i].key);
        peer.emplace(table.entries[i].key, table.entries[i].stored);
    }
    // Misses are looked up too: most requests of a page are hits, but the fallbacks try misses first.
    const std::vector<std::string> misses = {"/index", "/index.html.html", "/assets/none.js",
                                             "/a/b/c/index.html"};
    // These are views into the strings of misses, which therefore has to outlive keys. The peer
    // map is not given them, so a table that answers one makes the hit totals differ.
    for (const auto& m : misses) keys.push_back(m);

    constexpr int ROUNDS = 200000;
    size_t found = 0;
    // Warm-up, so that neither side pays for the caches and the clock speed coming up.
    for (int r = 0; r < ROUNDS / 4; ++r) {
        for (auto key : keys)
            found += shell::find_embedded_file(key).has_value() + (peer.find(key) != peer.end());
    }
    // The warm-up added the hits of both sides together; without this reset the total could not be
    // compared with peer_found.
    found = 0;
    // Read only after the vectors and the map are filled, so that building them is not charged to
    // the lookups.
    const uint64_t before = allocations.load();
    auto start = Clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
        for (auto key : keys) found += shell::find_embedded_file(key).has_value();
    }
    // Total time over total lookups: with 50 keys the loop makes 200000 * 50 = 10,000,000 lookups,
    // so 80 ms comes out as 8 ns each.
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        (static_cast<double>(ROUNDS) * static_cast<double>(keys.size()));
    const uint64_t allocated = allocations.load() - before;

    size_t peer_found = 0;
    start = Clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
        for (auto key : keys) peer_found += peer.find(key) != peer.end();
    }
    const double theirs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          (static_cast<double>(ROUNDS) * static_cast<double>(keys.size()));
    // Each key is tried ROUNDS times on either side, so a single key they disagree on shifts one
    // total by 200000.
    if (found != peer_found) {
        std::fprintf(stderr, "lookups disagree: %zu vs %zu\n", found, peer_found);
        return 1;
    }
    std::printf("%-44s %10s %12s\n", "embedded lookup", "ns/lookup", "allocations");
    std::printf("%-44s %10.1f %12llu\n", "perfect-hash table (ours)", ours,
                static_cast<unsigned long long>(allocated));
    std::printf("%-44s %10.1f %12s\n", "std::unordered_map<string_view> (peer)", theirs, "-");
    std::printf("ratio ours/peer: %.2fx over %zu keys\n", ours / theirs, keys.size());
    return allocated == 0 ? 0 : 1;
}

// One blocking loopback connection reused for many requests. The buffer lives as long as the
// connection, because a read may bring in bytes beyond the current answer.
struct Connection {
    int fd = -1;
    std::string buffer;

    bool open(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Turns off Nagle's algorithm, so a small request leaves at once and no waiting for
        // acknowledgements gets into the latencies.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Sends one request and reads its whole answer (Content-Length framed); false on failure.
    bool round_trip(const std::string& request, std::string& body) {
        // A partial send counts as failure. MSG_NOSIGNAL turns a closed peer into an error return,
        // where SIGPIPE would end the process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        // Looks at the buffer before each read, so an answer split over several reads is pieced
        // together and one already held needs no read.
        for (;;) {
            const size_t head = buffer.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t at = buffer.find("Content-Length: ");
                // 16 is the length of the header name with its colon and space; strtoul stops at
                // the carriage return. The name is matched exactly, so the server must spell it
                // this way.
                const size_t length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
                // The 4 is the blank line that ends the head. With head at 100 and a 14-byte body,
                // the answer is complete at 118 bytes.
                if (buffer.size() >= head + 4 + length) {
                    body = buffer.substr(head + 4, length);
                    buffer.erase(0, head + 4 + length);
                    return true;
                }
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed the connection, a negative value an error; in both cases
            // the answer is still incomplete.
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
};

// Sends the next request only after the last answer is in, so samples never overlap. It appends to
// micros without clearing it and leaves the last answer in body.
bool time_requests(Connection& c, const std::string& request, int n, std::vector<double>& micros,
                   std::string& body) {
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        if (!c.round_trip(request, body)) return false;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

// Turns the callback answer into a blocking wait. Either outcome ends it and the text is dropped,
// since only the time matters. done_ is never reset, so each call needs a new object.
class WaitResponder final : public Responder {
public:
    void resolve(std::string) override { done(); }
    void reject(std::string) override { done(); }
    void wait() {
        std::unique_lock lock(m_);
        // The predicate covers an answer that arrived before the wait began, as well as spurious
        // wake-ups.
        cv_.wait(lock, [&] { return done_; });
    }

private:
    void done() {
        // Setting the flag under the waiter's mutex keeps the notification from slipping in
        // between its check and its sleep.
        std::lock_guard lock(m_);
        done_ = true;
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Fixed answers for the window that route_invoke requires. The methods that take a responder
// resolve it at once, so no caller is left waiting.
class NoWindow final : public shell::WindowShell {
public:
    bool is_fullscreen() override { return false; }
    void set_fullscreen(bool) override {}
    bool is_maximized() override { return false; }
    bool is_minimized() override { return false; }
    bool is_focused() override { return true; }
    bool is_visible() override { return true; }
    void toggle_maximize() override {}
    double scale_factor() override { return 1; }
    std::pair<int64_t, int64_t> inner_size() override { return {0, 0}; }
    std::string title() override { return {}; }
    void destroy(std::shared_ptr<Responder> r) override { r->resolve("null"); }
    void open_dialog(const json::Value&, std::shared_ptr<Responder> r) override { r->resolve("null"); }
    void save_dialog(const json::Value&, std::shared_ptr<Responder> r) override { r->resolve("null"); }
    void message_dialog(const json::Value&, std::shared_ptr<Responder> r) override { r->resolve("true"); }
    std::string toolkit_version() override { return {}; }
};

int invoke(uint16_t port, const std::string& token, int n) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string body = R"({"cmd":"get_app_version","args":{}})";
    const std::string post =
        "POST /__host/invoke HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    // HTTP/1.1 keeps a connection open unless told otherwise, so neither request needs a header
    // for it.
    const std::string get = "GET /favicon.svg HTTP/1.1\r\nHost: " + host + "\r\n\r\n";

    Connection c;
    if (!c.open(port)) {
        std::fprintf(stderr, "cannot connect to 127.0.0.1:%u\n", port);
        return 1;
    }
    std::vector<double> invoke_us, file_us, local_us;
    std::string answer;
    // Warm-up: the first calls start the dispatch's threads.
    std::vector<double> ignored;
    // Also checks the last of the 50 answers, so a refused token stops the run before anything is
    // measured. The expected text holds the version and must change along with what the command
    // returns.
    if (!time_requests(c, post, 50, ignored, answer) || answer != R"({"ok":"1.0.1"})") {
        std::fprintf(stderr, "unexpected answer: %s\n", answer.c_str());
        return 1;
    }
    if (!time_requests(c, post, n, invoke_us, answer) || !time_requests(c, get, n, file_us, answer)) {
        std::fprintf(stderr, "the connection broke\n");
        return 1;
    }
    NoWindow window;
    // The first 50 calls are warm-up and their times are dropped below, which leaves n samples, as
    // many as for each HTTP series.
    for (int i = 0; i < n + 50; ++i) {
        auto responder = std::make_shared<WaitResponder>();
        const auto start = Clock::now();
        shell::route_invoke(window,
                            CommandCall{"get_app_version", json::Value(json::Object{}), false, responder});
        // The clock is read only after this returns, so the sample covers the command's whole
        // answer even if it comes from another thread.
        responder->wait();
        if (i >= 50)
            local_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("%-48s %9s %9s\n", "round trip", "p50 us", "p99 us");
    std::printf("%-48s %9.1f %9.1f\n", "invoke get_app_version via lumaret-serve", percentile(invoke_us, 0.5),
                percentile(invoke_us, 0.99));
    std::printf("%-48s %9.1f %9.1f\n", "peer: GET /favicon.svg, same connection", percentile(file_us, 0.5),
                percentile(file_us, 0.99));
    std::printf("%-48s %9.1f %9.1f\n", "peer: same command routed in process", percentile(local_us, 0.5),
                percentile(local_us, 0.99));
    std::printf("invoke p50 vs static file: %.2fx; vs in process: %.2fx (%d calls each)\n",
                percentile(invoke_us, 0.5) / percentile(file_us, 0.5),
                percentile(invoke_us, 0.5) / percentile(local_us, 0.5), n);
    return 0;
}

}  // namespace

// Exit status 2 means wrong usage, while 1 comes from a failed check or connection in the chosen
// mode.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lookup") return lookup();
    if (mode == "invoke" && argc == 5) {
        return invoke(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: shell_bench lookup | shell_bench invoke PORT TOKEN N\n");
    return 2;
}
