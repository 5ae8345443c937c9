#pragma once

// System errors inside messages read as the system's own sentence followed by the error number:
// "No such file or directory (os error 2)". Messages about one file put the path first:
// "/v/a.md: No such file or directory (os error 2)".

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lumaret {

// "message (os error N)" for an errno value.
std::string os_error_text(int error_number);
// The same for an error code from the standard library (its value is an errno value on Linux).
std::string os_error_text(const std::error_code& error);
// The same for the current value of errno; read it right after the failing call.
std::string last_os_error_text();
// "{path}: {os error text}", the form of most file messages.
std::string path_error_text(const std::filesystem::path& path, int error_number);
std::string path_error_text(const std::filesystem::path& path, const std::error_code& error);
// "{path}: {text}" for a text that is already a system error sentence.
std::string path_message(const std::filesystem::path& path, std::string_view text);

// A path as text for messages: its bytes read as UTF-8, each invalid sequence shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);
// Bytes read as UTF-8 with every maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace lumaret
