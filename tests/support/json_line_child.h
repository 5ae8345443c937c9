#pragma once

// A test server run as a child process and driven by JSON lines: one command a line on its
// standard input, one answer a line on its standard output. The first line it prints names its
// port. The Python servers under tests/servers speak this, and their C++ handles hold one of these.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

extern char** environ;

namespace lumaret::test_support {

class JsonLineChild {
public:
    JsonLineChild() = default;
    JsonLineChild(const JsonLineChild&) = delete;
    JsonLineChild& operator=(const JsonLineChild&) = delete;
    ~JsonLineChild() { stop(); }

    // Starts `args` (found on PATH) and waits for the line that names its port; 0 when it could
    // not be started or named none.
    int start(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return 0;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return 0;
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
        if (rc != 0) {
            pid_ = 0;
            return 0;
        }
        auto hello = json::parse(read_line());
        if (!hello.ok() || !hello->find("port")) return 0;
        return static_cast<int>(hello->find("port")->as_uint());
    }

    // Asks the child to stop, closes its input and waits for it to end.
    void stop() {
        if (pid_ > 0) {
            ::signal(SIGPIPE, SIG_IGN);
            write_line(R"({"op":"stop"})");
            ::close(to_child_);
            to_child_ = -1;
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = 0;
        }
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
        to_child_ = from_child_ = -1;
    }

    // Sends one command and returns its answer; an empty object when none could be read. Commands
    // from several threads take turns, so each answer reaches the thread that asked.
    json::Value ask(const json::Value& command) {
        std::lock_guard lock(mutex_);
        write_line(json::write(command));
        auto answer = json::parse(read_line());
        return answer.ok() ? std::move(answer).value() : json::Value(json::Object{});
    }

private:
    void write_line(const std::string& line) {
        std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(to_child_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    std::string read_line() {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char chunk[65536];
            ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = 0;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::mutex mutex_;
};

}  // namespace lumaret::test_support
