/*
 * Writes a text to the path chosen in the save dialog, and refuses any other path before touching
 * the disk.
 */
#include "text_export.h"

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "common/os_error.h"
#include "lib/dialog_paths.h"
#include "platform/fs.h"

namespace lumaret {

Status export_text_file(std::string_view target_path, std::string_view content) {
    if (!is_save_dialog_path(target_path)) {
        return fail(std::string(EXPORT_PATH_NOT_CHOSEN));
    }
    std::filesystem::path target{std::string(target_path)};
    if (target.has_parent_path()) {
        if (auto made = platform::create_directories(target.parent_path()); !made) {
            return fail(std::string(FAILED_TO_CREATE_EXPORT_DIR) + made.message());
        }
    }
    // The umask narrows mode 0666, and O_NOCTTY keeps a terminal device from becoming the
    // controlling terminal.
    platform::UniqueFd file(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file) {
        return fail(std::string(FAILED_TO_WRITE_EXPORT_FILE) + last_os_error_text());
    }
    if (auto written = platform::write_all(file.get(), content); !written) {
        return fail(std::string(FAILED_TO_WRITE_EXPORT_FILE) + written.message());
    }
    // Closed explicitly because some file systems report a failed write only here, where it can
    // still be returned as an error.
    if (auto closed = file.close(); !closed) {
        return fail(std::string(FAILED_TO_WRITE_EXPORT_FILE) + closed.message());
    }
    return {};
}

}  // namespace lumaret
