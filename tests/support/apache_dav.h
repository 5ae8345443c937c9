#pragma once

// A real Apache httpd with mod_dav and mod_dav_fs on 127.0.0.1, started and stopped by a test.
//
// The configuration is written into a temporary folder of its own, together with the served data,
// the lock database, the logs and an htpasswd file with one test user. Apache cannot be told to pick a
// free port itself, so the fixture asks the kernel for one and retries with another when a different
// process took it in between. When the tests run as root, the server's children run as "nobody",
// which owns the data, lock and log folders.
//
// The access log records the method, the path, the status and the If-Match and If-None-Match headers
// of each request, one line each, so that tests can count and inspect what reached the server; it
// also records whether the request carried an Authorization header, never the header's value.
//
// With `git_backend`, the server also serves the bare repositories under `git_root()` through
// `git http-backend` at /git/, behind the same Basic authentication; pushes are allowed for the
// authenticated user.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"

extern char** environ;

namespace lumaret::test_support {

class ApacheDav {
public:
    enum class Tags {
        Digest,   // FileETag Digest: tags are strong as soon as a file is written
        Default,  // Apache's default: a file changed within the last second gets a weak tag
    };
    struct Options {
        Tags tags = Tags::Digest;
        bool tls = false;
        bool git_backend = false;
    };

    static constexpr const char* USER = "tester";
    static constexpr const char* PASSWORD = "s3cret pass";

    ApacheDav() = default;
    ApacheDav(const ApacheDav&) = delete;
    ApacheDav& operator=(const ApacheDav&) = delete;
    ~ApacheDav() {
        stop();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    // Writes the configuration and starts the server; false (with `error()` telling why) when it could
    // not be started.
    bool start() { return start(Options()); }
    bool start(Options options) {
        options_ = options;
        if (!prepare()) return false;
        // Another process may take the chosen port before Apache binds it; a few fresh ports make that
        // harmless.
        for (int attempt = 0; attempt < 8; ++attempt) {
            port_ = free_port();
            if (port_ <= 0) return fail("no free port");
            write_config();
            if (launch()) return true;
        }
        return fail("Apache did not start: " + read_text(root_ / "logs" / "error.log"));
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string origin() const {
        return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    // The address of the DAV folder, without a trailing slash.
    std::string dav_url() const { return origin() + "/dav"; }
    // The served folder on disk: what the server holds.
    std::filesystem::path data() const { return root_ / "dav"; }
    // The folder of the bare repositories that /git/ serves.
    std::filesystem::path git_root() const { return root_ / "git"; }
    std::string git_url(const std::string& repository) const { return origin() + "/git/" + repository; }
    // Hands what a test put under `git_root()` to the server's own user.
    void own_git_root() const { own_tree(git_root()); }

    // Writes a file into the served folder as the server's own user would own it.
    void put_file(const std::string& relative, const std::string& content) const {
        const auto path = data() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        own_tree(data());
    }
    std::string read_file(const std::string& relative) const { return read_text(data() / relative); }

    struct LogLine {
        std::string method, path, if_match, if_none_match;
        int status = 0;
        bool authorization = false;
    };
    // The access log as it stands. Apache writes a line after the reply went out, so a test that has
    // just received a reply waits for its line with `wait_log`.
    std::vector<LogLine> log() const {
        std::vector<LogLine> lines;
        std::istringstream in(read_text(root_ / "logs" / "access.log"));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::string field;
            for (char c : line) {
                if (c == '\t') {
                    fields.push_back(field);
                    field.clear();
                } else {
                    field += c;
                }
            }
            fields.push_back(field);
            if (fields.size() != 6) continue;
            // Apache escapes quotes and backslashes of header values in its log.
            auto dash = [](const std::string& s) {
                if (s == "-") return std::string();
                std::string out;
                for (size_t i = 0; i < s.size(); ++i) {
                    if (s[i] == '\\' && i + 1 < s.size()) ++i;
                    out += s[i];
                }
                return out;
            };
            lines.push_back({fields[0], fields[1], dash(fields[3]), dash(fields[4]),
                             std::atoi(fields[2].c_str()), fields[5] == "1"});
        }
        return lines;
    }
    // Waits until the log holds at least `count` lines, within a generous deadline.
    std::vector<LogLine> wait_log(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto lines = log();
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The lines of one method, once at least `count` of them are in the log.
    std::vector<LogLine> wait_method(const std::string& method, size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::vector<LogLine> lines;
            for (auto& line : log()) {
                if (line.method == method) lines.push_back(std::move(line));
            }
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    static std::string read_text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static int free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof address;
        int port = -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    // The server's children run as "nobody" when the tests run as root; they must own what they write.
    static void own_tree(const std::filesystem::path& path) {
        if (::geteuid() != 0) return;
        (void)!::chown(path.c_str(), 65534, 65534);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            (void)!::lchown(it->path().c_str(), 65534, 65534);
        }
    }

    bool prepare() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-apache-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdtemp failed");
        root_ = pattern;
        std::filesystem::permissions(root_, std::filesystem::perms(0755));
        for (const char* sub : {"dav", "lock", "logs", "run", "git"})
            std::filesystem::create_directory(root_ / sub);
        for (const char* sub : {"dav", "lock", "run", "git"}) own_tree(root_ / sub);
        // A low bcrypt cost keeps the check of each request's credentials cheap.
        if (!run_quietly(
                {"htpasswd", "-c", "-b", "-B", "-C", "4", (root_ / "htpasswd").string(), USER, PASSWORD})) {
            return fail("htpasswd failed");
        }
        std::filesystem::permissions(root_ / "htpasswd", std::filesystem::perms(0644));
        if (options_.tls && !TestCertificates::get().ready) return fail("no test certificates");
        return true;
    }

    void write_config() const {
        const std::string r = root_.string();
        const std::string modules = "/usr/lib/apache2/modules/";
        std::ofstream conf(root_ / "httpd.conf");
        conf << "ServerRoot \"" << r << "\"\n"
             << "DefaultRuntimeDir \"" << r << "/run\"\n"
             << "PidFile \"" << r << "/run/httpd.pid\"\n"
             << "ServerName 127.0.0.1\n"
             << "Listen 127.0.0.1:" << port_ << "\n";
        for (const char* module :
             {"mpm_event", "authn_core", "authz_core", "authn_file", "auth_basic", "authz_user", "dav",
              "dav_fs", "alias", "ssl", "socache_shmcb", "setenvif"}) {
            conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
        }
        if (options_.git_backend) {
            for (const char* module : {"cgid", "env"}) {
                conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
            }
            conf << "ScriptSock \"" << r << "/run/cgid.sock\"\n";
        }
        if (::geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
        conf << "StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
             << "KeepAlive On\nKeepAliveTimeout 30\n"
             << "ErrorLog \"" << r
             << "/logs/error.log\"\nLogLevel warn\n"
             // Only whether an Authorization header came: its value must never reach a file.
             << "SetEnvIf Authorization \".\" LUMARET_AUTHORIZATION=1\n"
             << "LogFormat \"%m\\t%U\\t%>s\\t%{If-Match}i\\t%{If-None-Match}i\\t%{LUMARET_AUTHORIZATION}e\" "
                "dav\n"
             << "CustomLog \"" << r << "/logs/access.log\" dav\n"
             << "DocumentRoot \"" << r << "/dav\"\n"
             << "DAVLockDB \"" << r << "/lock/DAVLock\"\n";
        if (options_.tls) {
            const auto& certs = TestCertificates::get();
            conf << "SSLEngine on\nSSLCertificateFile \"" << certs.cert_file.string() << "\"\n"
                 << "SSLCertificateKeyFile \"" << certs.key_file.string() << "\"\n";
        }
        conf << "Alias /dav \"" << r << "/dav\"\n"
             << "<Directory \"" << r << "/dav\">\n"
             << "  Dav On\n"
             << "  Options None\n  AllowOverride None\n"
             << (options_.tags == Tags::Digest ? "  FileETag Digest\n" : "")
             << "  AuthType Basic\n  AuthName \"Lumaret test\"\n  AuthBasicProvider file\n"
             << "  AuthUserFile \"" << r << "/htpasswd\"\n"
             << "  Require valid-user\n"
             << "</Directory>\n";
        if (options_.git_backend) {
            conf << "SetEnv GIT_PROJECT_ROOT \"" << r << "/git\"\n"
                 << "SetEnv GIT_HTTP_EXPORT_ALL 1\n"
                 << "ScriptAlias /git/ /usr/lib/git-core/git-http-backend/\n"
                 << "<Directory \"/usr/lib/git-core\">\n  Options +ExecCGI\n  Require all "
                    "granted\n</Directory>\n"
                 << "<Location /git/>\n"
                 << "  AuthType Basic\n  AuthName \"Lumaret git\"\n  AuthBasicProvider file\n"
                 << "  AuthUserFile \"" << r << "/htpasswd\"\n"
                 << "  Require valid-user\n"
                 << "</Location>\n";
        }
    }

    // Starts Apache in the foreground and waits until it accepts connections; false when it ended
    // first (most often because the port was taken).
    bool launch() {
        std::vector<std::string> args = {"apache2", "-f", (root_ / "httpd.conf").string(), "-DFOREGROUND"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ / "logs" / "stderr.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = 0;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            // Another test's server may hold the port for a moment; only our own listener counts.
            if (accepts() && owns_listener()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return false;
    }

    // Whether the socket listening on our port belongs to the server we started: Apache fails and
    // exits when another process bound the port first, and until then a connection would reach
    // that other process.
    bool owns_listener() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", port_);
        std::string inode;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) inode = node;
        }
        if (inode.empty()) return false;
        const std::string target = "socket:[" + inode + "]";
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(fd.path(), link_ec).string() == target) return true;
        }
        return false;
    }

    bool accepts() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    Options options_;
    std::filesystem::path root_;
    std::string error_;
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace lumaret::test_support
