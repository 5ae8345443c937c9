/*
 * Lets a C++ test drive a Python server process and gives it certificates for TLS. `start` builds
 * the command line, hands it to a JsonLineChild and keeps the port named by the child's first
 * line; the scripting methods then send a JSON command and read its answer. TLS mode first takes
 * the certificate and key from TestCertificates, which runs `openssl` through `run_quietly` on
 * first use. The scripting methods need a successful `start` before them, and `origin` and `url`
 * build on the mode and port it stored.
 */
#pragma once

// The scripted HTTP(S) test server of tests/servers/http_test_server.py, started and stopped by a
// test: plain or TLS with a certificate for 127.0.0.1 signed by a test CA made here with `openssl`.
// Replies are scripted per path, and every request the server received can be read back.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "common/json.h"
#include "support/json_line_child.h"

extern char** environ;

namespace lumaret::test_support {

// Runs a program to its end with its output discarded; true when it exited with 0.
inline bool run_quietly(const std::vector<std::string>& arguments) {
    // posix_spawnp takes writable, null-terminated pointers. They point into `copy`, so its
    // strings must stay unchanged until the spawn call has returned.
    std::vector<char*> argv;
    std::vector<std::string> copy = arguments;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is looked up on PATH. Failure comes back as the return value, not through errno,
    // and `pid` is then meaningless, so no wait follows.
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal can cut the wait short while the program still runs; EINTR therefore waits again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code, so it counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A test CA, a second unrelated CA, and a server certificate for 127.0.0.1 signed by the first,
// made once per test program in a temporary folder.
class TestCertificates {
public:
    // The function-local static is built once, even when threads race for it, so the first TLS
    // start pays for the `openssl` runs. Its destructor removes the folder at program exit.
    static const TestCertificates& get() {
        static TestCertificates certificates;
        return certificates;
    }
    std::filesystem::path ca_file;
    std::filesystem::path other_ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    // The paths are filled in before `openssl` runs, so they prove nothing by themselves; check
    // this flag before using them.
    bool ready = false;

private:
    TestCertificates() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-certs-XXXXXX").string();
        // mkdtemp replaces the X's inside `pattern`, which afterwards holds the real folder name.
        // On failure `dir_` stays empty and `ready` stays false.
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        ca_file = dir_ / "ca.pem";
        other_ca_file = dir_ / "other-ca.pem";
        cert_file = dir_ / "server.pem";
        key_file = dir_ / "server.key";
        auto p = [&](const char* name) { return (dir_ / name).string(); };
        // Makes a self-signed CA. `-nodes` leaves the key without a passphrase, since nobody could
        // type one with standard input on /dev/null.
        auto make_ca = [&](const std::string& cert, const std::string& key, const char* name) {
            return run_quietly({"openssl",
                                "req",
                                "-x509",
                                "-newkey",
                                "ec",
                                "-pkeyopt",
                                "ec_paramgen_curve:prime256v1",
                                "-nodes",
                                "-keyout",
                                key,
                                "-out",
                                cert,
                                "-days",
                                "2",
                                "-subj",
                                std::string("/CN=") + name,
                                "-addext",
                                "basicConstraints=critical,CA:TRUE",
                                "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign"});
        };
        {
            // Clients check an IP address host against the certificate's IP subjectAltName, not
            // its common name. The file must be closed, and so flushed, before `openssl x509`
            // reads it.
            FILE* ext = ::fopen(p("server.ext").c_str(), "w");
            if (ext == nullptr) return;
            ::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
                    ext);
            ::fclose(ext);
        }
        // The order matters: signing needs the CA's certificate and key and the server's request.
        // The first failing step skips the rest and leaves `ready` false.
        ready = make_ca(ca_file.string(), p("ca.key"), "Lumaret Test CA") &&
                make_ca(other_ca_file.string(), p("other-ca.key"), "Unrelated Test CA") &&
                run_quietly({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", key_file.string(), "-out", p("server.csr"), "-subj",
                             "/CN=127.0.0.1"}) &&
                run_quietly({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", ca_file.string(),
                             "-CAkey", p("ca.key"), "-CAcreateserial", "-out", cert_file.string(), "-days",
                             "2", "-extfile", p("server.ext")});
    }
    ~TestCertificates() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

class TestHttpServer {
public:
    enum class Mode { Plain, Tls };

    TestHttpServer() = default;
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;
    ~TestHttpServer() { stop(); }

    // Starts the server and waits for its port; false when it could not be started.
    bool start(Mode mode = Mode::Plain) {
        mode_ = mode;
        std::vector<std::string> args = {
            "python3", std::string(LUMARET_SOURCE_DIR) + "/tests/servers/http_test_server.py"};
        if (mode == Mode::Tls) {
            const auto& certs = TestCertificates::get();
            // Without certificates the start fails before any child process is launched.
            if (!certs.ready) return false;
            args.insert(args.end(), {"--cert", certs.cert_file.string(), "--key", certs.key_file.string()});
        }
        // The child reports 0 when it could not be started or named no port.
        port_ = child_.start(std::move(args));
        return port_ > 0;
    }

    // The mode and port keep their values, so `url` still gives the old address after a stop.
    void stop() { child_.stop(); }

    int port() const { return port_; }
    std::string origin() const {
        return std::string(mode_ == Mode::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    std::string url(const std::string& path) const { return origin() + path; }

    // Scripts the replies of one path (see the server's description of a reply).
    void route(const std::string& path, const json::Value& replies) {
        json::Value command = json::Object{};
        command.set("op", "route");
        command.set("path", path);
        // A single reply may be passed without a list: `reply(404)` is sent as an array of one.
        command.set("replies", replies.is_array() ? replies : json::Value(json::Array{replies}));
        ask(command);
    }
    // A reply with a status and a text body.
    static json::Value reply(int status, const std::string& body = "") {
        json::Value r = json::Object{};
        r.set("status", status);
        r.set("body", body);
        return r;
    }

    struct RecordedRequest {
        std::string method;
        std::string path;
        std::string version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Finds the first header of that name, ignoring case, or null. Equal lengths are checked
        // first because `name` need not be null-terminated and a mere prefix must not match. The
        // pointer leads into `headers`, so the request must outlive it.
        const std::string* header(std::string_view name) const {
            for (const auto& [k, v] : headers) {
                if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
            }
            return nullptr;
        }
    };
    std::vector<RecordedRequest> requests() {
        std::vector<RecordedRequest> out;
        json::Value answer = ask(json::parse(R"({"op":"requests"})").value());
        for (const auto& r : answer.find("requests")->as_array()) {
            RecordedRequest request;
            request.method = r.find("method")->as_string();
            request.path = r.find("path")->as_string();
            for (const auto& h : r.find("headers")->as_array()) {
                // Headers arrive as name and value pairs, which keeps repeated names and their
                // order.
                request.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
            }
            request.version = r.find("version")->as_string();
            // Base64 carries bodies that are not valid JSON text. One that cannot be decoded is
            // recorded as empty.
            auto body = base64_decode(r.find("body_b64")->as_string());
            request.body = body.ok() ? std::move(body).value() : std::string();
            out.push_back(std::move(request));
        }
        return out;
    }
    // Waits until `count` requests have arrived in all; the number that did.
    size_t wait_requests(size_t count, int timeout_ms = 60000) {
        // The child's lock is held until the answer arrives, so commands from other threads,
        // `release` included, queue behind this wait.
        json::Value command = json::Object{};
        command.set("op", "wait_requests");
        command.set("count", static_cast<uint64_t>(count));
        command.set("timeout_ms", timeout_ms);
        return ask(command).find("count")->as_uint();
    }
    void release(const std::string& gate) {
        json::Value command = json::Object{};
        command.set("op", "release");
        command.set("gate", gate);
        ask(command);
    }
    void clear() { ask(json::parse(R"({"op":"clear"})").value()); }

private:
    json::Value ask(const json::Value& command) { return child_.ask(command); }

    Mode mode_ = Mode::Plain;
    int port_ = 0;
    JsonLineChild child_;
};

}  // namespace lumaret::test_support
