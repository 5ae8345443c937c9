#pragma once

// Opening and creating vaults. Both run one activation routine: check the folder, remove untouched
// demo notes, start the change watcher, list the tree, make the folder the active vault, replace the
// previous vault's watcher and put the vault first among the recent vaults. `default_vault_dir`
// proposes (and creates) the default vault folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/replies.h"
#include "vault/state.h"

namespace lumaret::vault {

inline constexpr std::string_view VAULT_FOLDER_DOES_NOT_EXIST = "Vault folder does not exist: ";
inline constexpr std::string_view FAILED_TO_CREATE_VAULT_FOLDER = "Failed to create vault folder: ";
inline constexpr std::string_view CANNOT_RESOLVE_APP_DATA_DIR = "Cannot resolve app data dir: ";
inline constexpr std::string_view CANNOT_CREATE_DEFAULT_VAULT_DIR = "Cannot create default vault dir: ";
inline constexpr std::string_view DEFAULT_VAULT_FOLDER_NAME = "LumaretVault";

// Opens the folder `path` (the text exactly as the front-end sent it) in `state`. Overlapping
// activations of one state run one after the other. On a failure after the watcher started, that
// watcher is stopped and the previous vault and watcher stay as they were.
Result<OpenedVault> activate_vault(AppState& state, const std::string& path);

// Creates the folder with its missing parents (an existing folder is no error), then activates it.
Result<OpenedVault> create_vault(AppState& state, const std::string& path);

// The default vault folder `LumaretVault` in the application-data folder, created when missing.
// It is neither opened nor recorded anywhere.
Result<std::string> default_vault_dir();

}  // namespace lumaret::vault
