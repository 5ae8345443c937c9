#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "common/os_error.h"
#include "platform/fs.h"

extern char** environ;

namespace lumaret::platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// Signals whose disposition a program expects to find at its default. An ignored SIGPIPE, for one,
// survives exec and would turn a closed pipe into a write error the program never expects.
constexpr std::array<int, 8> DEFAULT_SIGNALS = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM,
                                                SIGHUP,  SIGCHLD, SIGALRM, SIGUSR1};

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::vector<std::string> build_environment(const Command& command) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable = *entry;
        auto removed = [&](std::string_view name) { return names_variable(variable, name); };
        if (std::any_of(command.unset_env.begin(), command.unset_env.end(), removed)) continue;
        if (std::any_of(command.set_env.begin(), command.set_env.end(),
                        [&](const EnvVar& v) { return removed(v.name); })) {
            continue;
        }
        env.emplace_back(variable);
    }
    for (const auto& v : command.set_env) env.push_back(v.name + "=" + v.value);
    return env;
}

// The program is found on the PATH that it will itself see, not on ours, so that a caller that
// sets PATH decides which program runs.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.empty()) return fail(os_error_text(ENOENT));
    if (program.find('/') != std::string::npos) return program;
    std::string_view search = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : env) {
        if (names_variable(entry, "PATH")) search = std::string_view(entry).substr(5);
    }
    int error = ENOENT;
    while (true) {
        size_t colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        std::filesystem::path candidate =
            std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                // The child changes folder before it starts the program, so a relative PATH entry
                // must be resolved here.
                std::error_code ec;
                auto absolute = std::filesystem::absolute(candidate, ec);
                return (ec ? candidate : absolute).string();
            }
            error = EACCES;
        }
        if (colon == std::string_view::npos) break;
        search.remove_prefix(colon + 1);
    }
    return fail(os_error_text(error));
}

// One output stream of the child, read as it comes.
struct Stream {
    UniqueFd fd;
    std::string* text = nullptr;
    bool* truncated = nullptr;
    size_t limit = 0;

    bool open() const { return fd.valid(); }

    // Reads what is there now; closes the stream at its end or on a read error.
    void drain() {
        char buffer[65536];
        while (fd.valid()) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                size_t room = limit - std::min(limit, text->size());
                size_t keep = std::min(room, static_cast<size_t>(n));
                text->append(buffer, keep);
                if (keep < static_cast<size_t>(n)) *truncated = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fd.reset();
        }
    }
};

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    int flags = ::fcntl(fds[0], F_GETFL);
    return flags >= 0 && ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) == 0;
}

// Whether the child has ended, without reaping it: a zombie keeps its process id, so the group can
// still be signalled safely afterwards.
bool child_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;
    }
    return info.si_pid == pid;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

Result<Completion> run(const Command& command) {
    std::vector<std::string> env = build_environment(command);
    std::string program = TRY(resolve_program(command.program, env));

    Completion done;
    Stream out{.text = &done.out, .truncated = &done.out_truncated, .limit = command.max_output};
    Stream err{.text = &done.err, .truncated = &done.err_truncated, .limit = command.max_output};
    UniqueFd out_write;
    UniqueFd err_write;
    if (!make_pipe(out.fd, out_write) || !make_pipe(err.fd, err_write)) return fail(last_os_error_text());

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
    if (command.working_dir)
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
    // Descriptors that some library opened without close-on-exec must not reach the program either.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&setup.attributes, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : DEFAULT_SIGNALS) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int spawned =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    out_write.reset();
    err_write.reset();
    if (spawned != 0) return fail(os_error_text(spawned));

    // A process descriptor wakes the poll when the child ends even while a helper it left behind
    // still holds the pipes open; without one (an old kernel) the loop looks every 20 ms.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    auto deadline = Clock::now() + command.timeout;
    bool term_sent = false;
    bool ended = false;
    while (!ended) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        if (out.open()) fds[count++] = {out.fd.get(), POLLIN, 0};
        if (err.open()) fds[count++] = {err.fd.get(), POLLIN, 0};
        if (pidfd) fds[count++] = {pidfd.get(), POLLIN, 0};

        auto now = Clock::now();
        if (now >= deadline) {
            if (!term_sent) {
                done.timed_out = true;
                term_sent = true;
                ::kill(-pid, SIGTERM);
                deadline = now + command.kill_grace;
            } else {
                ::kill(-pid, SIGKILL);
                break;
            }
            continue;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int wait_ms = static_cast<int>(std::min<long long>(left, pidfd ? 60000 : 20));
        int polled = ::poll(fds.data(), count, wait_ms);
        if (polled < 0 && errno != EINTR) break;

        out.drain();
        err.drain();
        ended = child_ended(pid);
    }

    // What the child wrote before it ended is still in the pipes.
    out.drain();
    err.drain();
    // The group is ours: whatever the program left running in it ends with it, so no helper lingers
    // after a normal exit or a time-out. The zombie still holds the group's id, so this cannot reach
    // an unrelated process.
    ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Without a status (someone else reaped the child) nothing may pass for success.
    if (reaped != pid) {
        return done;
    }
    if (WIFEXITED(status)) {
        done.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        done.signal = WTERMSIG(status);
    }
    return done;
}

}  // namespace lumaret::platform::process
