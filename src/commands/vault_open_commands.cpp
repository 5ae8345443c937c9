/*
 * Turns command arguments into calls on the vault module and returns the outcome as JSON text. The
 * commands that take arguments read them before starting their work, so a bad argument ends the
 * call before a vault is touched. Opening, creating and writing then run inside args.blocking, and
 * an error from any step becomes the command's own result.
 */
#include "commands/commands.h"
#include "common/json.h"
#include "settings/replies.h"
#include "vault/checked_write.h"
#include "vault/open.h"
#include "vault/state.h"

namespace lumaret::commands {

Result<std::string> cmd_open_vault(CommandArgs& args) {
    auto path = TRY(args.vault_path("path"));
    // The lambda captures path by reference, so it must have finished before this function
    // returns.
    return args.blocking([&]() -> Result<std::string> {
        OpenedVault opened = TRY(vault::activate_vault(vault::app_state(), path));
        return json::write(opened);
    });
}

Result<std::string> cmd_create_vault(CommandArgs& args) {
    auto path = TRY(args.vault_path("path"));
    // Read so that a missing or ill-typed value fails the call; it has no further effect.
    TRY(args.boolean("withDemo"));
    return args.blocking([&]() -> Result<std::string> {
        OpenedVault opened = TRY(vault::create_vault(vault::app_state(), path));
        return json::write(opened);
    });
}

Result<std::string> cmd_get_default_vault_path(CommandArgs& args) {
    (void)args;
    std::string folder = TRY(vault::default_vault_dir());
    return json::write(json::Value(std::move(folder)));
}

Result<std::string> cmd_write_checked(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    auto content = TRY(args.text("content"));
    auto expected = TRY(args.opt_text("expected"));
    return args.blocking([&]() -> Result<std::string> {
        std::optional<std::string> copy =
            TRY(vault::write_checked_note(vault_path, rel_path, content, expected));
        // An empty optional becomes the JSON word null, while an empty string becomes a pair of
        // quotes, so the receiver can tell the two apart.
        return copy ? json::write(json::Value(std::move(*copy))) : std::string("null");
    });
}

}  // namespace lumaret::commands
