#include "commands/commands.h"
#include "common/json.h"

namespace lumaret::commands {

Result<std::string> cmd_sync_vault_now(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    // TODO: read as VaultSyncConfig once the record is declared.
    auto config = TRY(args.record<json::Value>("config"));
    auto progress = TRY(args.channel("progress"));
    (void)vault_path, (void)config, (void)progress;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("sync_vault_now")); });
}

Result<std::string> cmd_test_sync_connection(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    // TODO: read as VaultSyncConfig once the record is declared.
    auto config = TRY(args.record<json::Value>("config"));
    (void)vault_path, (void)config;
    return args.blocking(
        [&]() -> Result<std::string> { return fail(not_available("test_sync_connection")); });
}

Result<std::string> cmd_get_sync_history(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    // TODO: read as VaultSyncConfig once the record is declared.
    auto config = TRY(args.record<json::Value>("config"));
    (void)vault_path, (void)config;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("get_sync_history")); });
}

Result<std::string> cmd_sync_state_health(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto repair_revision = TRY(args.opt_text("repairRevision"));
    (void)vault_path, (void)repair_revision;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("sync_state_health")); });
}

Result<std::string> cmd_list_sync_conflicts(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    (void)vault_path;
    return fail(not_available("list_sync_conflicts"));
}

Result<std::string> cmd_read_sync_conflict(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    (void)vault_path, (void)id;
    return fail(not_available("read_sync_conflict"));
}

Result<std::string> cmd_resolve_sync_conflict(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    auto original_hash = TRY(args.text("originalHash"));
    auto copy_hash = TRY(args.text("copyHash"));
    auto choice = TRY(args.text("choice"));
    (void)vault_path, (void)id, (void)original_hash, (void)copy_hash, (void)choice;
    return fail(not_available("resolve_sync_conflict"));
}

}  // namespace lumaret::commands
