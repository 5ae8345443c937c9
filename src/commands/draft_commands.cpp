#include "commands/commands.h"
#include "common/json.h"

namespace lumaret::commands {

Result<std::string> cmd_put_draft(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    auto id = TRY(args.text("id"));
    auto content = TRY(args.text("content"));
    (void)vault_path, (void)rel_path, (void)id, (void)content;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("put_draft")); });
}

Result<std::string> cmd_list_drafts(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    (void)vault_path;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("list_drafts")); });
}

Result<std::string> cmd_finish_draft(CommandArgs& args) {
    auto vault_path = TRY(args.text("vaultPath"));
    auto id = TRY(args.text("id"));
    auto revision = TRY(args.text("revision"));
    auto restore = TRY(args.boolean("restore"));
    (void)vault_path, (void)id, (void)revision, (void)restore;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("finish_draft")); });
}

}  // namespace lumaret::commands
