#include "commands/commands.h"
#include "common/json.h"

namespace lumaret::commands {

Result<std::string> cmd_delete_entry(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    (void)vault_path, (void)rel_path;
    return fail(not_available("delete_entry"));
}

Result<std::string> cmd_rename_entry(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto old_rel_path = TRY(args.text("oldRelPath"));
    auto new_rel_path = TRY(args.text("newRelPath"));
    auto update_links = TRY(args.boolean("updateLinks"));
    auto preview_only = TRY(args.opt_boolean("previewOnly"));
    auto approved_files = TRY(args.opt_text_list("approvedFiles"));
    (void)vault_path, (void)old_rel_path, (void)new_rel_path, (void)update_links, (void)preview_only,
        (void)approved_files;
    return fail(not_available("rename_entry"));
}

Result<std::string> cmd_empty_trash(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    (void)vault_path;
    return fail(not_available("empty_trash"));
}

Result<std::string> cmd_purge_trash_entry(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto trash_id = TRY(args.text("trashId"));
    (void)vault_path, (void)trash_id;
    return fail(not_available("purge_trash_entry"));
}

Result<std::string> cmd_restore_trash_entry(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto trash_id = TRY(args.text("trashId"));
    (void)vault_path, (void)trash_id;
    return fail(not_available("restore_trash_entry"));
}

Result<std::string> cmd_list_trash_entries(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    (void)vault_path;
    return fail(not_available("list_trash_entries"));
}

}  // namespace lumaret::commands
