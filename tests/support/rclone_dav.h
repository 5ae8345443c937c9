#pragma once

// `rclone serve webdav` on 127.0.0.1, a second WebDAV dialect for listings (folders answer with a
// 404 propstat for their entity tag). It does not honour preconditions, so no precondition test
// uses it. It picks its own free port and names it in its log, which the fixture reads.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumaret::test_support {

class RcloneDav {
public:
    static constexpr const char* USER = "tester";
    static constexpr const char* PASSWORD = "rclone pass";

    RcloneDav() = default;
    RcloneDav(const RcloneDav&) = delete;
    RcloneDav& operator=(const RcloneDav&) = delete;
    ~RcloneDav() { stop(); }

    // Serves `folder`; false when rclone did not announce its address in time.
    bool start(const std::filesystem::path& folder, const std::filesystem::path& scratch) {
        const auto log = scratch / "rclone.log";
        std::vector<std::string> args = {
            "rclone", "serve", "webdav", folder.string(), "--addr",   "127.0.0.1:0",
            "--user", USER,    "--pass", PASSWORD,        "--config", (scratch / "rclone.conf").string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = 0;
            return false;
        }
        const std::string marker = "started on http://127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            if (const size_t at = s.find(marker); at != std::string::npos) {
                port_ = std::atoi(s.c_str() + at + marker.size());
                if (port_ > 0) return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace lumaret::test_support
