/*
 * Runs synchronisation, tests the connection, and serves sync history, state health and conflicts.
 * The first three handlers read a sync config and let select_sync_provider choose between WebDAV,
 * Git and disabled inside the blocking pool. Health also runs in the pool and works on the shared
 * application state, while the conflict handlers call their operations directly. A provider's
 * failure leaves through TRY and becomes the command's error.
 */
#include "commands/commands.h"
#include "common/json.h"
#include "sync/conflicts.h"
#include "sync/git.h"
#include "sync/health.h"
#include "sync/progress.h"
#include "sync/sync.h"
#include "sync/webdav.h"
#include "sync/webdav_run.h"
#include "vault/state.h"

namespace lumaret::commands {

Result<std::string> cmd_sync_vault_now(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto config = TRY(sync::read_sync_config_arg(args));
    auto progress = TRY(args.channel("progress"));
    return args.blocking([&]() -> Result<std::string> {
        // The reporter, and with it the channel, lives as long as this call.
        sync::ProgressReporter reporter = sync::ProgressReporter::for_channel(progress);
        // The two active providers return from their case; Disabled breaks out of the switch and
        // reaches the failure below it.
        switch (sync::select_sync_provider(config.provider)) {
            case sync::SyncProvider::WebDav: {
                // WebDAV is handed the reporter and can report as it goes; the Git run is not, so
                // its two steps are reported around the call.
                auto result = TRY(sync::run_webdav_sync(vault_path, config, reporter));
                return sync::encode_sync_result(result);
            }
            case sync::SyncProvider::Git: {
                sync::report_sync_progress(reporter, "git", 0, 0);
                auto result = TRY(sync::git_sync_run(vault_path, config));
                // Reached only on success: when git_sync_run fails, TRY returns first, so the page
                // sees the "git" step and then the error, with no "finish" step.
                sync::report_sync_progress(reporter, "finish", 0, 0);
                return sync::encode_sync_result(result);
            }
            case sync::SyncProvider::Disabled:
                break;
        }
        return fail(std::string(sync::SYNC_PROVIDER_DISABLED));
    });
}

Result<std::string> cmd_test_sync_connection(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto config = TRY(sync::read_sync_config_arg(args));
    (void)vault_path;
    return args.blocking([&]() -> Result<std::string> {
        switch (sync::select_sync_provider(config.provider)) {
            case sync::SyncProvider::WebDav: {
                // The WebDAV check needs only the config, whereas the Git check below also takes
                // the vault path.
                auto message = TRY(sync::check_webdav_connection(config));
                return json::write(json::Value(std::move(message)));
            }
            case sync::SyncProvider::Git: {
                auto message = TRY(sync::git_check_connection(vault_path, config));
                return json::write(json::Value(std::move(message)));
            }
            case sync::SyncProvider::Disabled:
                break;
        }
        return fail(std::string(sync::SYNC_PROVIDER_DISABLED));
    });
}

Result<std::string> cmd_get_sync_history(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto config = TRY(sync::read_sync_config_arg(args));
    return args.blocking([&]() -> Result<std::string> {
        switch (sync::select_sync_provider(config.provider)) {
            case sync::SyncProvider::WebDav: {
                auto history = TRY(sync::webdav_sync_history(vault_path));
                return sync::encode_sync_history_result(history);
            }
            case sync::SyncProvider::Git:
                // git_history is encoded without TRY, so this case has no error answer of its own,
                // unlike the WebDAV history.
                return sync::encode_sync_history_result(sync::git_history(vault_path, config));
            case sync::SyncProvider::Disabled:
                break;
        }
        // A disabled provider is not an error here: the page gets an empty history, where a sync
        // or a connection test would fail.
        return sync::encode_sync_history_result({});
    });
}

Result<std::string> cmd_sync_state_health(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    // Optional: without it the health run receives no revision to repair.
    auto repair_revision = TRY(args.opt_text("repairRevision"));
    return args.blocking([&]() -> Result<std::string> {
        auto health = TRY(sync::run_sync_state_health(vault::app_state(), vault_path, repair_revision));
        // An absent health record is a successful answer, told apart from a failure by the literal
        // null.
        if (!health) return std::string("null");
        return json::write(*health);
    });
}

// The three conflict commands answer on the command thread; they wait for a backup's gate there
// without holding up the window.
Result<std::string> cmd_list_sync_conflicts(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto conflicts = TRY(sync::list_conflicts(vault_path));
    return json::write(conflicts);
}

Result<std::string> cmd_read_sync_conflict(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    auto detail = TRY(sync::read_conflict(vault_path, id));
    return json::write(detail);
}

Result<std::string> cmd_resolve_sync_conflict(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    auto original_hash = TRY(args.text("originalHash"));
    auto copy_hash = TRY(args.text("copyHash"));
    auto choice = TRY(args.text("choice"));
    // Both hashes and the choice are passed on as read; this handler compares nothing itself, so a
    // refusal comes from resolve_conflict.
    TRY(sync::resolve_conflict(vault_path, id, original_hash, copy_hash, choice));
    return std::string("null");
}

}  // namespace lumaret::commands
