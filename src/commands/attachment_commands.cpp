/*
 * Maps calls about attachments, text export, quick capture, shares and the Android-only commands
 * onto the operations behind them. TRY leaves a handler at its first failure, so an operation
 * starts only once the arguments before it have been read. Values are encoded as JSON, and an
 * operation with nothing to report answers the bare literal null. The share operations work on the
 * platform data directory, which is resolved first. Opening an attachment goes through the
 * blocking pool, while the others run in place.
 */
#include <filesystem>

#include "android_import.h"
#include "attachments.h"
#include "commands/commands.h"
#include "common/json.h"
#include "common/time.h"
#include "platform/paths.h"
#include "settings/replies.h"
#include "shares.h"
#include "text_export.h"
#include "vault/state.h"

namespace lumaret::commands {

namespace {

// Vault paths from the page are used exactly as sent.
std::filesystem::path vault_root(const std::string& vault_path) {
    return std::filesystem::path(vault_path);
}

std::string json_string(std::string text) {
    return json::write(json::Value(std::move(text)));
}

// No share gives the bare four characters null, which the page parses as JSON null; passing that
// text through json_string would give a quoted string instead.
std::string share_reply(const std::optional<PendingShare>& share) {
    return share ? json::write(*share) : std::string("null");
}

}  // namespace

Result<std::string> cmd_save_attachment(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto attachments_folder = TRY(args.text("attachmentsFolder"));
    auto file_name = TRY(args.text("fileName"));
    auto data_base64 = TRY(args.text("dataBase64"));
    std::string stored =
        TRY(attachments::save_attachment(vault_root(vault_path), attachments_folder, file_name, data_base64));
    return json_string(std::move(stored));
}

Result<std::string> cmd_read_asset_data_url(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto ref_path = TRY(args.text("refPath"));
    std::string url = TRY(attachments::read_asset_data_url(vault_root(vault_path), ref_path));
    return json_string(std::move(url));
}

Result<std::string> cmd_open_attachment(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    return args.blocking([&]() -> Result<std::string> {
        // The lambda borrows the handler's locals by reference, which holds because blocking hands
        // back the operation's result before the handler returns.
        TRY(attachments::open_attachment(vault::app_state(), vault_path, rel_path));
        return std::string("null");
    });
}

Result<std::string> cmd_export_text_file(CommandArgs& args) {
    auto target_path = TRY(args.text("targetPath"));
    auto content = TRY(args.text("content"));
    TRY(export_text_file(target_path, content));
    return std::string("null");
}

Result<std::string> cmd_append_quick_capture(CommandArgs& args) {
    // Read before the vault path, so a call with both arguments bad is answered with the shareId
    // error.
    auto share_id = TRY(args.opt_path_id("shareId"));
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto target_rel_path = TRY(args.text("targetRelPath"));
    auto text = TRY(args.text("text"));
    std::optional<shares::ShareRef> share;
    // The data directory is looked up only when a share is named; a plain capture therefore still
    // works when that directory cannot be resolved.
    if (share_id) {
        std::filesystem::path dir = TRY(platform::data_dir());
        share = shares::ShareRef{std::move(dir), std::move(*share_id)};
    }
    NoteContent note = TRY(shares::append_quick_capture(vault_root(vault_path), target_rel_path, text, share,
                                                        local_time_hh_mm_now()));
    return json::write(note);
}

Result<std::string> cmd_acknowledge_share(CommandArgs& args) {
    auto id = TRY(args.path_id("id"));
    std::filesystem::path dir = TRY(platform::data_dir());
    std::optional<PendingShare> next = TRY(shares::acknowledge_share(dir, id));
    return share_reply(next);
}

Result<std::string> cmd_consume_pending_share(CommandArgs& args) {
    (void)args;
    std::filesystem::path dir = TRY(platform::data_dir());
    // No id is taken and no acknowledge call is made here; cmd_acknowledge_share is the handler
    // that names a share by id.
    std::optional<PendingShare> share = TRY(shares::list_pending_shares(dir));
    return share_reply(share);
}

Result<std::string> cmd_android_vault_import(CommandArgs& args) {
    auto action = TRY(args.text("action"));
    TRY(android::import_vault_folder(action));
    return std::string("null");
}

// The two asynchronous mobile-only commands answer from their task without running anything in
// the blocking pool.
Result<std::string> cmd_list_android_vaults(CommandArgs& args) {
    (void)args;
    return fail(std::string(android::VAULT_DISCOVERY_REQUIRES_ANDROID));
}

Result<std::string> cmd_android_vault_export(CommandArgs& args) {
    // Read only for its check: a bad vaultPath answers with its own error before the Android one.
    auto vault_path = TRY(args.vault_path("vaultPath"));
    (void)vault_path;
    return fail(std::string(android::VAULT_EXPORT_REQUIRES_ANDROID));
}

}  // namespace lumaret::commands
