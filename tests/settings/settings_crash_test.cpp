#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "settings/settings_file.h"
#include "settings/test_home.h"

namespace lumaret::settings {
namespace {

namespace fs = std::filesystem;

class SettingsCrash : public lumaret::testing::TempHome {};

// A process killed at any moment of a save leaves a settings file that reads as one whole document,
// the one before the save or the one after it.
TEST_F(SettingsCrash, KilledSaveLeavesOneCompleteDocument) {
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/settings_save_loop";
    ASSERT_TRUE(fs::exists(program)) << program;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);

    for (int round = 0; round < 200; ++round) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char ready[6] = {};
        ASSERT_EQ(::read(out[0], ready, 6), 6) << "round " << round;
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own in round " << round;

        auto settings = read_settings_file();
        ASSERT_TRUE(settings.ok()) << "round " << round << ": " << settings.message();
        EXPECT_EQ(settings->theme.rfind("theme-", 0), 0u);
        EXPECT_EQ(settings->sync_configs.at("/home/u/Notes").webdav_password.size(), 2000u);
    }
}

}  // namespace
}  // namespace lumaret::settings
