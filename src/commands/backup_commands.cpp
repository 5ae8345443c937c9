#include "commands/commands.h"
#include "common/json.h"

namespace lumaret::commands {

Result<std::string> cmd_list_backups(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    (void)vault_path;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("list_backups")); });
}

Result<std::string> cmd_create_backup(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto automatic = TRY(args.boolean("automatic"));
    (void)vault_path, (void)automatic;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("create_backup")); });
}

Result<std::string> cmd_restore_backup(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    (void)vault_path, (void)id;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("restore_backup")); });
}

Result<std::string> cmd_restore_backup_into(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    auto parent_path = TRY(args.vault_path("parentPath"));
    (void)vault_path, (void)id, (void)parent_path;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("restore_backup_into")); });
}

Result<std::string> cmd_vault_inventory(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    (void)vault_path;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("vault_inventory")); });
}

}  // namespace lumaret::commands
