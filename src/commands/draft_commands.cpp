/*
 * Stores, lists and finishes drafts of notes. Each handler reads its arguments, resolves the local
 * data directory, then enters the blocking pool and calls run_draft_operation, which supplies the
 * DraftDir that the inner callback works on. Draft files are thus reached only from inside that
 * callback. The revision returned by a put is the kind of value the page sends back when it
 * finishes the draft.
 */
#include <filesystem>

#include "commands/commands.h"
#include "common/json.h"
#include "drafts.h"
#include "platform/paths.h"
#include "settings/replies.h"

namespace lumaret::commands {

// The local data directory is resolved before the operation is handed to the blocking pool, so a
// resolver failure answers at once and no draft lock is ever taken for it.

Result<std::string> cmd_put_draft(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    auto id = TRY(args.path_id("id"));
    auto content = TRY(args.text("content"));
    std::filesystem::path base = TRY(platform::local_data_dir());
    return args.blocking([&]() -> Result<std::string> {
        return drafts::run_draft_operation(
            base, vault_path, [&](const drafts::DraftDir& dir) -> Result<std::string> {
                // The revision is moved into the JSON value, since nothing reads it after the
                // reply is built.
                std::string revision = TRY(drafts::write_draft(dir, id, rel_path, content));
                return json::write(json::Value(std::move(revision)));
            });
    });
}

Result<std::string> cmd_list_drafts(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    std::filesystem::path base = TRY(platform::local_data_dir());
    return args.blocking([&]() -> Result<std::string> {
        return drafts::run_draft_operation(base, vault_path,
                                           [&](const drafts::DraftDir& dir) -> Result<std::string> {
                                               // An error from the listing leaves the inner
                                               // callback first and then passes out through
                                               // run_draft_operation and blocking as the command's
                                               // answer.
                                               DraftList list = TRY(drafts::list_draft_files(dir));
                                               return json::write(list);
                                           });
    });
}

Result<std::string> cmd_finish_draft(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    auto revision = TRY(args.text("revision"));
    auto restore = TRY(args.boolean("restore"));
    std::filesystem::path base = TRY(platform::local_data_dir());
    return args.blocking([&]() -> Result<std::string> {
        return drafts::run_draft_operation(
            base, vault_path, [&](const drafts::DraftDir& dir) -> Result<std::string> {
                std::optional<std::string> copy = TRY(drafts::finish_draft_file(dir, id, revision, restore));
                // An empty optional becomes JSON null, while a present one becomes a quoted
                // string, so the page can tell no copy from a copy with empty text.
                return copy ? json::write(json::Value(std::move(*copy))) : std::string("null");
            });
    });
}

}  // namespace lumaret::commands
