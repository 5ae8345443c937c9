#pragma once

// The commands of the application's Android edition. On the desktop each answers a fixed failure;
// the folder import first tells a well-formed action from any other text.

#include <string_view>

#include "common/result.h"

namespace lumaret::android {

inline constexpr std::string_view FOLDER_IMPORT_REQUIRES_ANDROID = "Folder import requires Android";
inline constexpr std::string_view INVALID_IMPORT_ACTION = "Invalid import action";
inline constexpr std::string_view VAULT_DISCOVERY_REQUIRES_ANDROID = "Local vault discovery requires Android";
inline constexpr std::string_view VAULT_EXPORT_REQUIRES_ANDROID = "Vault export requires Android";

// One of "start", "status", "cancel", "dismiss", "restore", or "ack:Import-" followed by 8
// lower-case hex digits, "-" and 3 lower-case hex digits; compared exactly.
bool is_import_action(std::string_view action);

// Always fails: FOLDER_IMPORT_REQUIRES_ANDROID for a well-formed action, else INVALID_IMPORT_ACTION.
Status import_vault_folder(std::string_view action);

}  // namespace lumaret::android
