#pragma once

// One handler per application command. A handler reads its arguments in its fixed order (the first
// failing one answers the call), runs its operation and answers either the result as one compact
// JSON text or the error sentence, which the dispatch sends to the front-end as a JSON string.
// Asynchronous commands run their operation through `args.blocking(...)`.

#include <string>
#include <string_view>

#include "common/result.h"
#include "lib/command_args.h"

namespace lumaret::commands {

// The answer of a command whose operation does not exist yet.
std::string not_available(std::string_view command);

// Shell
Result<std::string> cmd_get_app_version(CommandArgs& args);
Result<std::string> cmd_get_platform(CommandArgs& args);
Result<std::string> cmd_begin_mention_scan(CommandArgs& args);
Result<std::string> cmd_cancel_mention_scan(CommandArgs& args);

// Settings
Result<std::string> cmd_get_app_settings(CommandArgs& args);
Result<std::string> cmd_save_app_settings(CommandArgs& args);

// Notes, history and the tree
Result<std::string> cmd_read_note(CommandArgs& args);
Result<std::string> cmd_write_note(CommandArgs& args);
Result<std::string> cmd_create_note(CommandArgs& args);
Result<std::string> cmd_create_folder(CommandArgs& args);
Result<std::string> cmd_list_note_snapshots(CommandArgs& args);
Result<std::string> cmd_read_note_snapshot(CommandArgs& args);
Result<std::string> cmd_restore_note_snapshot(CommandArgs& args);
Result<std::string> cmd_list_vault_tree(CommandArgs& args);

// Opening vaults and checked writes
Result<std::string> cmd_open_vault(CommandArgs& args);
Result<std::string> cmd_create_vault(CommandArgs& args);
Result<std::string> cmd_get_default_vault_path(CommandArgs& args);
Result<std::string> cmd_write_checked(CommandArgs& args);

// Trash, delete and rename
Result<std::string> cmd_delete_entry(CommandArgs& args);
Result<std::string> cmd_rename_entry(CommandArgs& args);
Result<std::string> cmd_empty_trash(CommandArgs& args);
Result<std::string> cmd_purge_trash_entry(CommandArgs& args);
Result<std::string> cmd_restore_trash_entry(CommandArgs& args);
Result<std::string> cmd_list_trash_entries(CommandArgs& args);

// Drafts
Result<std::string> cmd_put_draft(CommandArgs& args);
Result<std::string> cmd_list_drafts(CommandArgs& args);
Result<std::string> cmd_finish_draft(CommandArgs& args);

// Attachments, exports, quick capture, shares and the mobile-only commands
Result<std::string> cmd_save_attachment(CommandArgs& args);
Result<std::string> cmd_read_asset_data_url(CommandArgs& args);
Result<std::string> cmd_open_attachment(CommandArgs& args);
Result<std::string> cmd_export_text_file(CommandArgs& args);
Result<std::string> cmd_append_quick_capture(CommandArgs& args);
Result<std::string> cmd_acknowledge_share(CommandArgs& args);
Result<std::string> cmd_consume_pending_share(CommandArgs& args);
Result<std::string> cmd_android_vault_import(CommandArgs& args);
Result<std::string> cmd_list_android_vaults(CommandArgs& args);
Result<std::string> cmd_android_vault_export(CommandArgs& args);

// Note index and search
Result<std::string> cmd_scan_vault_index(CommandArgs& args);
Result<std::string> cmd_search_vault(CommandArgs& args);
Result<std::string> cmd_find_unlinked_mentions(CommandArgs& args);

// Synchronisation
Result<std::string> cmd_sync_vault_now(CommandArgs& args);
Result<std::string> cmd_test_sync_connection(CommandArgs& args);
Result<std::string> cmd_get_sync_history(CommandArgs& args);
Result<std::string> cmd_sync_state_health(CommandArgs& args);
Result<std::string> cmd_list_sync_conflicts(CommandArgs& args);
Result<std::string> cmd_read_sync_conflict(CommandArgs& args);
Result<std::string> cmd_resolve_sync_conflict(CommandArgs& args);

// Backups and inventory
Result<std::string> cmd_list_backups(CommandArgs& args);
Result<std::string> cmd_create_backup(CommandArgs& args);
Result<std::string> cmd_restore_backup(CommandArgs& args);
Result<std::string> cmd_restore_backup_into(CommandArgs& args);
Result<std::string> cmd_vault_inventory(CommandArgs& args);

// AI assistant and updater
Result<std::string> cmd_preview_ai_context(CommandArgs& args);
Result<std::string> cmd_ai_chat_with_vault(CommandArgs& args);
Result<std::string> cmd_check_for_updates(CommandArgs& args);
Result<std::string> cmd_download_and_install_update(CommandArgs& args);

}  // namespace lumaret::commands
