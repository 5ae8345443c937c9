#pragma once

// The per-user folders of the application, each joined with the identifier `com.lumaret.notes`:
//   config     $XDG_CONFIG_HOME (~/.config)       settings, window-state.json
//   data       $XDG_DATA_HOME   (~/.local/share)  backups, pending shares, default vault, protection key
//   local_data $XDG_STATE_HOME  (~/.local/state)  drafts store
//   cache      $XDG_CACHE_HOME  (~/.cache)        note-index cache
// They are read from the environment at every call, so tests can point them at a temporary folder.

#include <filesystem>

#include "common/result.h"

namespace lumaret::platform {

inline constexpr const char* APP_IDENTIFIER = "com.lumaret.notes";

// $HOME, else the account's home folder.
Result<std::filesystem::path> home_dir();

Result<std::filesystem::path> config_dir();
Result<std::filesystem::path> data_dir();
Result<std::filesystem::path> local_data_dir();
Result<std::filesystem::path> cache_dir();

}  // namespace lumaret::platform
