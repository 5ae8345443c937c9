#pragma once

// The 56 application commands: name, how each runs, how its failed blocking operation is worded,
// and its handler.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "lib/command_args.h"

namespace lumaret {

using CommandHandler = Result<std::string> (*)(CommandArgs&);

enum class RunMode : uint8_t {
    Sync,   // one at a time, in arrival order, on the command thread
    Async,  // a task on the worker pool; its operation runs on the blocking pool
};

struct CommandSpec {
    std::string_view name;
    RunMode mode;
    TaskFailure family;
    CommandHandler handler;
};

// Every command, grouped by the component that owns it.
std::span<const CommandSpec> command_table();

// The command with exactly this name (byte for byte, case-sensitive), or nullptr. Matches by
// length first and then compares whole machine words; allocates nothing.
const CommandSpec* find_command(std::string_view name);

// The names of all commands, in table order.
std::span<const std::string_view> command_names();

}  // namespace lumaret
