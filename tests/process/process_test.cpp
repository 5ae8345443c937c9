/*
 * Runs real programs, mostly short shell scripts built by sh(), through run() and checks the
 * Completion that comes back: the bytes of both streams, the exit code or signal, and the time-out
 * and truncation flags. A program that cannot be started gives a failed Result with the system's
 * error text, while one that runs and fails still gives an ok Result, so tests assert ok() before
 * they look inside. Tests about leftover processes have the script print its helper's pid, read it
 * back from the output and poll process_gone() up to a deadline.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/os_error.h"
#include "support/temp_home.h"

namespace lumaret::platform::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessRun : public test_support::TempHomeTest {};

// The script travels as the single argument after -c, so only the started shell splits or expands
// it.
Command sh(std::string script) {
    Command command;
    command.program = "sh";
    command.args = {"-c", std::move(script)};
    return command;
}

// Whether a process has gone, or is only a zombie waiting for whoever adopted it.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // Without a stat file no process has this pid any more: it has ended and been reaped.
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so only
    // the last one ends it. The state letter follows one space later: in "12 (a) b) Z 1" the last
    // ')' is at 8 and the state at 10.
    size_t close = text.rfind(')');
    // Text without a state letter counts as still running, which only makes a polling caller ask
    // again.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(ProcessRun, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    const fs::path marker = root() / "MARKER";
    Command command;
    command.program = "printf";
    // The printf program itself turns the backslash and n into a line end, and it repeats the
    // format for each remaining argument. Every argument thus gets its own line, and the empty
    // last one shows as the blank line that ends the expected output.
    command.args = {"%s\\n", "two words", "$(touch " + marker.string() + ")", "; rm -rf x", "'\"", ""};
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_TRUE(done->succeeded());
    EXPECT_EQ(done->out, "two words\n$(touch " + marker.string() + ")\n; rm -rf x\n'\"\n\n");
    // The marker would exist if a shell had expanded the $(touch ...) argument on the way.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessRun, EnvironmentIsTheInheritedOneWithTheGivenChanges) {
    ::setenv("LUMARET_PROCESS_KEPT", "kept", 1);
    ::setenv("LUMARET_PROCESS_GONE", "gone", 1);
    ::setenv("LUMARET_PROCESS_REPLACED", "old", 1);
    // The form ${NAME-unset} prints "unset" only if the variable is absent, so a variable merely
    // emptied would not pass for a removed one.
    Command command =
        sh("printf '%s|%s|%s|%s' \"$LUMARET_PROCESS_KEPT\" \"${LUMARET_PROCESS_GONE-unset}\" "
           "\"$LUMARET_PROCESS_REPLACED\" \"$LUMARET_PROCESS_NEW\"");
    command.set_env = {{"LUMARET_PROCESS_REPLACED", "new"}, {"LUMARET_PROCESS_NEW", "a=b c"}};
    command.unset_env = {"LUMARET_PROCESS_GONE"};
    auto done = run(command);
    ::unsetenv("LUMARET_PROCESS_KEPT");
    ::unsetenv("LUMARET_PROCESS_GONE");
    ::unsetenv("LUMARET_PROCESS_REPLACED");
    // Asserted only once the variables are removed, because a fatal failure returns at once and
    // would leave them set for later tests.
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(done->out, "kept|unset|new|a=b c");
}

TEST_F(ProcessRun, ProgramIsFoundOnThePathTheProgramReceives) {
    const fs::path script = root() / "lumaret-probe";
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\necho probe ran\n";
    fs::permissions(script, fs::perms(0755));
    Command command;
    command.program = "lumaret-probe";
    command.set_env = {{"PATH", root().string() + ":/usr/bin:/bin"}};
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(done->out, "probe ran\n");

    // Without the override the program gets the inherited PATH, which lacks root(), so the same
    // name must now fail to start.
    command.set_env.clear();
    auto missing = run(command);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), os_error_text(ENOENT));
}

TEST_F(ProcessRun, WorkingFolderIsEnteredAndAMissingOneIsAStartFailure) {
    Command command;
    command.program = "pwd";
    command.working_dir = root();
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    // Compared in resolved form, since pwd may print the folder with the links in its path
    // resolved.
    EXPECT_EQ(done->out, fs::canonical(root()).string() + "\n");

    command.working_dir = root() / "absent";
    auto missing = run(command);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
}

TEST_F(ProcessRun, ExitStatusComesBackAsAValue) {
    struct Case {
        std::string script;
        int exit_code;
        int signal;
    };
    // In the last two scripts $$ is the shell's own pid, so the shell ends by a signal. There is
    // no exit code then, and -1 stands in its place.
    for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"echo x >&2; exit 255", 255, 0},
                          Case{"kill -9 $$", -1, SIGKILL}, Case{"kill -TERM $$", -1, SIGTERM}}) {
        auto done = run(sh(c.script));
        ASSERT_TRUE(done.ok()) << done.message();
        EXPECT_EQ(done->exit_code, c.exit_code) << c.script;
        EXPECT_EQ(done->signal, c.signal) << c.script;
        EXPECT_EQ(done->succeeded(), c.exit_code == 0) << c.script;
        EXPECT_FALSE(done->timed_out);
    }
}

TEST_F(ProcessRun, StandardInputIsEmptySoNothingWaitsForAnAnswer) {
    // At end of input `read` returns 1 and leaves the variable empty, and `cat` ends at once. An
    // input left open would hold the script until the time-out.
    Command command = sh("read answer; echo \"read:$?:$answer\"; cat");
    command.timeout = 300s;
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_FALSE(done->timed_out);
    EXPECT_EQ(done->out, "read:1:\n");
}

// Each stream gets far more than a pipe holds, the error stream first: a reader that waited on one
// stream alone would never finish.
TEST_F(ProcessRun, LargeOutputOnBothStreamsNeverDeadlocks) {
    Command command =
        sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; "
           "head -c 1000000 /dev/zero | tr '\\0' e >&2");
    command.timeout = 300s;
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_TRUE(done->succeeded());
    EXPECT_EQ(done->out, std::string(2000000, 'o'));
    EXPECT_EQ(done->err, std::string(4000000, 'e'));
    EXPECT_FALSE(done->out_truncated);
}

TEST_F(ProcessRun, OutputBeyondTheLimitIsDiscardedWhileTheProgramRunsOn) {
    // If reading stopped at 1000 bytes with the pipe still open, head would block on the full pipe
    // and "done" would never be written.
    Command command = sh("head -c 5000000 /dev/zero; echo done >&2");
    command.max_output = 1000;
    command.timeout = 300s;
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_TRUE(done->succeeded());
    EXPECT_EQ(done->out.size(), 1000u);
    EXPECT_TRUE(done->out_truncated);
    EXPECT_EQ(done->err, "done\n");
    // Truncation is recorded for each stream on its own: the five bytes of "done\n" are within the
    // limit.
    EXPECT_FALSE(done->err_truncated);
}

TEST_F(ProcessRun, NoDescriptorOfOursReachesTheProgram) {
    // Opened without close-on-exec on purpose, as a careless library might.
    int leaked = ::open((root() / "f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    auto done = run(sh("ls /proc/$$/fd"));
    ::close(leaked);
    ASSERT_TRUE(done.ok()) << done.message();
    // Only the three standard streams may be listed; an inherited `leaked` would add a further
    // number.
    EXPECT_EQ(done->out, "0\n1\n2\n");
}

TEST_F(ProcessRun, SignalsStartAtTheirDefaultsEvenWhenWeIgnoreThem) {
    // An ignored signal stays ignored across exec, unlike one with a handler, so the default has
    // to be restored before the program starts.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, `yes` would report a write error once `head` has gone.
    auto done = run(sh("yes | head -n 1"));
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_EQ(done->out, "y\n");
    EXPECT_EQ(done->err, "");
}

// A helper left running in the background keeps the pipes open; the run still ends when the program
// does, and the helper ends with it.
TEST_F(ProcessRun, NormalExitEndsWhatTheProgramLeftRunning) {
    Command command = sh("sleep 300 & echo $!");
    command.timeout = 300s;
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << done.message();
    EXPECT_TRUE(done->succeeded());
    EXPECT_FALSE(done->timed_out);
    pid_t helper = std::stoi(done->out);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polled because a killed process takes a moment to disappear.
    while (!process_gone(helper) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(process_gone(helper));
}

TEST_F(ProcessRun, TimeOutEndsTheWholeGroupAndThenKillsWhatIgnoresTheRequest) {
    struct Case {
        std::string script;
        // The signal that ends the shell itself. An ignored signal is inherited by children, so in
        // the second script the sleep ignores SIGTERM as well.
        int signal;
    };
    // The first group stops at SIGTERM; the second ignores it and must be killed.
    for (const Case& c : {Case{"sleep 300 & echo $!; wait", SIGTERM},
                          Case{"trap '' TERM; sleep 300 & echo $!; while :; do wait; done", SIGKILL}}) {
        // The group must have started its helper before the time-out strikes; on a machine too busy
        // for that, the same run is repeated with a longer time-out.
        std::optional<Result<Completion>> done;
        std::chrono::steady_clock::duration elapsed{};
        for (auto timeout : {300ms, 2000ms, 10000ms, 60000ms}) {
            Command command = sh(c.script);
            command.timeout = timeout;
            command.kill_grace = 300ms;
            const auto start = std::chrono::steady_clock::now();
            done.emplace(run(command));
            // Covers the latest attempt only, so even the 60 s one plus its 300 ms grace stays
            // below the 120 s bound.
            elapsed = std::chrono::steady_clock::now() - start;
            // A line end in the output proves that the helper was started and its pid fully
            // printed. A start failure also stops the retries, as a longer time-out would not
            // help.
            if (!done->ok() || (*done)->out.find('\n') != std::string::npos) break;
        }
        ASSERT_TRUE(done->ok()) << done->message();
        ASSERT_NE((*done)->out.find('\n'), std::string::npos);
        EXPECT_TRUE((*done)->timed_out) << c.script;
        EXPECT_FALSE((*done)->succeeded());
        EXPECT_EQ((*done)->signal, c.signal) << c.script;
        // Far below the helpers' 300 s, however loaded the machine.
        EXPECT_LT(elapsed, 120s);
        pid_t helper = std::stoi((*done)->out);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!process_gone(helper) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(process_gone(helper)) << c.script;
    }
}

}  // namespace
}  // namespace lumaret::platform::process
