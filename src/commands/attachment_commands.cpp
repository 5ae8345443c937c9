#include "commands/commands.h"
#include "common/json.h"

namespace lumaret::commands {
namespace {

// The mobile-only commands fail on the desktop with these fixed texts.
constexpr std::string_view FOLDER_IMPORT_REQUIRES_ANDROID = "Folder import requires Android";
constexpr std::string_view INVALID_IMPORT_ACTION = "Invalid import action";
constexpr std::string_view VAULT_DISCOVERY_REQUIRES_ANDROID = "Local vault discovery requires Android";
constexpr std::string_view VAULT_EXPORT_REQUIRES_ANDROID = "Vault export requires Android";

bool is_lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A well-formed import action is one of the fixed verbs or an acknowledgement of one import,
// "ack:Import-" + 8 lower-case hex digits + "-" + 3 lower-case hex digits, compared exactly.
bool is_import_action(std::string_view action) {
    for (std::string_view verb : {"start", "status", "cancel", "dismiss", "restore"}) {
        if (action == verb) {
            return true;
        }
    }
    constexpr std::string_view ACK_PREFIX = "ack:Import-";
    if (action.size() != ACK_PREFIX.size() + 12 || action.substr(0, ACK_PREFIX.size()) != ACK_PREFIX) {
        return false;
    }
    std::string_view id = action.substr(ACK_PREFIX.size());
    return is_lower_hex(id.substr(0, 8)) && id[8] == '-' && is_lower_hex(id.substr(9));
}

}  // namespace

Result<std::string> cmd_save_attachment(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto attachments_folder = TRY(args.text("attachmentsFolder"));
    auto file_name = TRY(args.text("fileName"));
    auto data_base64 = TRY(args.text("dataBase64"));
    (void)vault_path, (void)attachments_folder, (void)file_name, (void)data_base64;
    return fail(not_available("save_attachment"));
}

Result<std::string> cmd_read_asset_data_url(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto ref_path = TRY(args.text("refPath"));
    (void)vault_path, (void)ref_path;
    return fail(not_available("read_asset_data_url"));
}

Result<std::string> cmd_open_attachment(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    (void)vault_path, (void)rel_path;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("open_attachment")); });
}

Result<std::string> cmd_export_text_file(CommandArgs& args) {
    auto target_path = TRY(args.text("targetPath"));
    auto content = TRY(args.text("content"));
    (void)target_path, (void)content;
    return fail(not_available("export_text_file"));
}

Result<std::string> cmd_append_quick_capture(CommandArgs& args) {
    auto share_id = TRY(args.opt_text("shareId"));
    auto vault_path = TRY(args.text("vaultPath"));
    auto target_rel_path = TRY(args.text("targetRelPath"));
    auto text = TRY(args.text("text"));
    (void)share_id, (void)vault_path, (void)target_rel_path, (void)text;
    return fail(not_available("append_quick_capture"));
}

Result<std::string> cmd_acknowledge_share(CommandArgs& args) {
    auto id = TRY(args.text("id"));
    (void)id;
    return fail(not_available("acknowledge_share"));
}

Result<std::string> cmd_consume_pending_share(CommandArgs& args) {
    (void)args;
    return fail(not_available("consume_pending_share"));
}

Result<std::string> cmd_android_vault_import(CommandArgs& args) {
    auto action = TRY(args.text("action"));
    if (is_import_action(action)) {
        return fail(std::string(FOLDER_IMPORT_REQUIRES_ANDROID));
    }
    return fail(std::string(INVALID_IMPORT_ACTION));
}

// The two asynchronous mobile-only commands answer from their task without running anything in
// the blocking pool.
Result<std::string> cmd_list_android_vaults(CommandArgs& args) {
    (void)args;
    return fail(std::string(VAULT_DISCOVERY_REQUIRES_ANDROID));
}

Result<std::string> cmd_android_vault_export(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    (void)vault_path;
    return fail(std::string(VAULT_EXPORT_REQUIRES_ANDROID));
}

}  // namespace lumaret::commands
