// A process that stores sync states is killed with SIGKILL at random moments, many times over: what
// it leaves is always one whole state, its verified copy always checks itself, and the state stays
// healthy.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>

#include "support/child_process.h"
#include "sync/health.h"
#include "sync_crash_states.h"
#include "sync_fixture.h"

namespace lumaret::sync_testing {
namespace {

class SyncCrash : public SyncVault {};

TEST_F(SyncCrash, KilledWritersLeaveOneWholeStateAndAVerifiedCopy) {
    const std::string program = std::string(LUMARET_BINARY_DIR) + "/sync_state_crash_writer";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    ASSERT_TRUE(save_sync_state(vault(), crash_state(0)).ok());
    std::mt19937 random(20240602);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int json_ahead = 0;
    for (int round = 0; round < 1000; ++round) {
        test_support::ChildProcess writer(program, {vault().string()});
        ASSERT_TRUE(writer.started()) << program;
        ASSERT_TRUE(writer.read_until([](const std::string& out) { return !out.empty(); }))
            << "the writer failed before its first store in round " << round;
        const int status = writer.kill_after(std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        auto json = read_sync_state_file(vault(), SYNC_STATE_FILE);
        ASSERT_TRUE(json.ok() && json->has_value()) << "round " << round;
        auto manifest = sync_manifest_from_json(**json);
        ASSERT_TRUE(manifest.ok()) << "round " << round << ": " << manifest.message();
        ASSERT_EQ(*manifest, crash_state(manifest->last_sync_ms)) << "round " << round;
        auto verified = read_sync_state_file(vault(), SYNC_VERIFIED_FILE);
        ASSERT_TRUE(verified.ok() && verified->has_value()) << "round " << round;
        auto copy = read_verified_copy(**verified);
        ASSERT_TRUE(copy.has_value()) << "round " << round << ": the verified copy fails its own digest";
        ASSERT_EQ(*copy, crash_state(copy->last_sync_ms)) << "round " << round;
        auto health = inspect_sync_state(vault());
        ASSERT_TRUE(health.ok()) << health.message();
        ASSERT_FALSE(health->has_value()) << "round " << round << ": " << (*health)->health.source;
        json_ahead += manifest->last_sync_ms != copy->last_sync_ms ? 1 : 0;
    }
    // Some kills fell between the two writes of one save (the JSON already newer than its copy), so
    // the kill moments really reached into the saves.
    EXPECT_GT(json_ahead, 0);
    std::printf("rounds with the JSON ahead of its verified copy: %d of 1000\n", json_ahead);
}

}  // namespace
}  // namespace lumaret::sync_testing
