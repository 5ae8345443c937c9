#pragma once

// Shared pieces of the dispatch tests: calls whose arguments are given as JSON text, answered through
// the dispatch (see support/commands.h), and a temporary HOME for the whole test program so that no
// command that really runs can touch the user's folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "support/commands.h"
#include "support/temp_home.h"

namespace lumaret::testing_support {

using test_support::CommandAnswer;
using test_support::WaitingResponder;

inline json::Value parse_args(const std::string& args_json) {
    auto parsed = json::parse_value(args_json);
    EXPECT_TRUE(parsed.ok()) << args_json;
    return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// Dispatches one call and waits for its answer. A name the dispatch does not know gives none.
inline std::optional<CommandAnswer> call(const std::string& name, const std::string& args_json = "{}",
                                         bool bytes_payload = false) {
    return test_support::dispatch_call(name, parse_args(args_json), bytes_payload);
}

// The error sentence of a call that must fail.
inline std::string call_error(const std::string& name, const std::string& args_json = "{}",
                              bool bytes_payload = false) {
    auto answer = call(name, args_json, bytes_payload);
    if (!answer) {
        ADD_FAILURE() << name << " not recognised";
        return {};
    }
    EXPECT_FALSE(answer->ok) << name << " answered " << answer->body;
    return answer->error;
}

inline std::string json_quote(const std::string& text) {
    return json::write(json::Value(text));
}

// HOME and the XDG folders point into one temporary folder for the whole test program.
class TempHome : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(home_.start()) << "no temporary folder"; }
    void TearDown() override { home_.stop(); }
    static const std::filesystem::path& root() { return home_.root(); }

private:
    static inline test_support::ScopedHome home_;
};

}  // namespace lumaret::testing_support
