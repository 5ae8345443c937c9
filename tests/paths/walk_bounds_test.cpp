// The walkers over a vault end in bounded time and memory whatever the folder holds: a loop of
// links (to the folder itself, to its parent, to each other) is never followed, 200 nested folders
// are walked to the bottom, and a vault path with a NUL at its end lists the folder once instead of
// listing it again at every level. Each walker runs in a helper process under an address-space cap.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

constexpr int NESTED_FOLDERS = 200;
// A walk that lists the vault again at every level passes this within a second.
constexpr const char* CAP_MIB = "1024";
// Far beyond what the walks need (well under a second each); only a walk that never ends meets it.
constexpr const char* TIME_LIMIT_SECONDS = "120";

class WalkBounds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.start());
        vault_ = home_.root() / "vault";
        fs::path folder = vault_;
        for (int i = 0; i < NESTED_FOLDERS; ++i) {
            folder /= "n";
            // Every level holds links back up and across, so a walk that followed any of them
            // would never end.
            fs::create_directories(folder);
            fs::create_directory_symlink(".", folder / "self");
            fs::create_directory_symlink("..", folder / "up");
            fs::create_directory_symlink(vault_, folder / "root");
        }
        test_support::write_file(folder / "deep.md", "needle at the bottom\n");
        test_support::write_file(vault_ / "top.md", "needle at the top\n");
        fs::create_directories(vault_ / "loop");
        fs::create_directory_symlink("b", vault_ / "loop" / "a");
        fs::create_directory_symlink("a", vault_ / "loop" / "b");
        fs::create_directory_symlink("../loop", vault_ / "loop" / "again");
    }

    std::string probe(bool nul_root) {
        std::vector<std::string> arguments = {TIME_LIMIT_SECONDS, LUMARET_BINARY_DIR "/walk_probe",
                                              vault_.native(), CAP_MIB};
        if (nul_root) arguments.push_back("nul");
        test_support::ChildProcess child("timeout", arguments);
        EXPECT_TRUE(child.started());
        child.read_to_end();
        int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ":\n"
                                                                   << child.output();
        return child.output();
    }

    test_support::ScopedHome home_;
    fs::path vault_;
};

TEST_F(WalkBounds, LinkLoopsAndDeepNestingEndWithinTheCap) {
    // Two notes, 201 levels of folders (the loop folder beside the nested ones), 202 watched folders.
    const std::string expected = "search 2\ntree ok " + std::to_string(NESTED_FOLDERS + 1) +
                                 "\nindex 2\nwatch " + std::to_string(NESTED_FOLDERS + 2) + "\ndone\n";
    EXPECT_EQ(probe(false), expected);
    EXPECT_EQ(probe(true), expected);
}

}  // namespace
}  // namespace lumaret
