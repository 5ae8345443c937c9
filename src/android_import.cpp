/*
 * Checks the text of a folder-import action by exact comparison and picks which of two fixed
 * failures to return; nothing is imported.
 */
#include "android_import.h"

#include <string>

namespace lumaret::android {

namespace {

// True for an empty view, so the caller has to fix the length.
bool is_lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_import_action(std::string_view action) {
    for (std::string_view verb : {"start", "status", "cancel", "dismiss", "restore"}) {
        if (action == verb) {
            return true;
        }
    }
    constexpr std::string_view ACK_PREFIX = "ack:Import-";
    constexpr size_t ID_LENGTH = 12;  // 8 digits, "-", 3 digits
    // The total must be 11 + 12 = 23 characters; this keeps id[8] and substr(9) below in range.
    if (action.size() != ACK_PREFIX.size() + ID_LENGTH || !action.starts_with(ACK_PREFIX)) {
        return false;
    }
    std::string_view id = action.substr(ACK_PREFIX.size());
    return is_lower_hex(id.substr(0, 8)) && id[8] == '-' && is_lower_hex(id.substr(9));
}

Status import_vault_folder(std::string_view action) {
    if (is_import_action(action)) {
        return fail(std::string(FOLDER_IMPORT_REQUIRES_ANDROID));
    }
    return fail(std::string(INVALID_IMPORT_ACTION));
}

}  // namespace lumaret::android
