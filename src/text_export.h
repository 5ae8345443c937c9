#pragma once

// Writing a text that the front-end prepared (such as a note's HTML export) to a file the user
// picked in the save dialog, inside or outside the vault. Only a path that the save dialog returned
// during this run is written (see lib/dialog_paths.h): the page alone can never choose which of the
// user's files gets overwritten.

#include <string_view>

#include "common/result.h"

namespace lumaret {

inline constexpr std::string_view EXPORT_PATH_NOT_CHOSEN =
    "Export refused: the target file was not chosen in the save dialog. Choose the file again.";
inline constexpr std::string_view FAILED_TO_CREATE_EXPORT_DIR = "Failed to create export dir: ";
inline constexpr std::string_view FAILED_TO_WRITE_EXPORT_FILE = "Failed to write export file: ";

// Creates the target's missing folders and writes `content` to it directly, creating or truncating
// the file.
Status export_text_file(std::string_view target_path, std::string_view content);

}  // namespace lumaret
