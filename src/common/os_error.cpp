/*
 * Turns errno values and library error codes into sentences that end with their number, and puts a
 * path in front where one is given. Both path_error_text overloads build the sentence first and
 * hand it to path_message. Path bytes go through text::to_valid_utf8, so a file name that is not
 * valid UTF-8 still yields a valid message.
 */
#include "common/os_error.h"

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace lumaret {

std::string os_error_text(int error_number) {
    // strerrordesc_np is thread-safe and locale-independent, unlike strerror.
    const char* description = strerrordesc_np(error_number);
    std::string text = description ? description : "Unknown error " + std::to_string(error_number);
    return text + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // Only these two categories are taken to carry errno values; a code from another category
    // keeps its own message and gets no number.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

std::string path_message(const std::filesystem::path& path, std::string_view text) {
    std::string out = display_path(path);
    out += ": ";
    out += text;
    return out;
}

std::string path_error_text(const std::filesystem::path& path, int error_number) {
    return path_message(path, os_error_text(error_number));
}

std::string path_error_text(const std::filesystem::path& path, const std::error_code& error) {
    return path_message(path, os_error_text(error));
}

std::string display_path(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

std::string lossy_utf8(std::string_view bytes) {
    return text::to_valid_utf8(bytes);
}

}  // namespace lumaret
