// Behaviour that needs a process of its own: the mention-scan counter from its first use, and
// calls that arrive after the command runtime shut down.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string run_program(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(path.c_str(), "r"), pclose);
    if (!pipe) {
        return {};
    }
    std::string out;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get())) {
        out += buffer.data();
    }
    return out;
}

TEST(MentionScanFreshProcess, CountsFromOneAndCancelsOnlyTheCurrentRequest) {
    std::string out = run_program(std::string(LUMARET_BINARY_DIR) + "/fresh_mention_scan");
    EXPECT_EQ(out,
              "ok 1\n"
              "ok 2\n"
              "ok null\n"
              "generation 2\n"
              "ok null\n"
              "generation 3\n"
              "err \"Mention search cancelled\"\n");
}

TEST(DispatchAfterShutdown, CallsAreAnsweredOnceInTheirFamilysWords) {
    std::string out = run_program(std::string(LUMARET_BINARY_DIR) + "/dispatch_after_shutdown");
    EXPECT_EQ(out,
              "known 1 err \"the command was cancelled before it ran\"\n"
              "known 1 err \"Task join error: the command was cancelled before it ran\"\n"
              "known 1 err \"attachment_open_failed\"\n"
              "known 1 err \"the command was cancelled before it ran\"\n"
              "unknown 0 \n");
}

}  // namespace
