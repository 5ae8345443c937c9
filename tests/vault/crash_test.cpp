// A note that is being saved when the process is killed is always one complete version: the child
// program saves one note in a loop and is killed with SIGKILL at random moments, many times over.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "vault/atomic_write.h"
#include "vault_crash_texts.h"
#include "vault_fixture.h"

extern char** environ;

namespace lumaret::vault {
namespace {

using vault_testing::crash_text;
using vault_testing::names_in;
using vault_testing::put;
using vault_testing::slurp;
using vault_testing::TempVault;

class Crash : public TempVault {};

TEST_F(Crash, KillingAWriterLeavesOneWholeVersionAndAtMostTemporaryFiles) {
    const std::string first = crash_text('a');
    const std::string second = crash_text('b');
    const auto note = vault() / "note.md";
    put(note, first);
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/vault_crash_writer";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;

    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    int seen_first = 0, seen_second = 0;
    for (int round = 0; round < 200; ++round) {
        std::string vault_arg = vault().string();
        char* child_argv[] = {const_cast<char*>(program.c_str()), vault_arg.data(),
                              const_cast<char*>("note.md"), nullptr};
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        pid_t child = 0;
        int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, child_argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        ASSERT_EQ(spawned, 0);
        char signal_byte = 0;
        bool started = ::read(ready[0], &signal_byte, 1) == 1;
        ::close(ready[0]);
        ASSERT_TRUE(started) << "the writer failed before its first save";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        std::string text = slurp(note);
        ASSERT_TRUE(text == first || text == second)
            << "round " << round << ": torn note of " << text.size() << " bytes";
        (text == first ? seen_first : seen_second)++;
    }
    // Both texts were caught at some point, so the kills really landed between and during writes.
    EXPECT_GT(seen_first, 0);
    EXPECT_GT(seen_second, 0);

    size_t leftovers = 0;
    for (const auto& name : names_in(vault())) {
        if (name == "note.md" || name == ".lumaret") continue;
        ASSERT_TRUE(is_atomic_temp_name(name)) << "unexpected file " << name;
        ++leftovers;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault() / ".lumaret", ec)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().native();
        if (is_atomic_temp_name(name)) continue;
        std::string version = slurp(entry.path());
        EXPECT_TRUE(version == first || version == second) << "torn history version " << entry.path();
    }
    std::cout << "[ crash    ] " << seen_first << " / " << seen_second << " versions seen, " << leftovers
              << " temporary files left\n";
}

}  // namespace
}  // namespace lumaret::vault
