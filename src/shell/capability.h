#pragma once

// The capability of the main window: which built-in commands of the window shell ("plugin:" +
// facility + "|" + command) a page may call. The table is fixed when the program is built and
// never changes while it runs. The application's own commands are not subject to it.

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumaret::shell {

inline constexpr std::string_view BUILTIN_PREFIX = "plugin:";
// The only window label the table grants anything to.
inline constexpr std::string_view CAPABILITY_WINDOW = "main";

// Every allowed key, in byte order.
std::span<const std::string_view> allowed_builtin_commands();

// True when `key` is in the table, compared whole as a byte string.
bool is_allowed_builtin(std::string_view key);

// Ok when the page of the window labelled `window_label` may call `key`; otherwise the refusal.
Status check_builtin_call(std::string_view key, std::string_view window_label);

// "Command KEY not allowed by ACL".
std::string command_not_allowed(std::string_view key);
// An allowed command that this platform's shell does not implement:
// "Command KEY is not available on this platform".
std::string command_not_available(std::string_view key);

inline bool is_builtin_command(std::string_view name) {
    return name.substr(0, BUILTIN_PREFIX.size()) == BUILTIN_PREFIX;
}

}  // namespace lumaret::shell
