#pragma once

// The sweep of temporary files that killed writes leave behind. The atomic write removes its
// temporary file on every failure, but a process killed between creating it and renaming it cannot;
// such files would otherwise pile up beside notes, in histories and among the settings. The sweep
// removes only regular files whose name has the atomic write's exact form (".lumaret-", 16
// lower-case hexadecimal digits, ".tmp") and that were last written long enough ago that no live
// write can still own them. It never follows a link, neither into a folder nor to a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace lumaret::vault {

// A temporary file this old (by its modification time) belongs to no write still running.
inline constexpr uint64_t TEMP_SWEEP_MIN_AGE_MS = 10 * 60 * 1000;
// How deep the sweep of the application's own folders looks; every file they write lies higher.
inline constexpr int APP_FOLDER_SWEEP_DEPTH = 4;

// Removes the leftover temporary files in `root` and its folders down to `max_depth` levels below
// it (no limit when negative). A root that is a link to a folder is followed; nothing below it is.
// Answers how many files it removed; folders it cannot read are passed over.
size_t sweep_atomic_temp_files(const std::filesystem::path& root, uint64_t min_age_ms = TEMP_SWEEP_MIN_AGE_MS,
                               int max_depth = -1);

// The sweep at start-up: the configuration, state and data folders of the application.
size_t sweep_app_temp_files();

}  // namespace lumaret::vault
