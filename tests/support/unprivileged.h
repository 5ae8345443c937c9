#pragma once

// Running a piece of the back-end as an ordinary user, so that permission bits count for it even when
// the tests run as root.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace lumaret::test_support {

struct UnprivilegedRun {
    bool exited = false;  // the child ran `work` and ended normally
    std::string report;   // what `work` returned
};

// Runs `work` in a forked child of this process, as the user and group "nobody" (65534) when the
// tests run as root, and hands back the text it returned. The child ends without running this
// process's exit handlers.
inline UnprivilegedRun run_unprivileged(const std::function<std::string()>& work) {
    UnprivilegedRun run;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return run;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return run;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0) {
            const gid_t nogroup = 65534;
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        }
        const std::string report = work();
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        run.report.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace lumaret::test_support
