#pragma once

// A helper program that a test starts with the program's standard output on a pipe, reads what it
// reports, and waits for or kills at a moment of the test's choosing (the crash tests kill a writer
// at random moments to show that what it leaves behind is always whole).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace lumaret::test_support {

class ChildProcess {
public:
    // Starts `program` (looked up on PATH when it names no folder) with `arguments`, its standard
    // input read from /dev/null; the variables named in `unset` are left out of the environment it
    // inherits. `started()` says whether that worked.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& unset = {}) {
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : argv_text) argv.push_back(text.data());
        argv.push_back(nullptr);

        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view variable = *entry;
            bool dropped = std::any_of(unset.begin(), unset.end(), [&](const std::string& name) {
                return variable.size() > name.size() && variable.starts_with(name) &&
                       variable[name.size()] == '=';
            });
            if (!dropped) envp.push_back(*entry);
        }
        envp.push_back(nullptr);

        // Close-on-exec, so that no other program started meanwhile keeps the pipe open.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return;
        }
        pid_ = pid;
        output_fd_ = out[0];
    }

    // A child still running is killed, so that a failed test leaves no process behind.
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        if (output_fd_ >= 0) ::close(output_fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id while it runs (for reading /proc about it), else -1.
    pid_t pid() const { return pid_; }

    // Everything read of the child's output so far.
    const std::string& output() const { return output_; }

    // Reads the child's output until `enough` holds for all read so far; false when the output ends
    // first.
    bool read_until(const std::function<bool(const std::string&)>& enough) {
        while (!enough(output_)) {
            if (!read_some()) return false;
        }
        return true;
    }

    // Reads the child's output up to its end.
    void read_to_end() {
        while (read_some()) {
        }
    }

    // Kills the child with SIGKILL once `delay` has passed, and waits for it; the wait status.
    int kill_after(std::chrono::microseconds delay) {
        std::this_thread::sleep_for(delay);
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        return reap();
    }

    // Waits for the child to end by itself; the wait status.
    int wait() { return reap(); }

private:
    bool read_some() {
        if (output_fd_ < 0) return false;
        char buffer[4096];
        ssize_t got = 0;
        do {
            got = ::read(output_fd_, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        output_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int reap() {
        int status = 0;
        if (pid_ <= 0) return status;
        pid_t ended = 0;
        do {
            ended = ::waitpid(pid_, &status, 0);
        } while (ended < 0 && errno == EINTR);
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

}  // namespace lumaret::test_support
