// A note that is being saved when the process is killed is always one complete version: the child
// program saves one note in a loop and is killed with SIGKILL at random moments, many times over.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <random>

#include "support/child_process.h"
#include "vault/atomic_write.h"
#include "vault_crash_texts.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using vault_testing::crash_text;
using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::TempVault;
using vault_testing::write_file;

class Crash : public TempVault {};

TEST_F(Crash, KillingAWriterLeavesOneWholeVersionAndAtMostTemporaryFiles) {
    const std::string first = crash_text('a');
    const std::string second = crash_text('b');
    const auto note = vault() / "note.md";
    write_file(note, first);
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/vault_crash_writer";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;

    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    int seen_first = 0, seen_second = 0;
    for (int round = 0; round < 200; ++round) {
        test_support::ChildProcess writer(program, {vault().string(), "note.md"});
        ASSERT_TRUE(writer.started()) << program;
        ASSERT_TRUE(writer.read_until([](const std::string& out) { return !out.empty(); }))
            << "the writer failed before its first save";
        const int status = writer.kill_after(std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        std::string text = read_file(note);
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
        std::string version = read_file(entry.path());
        EXPECT_TRUE(version == first || version == second) << "torn history version " << entry.path();
    }
    std::cout << "[ crash    ] " << seen_first << " / " << seen_second << " versions seen, " << leftovers
              << " temporary files left\n";
}

}  // namespace
}  // namespace lumaret::vault
