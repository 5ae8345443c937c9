#pragma once

// The one process runner of the back-end: every external program (git, and whatever later needs
// one) is started here, so that the same rules hold for all of them:
//   * an argument vector, never a shell, so no argument is ever read as shell syntax;
//   * the environment is the inherited one with the given variables set or removed, nothing else;
//   * standard input reads /dev/null, so a program that would ask a question gets end-of-file
//     instead of waiting for an answer nobody can give;
//   * standard output and standard error are read together, so a program that fills one pipe while
//     we wait on the other can never dead-lock; each is kept up to a limit and the rest discarded;
//   * no descriptor of ours reaches the program: everything above standard error is closed;
//   * the program leads a process group of its own, and a time-out ends that whole group (first
//     SIGTERM, then SIGKILL), so helpers it started do not outlive it;
//   * the exit status comes back as a value.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumaret::platform::process {

struct EnvVar {
    std::string name;
    std::string value;
};

struct Command {
    // A name without "/" is looked up on the PATH of the environment the program receives.
    std::string program;
    std::vector<std::string> args;
    // The program's working folder; a folder that cannot be entered is a start failure.
    std::optional<std::filesystem::path> working_dir;
    // Set in, or replacing, the inherited environment.
    std::vector<EnvVar> set_env;
    // Removed from the inherited environment (names exactly as written).
    std::vector<std::string> unset_env;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // How long the group has after SIGTERM before SIGKILL follows.
    std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};
    // The bytes kept of each of the two output streams.
    size_t max_output = size_t{64} << 20;
};

struct Completion {
    // The exit code when the program exited by itself; -1 otherwise.
    int exit_code = -1;
    // The signal that ended the program, 0 when it exited by itself.
    int signal = 0;
    // The time-out expired and the group was ended.
    bool timed_out = false;
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;

    bool succeeded() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Runs the command to its end (or its time-out). Fails only when the program could not be started
// (not found, not executable, a working folder that does not exist), with the system's sentence
// "message (os error N)".
Result<Completion> run(const Command& command);

}  // namespace lumaret::platform::process
