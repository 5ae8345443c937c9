#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>

#include "settings/settings_file.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace lumaret::settings {
namespace {

namespace fs = std::filesystem;

class SettingsCrash : public test_support::TempHomeTest {};

// A process killed at any moment of a save leaves a settings file that reads as one whole document,
// the one before the save or the one after it.
TEST_F(SettingsCrash, KilledSaveLeavesOneCompleteDocument) {
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/settings_save_loop";
    ASSERT_TRUE(fs::exists(program)) << program;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);

    for (int round = 0; round < 200; ++round) {
        test_support::ChildProcess saver(program, {});
        ASSERT_TRUE(saver.started()) << "round " << round;
        ASSERT_TRUE(saver.read_until([](const std::string& out) { return out.size() >= 6; }))
            << "round " << round;
        const int status = saver.kill_after(std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own in round " << round;

        auto settings = read_settings_file();
        ASSERT_TRUE(settings.ok()) << "round " << round << ": " << settings.message();
        EXPECT_EQ(settings->theme.rfind("theme-", 0), 0u);
        EXPECT_EQ(settings->sync_configs.at("/home/u/Notes").webdav_password.size(), 2000u);
    }
}

}  // namespace
}  // namespace lumaret::settings
