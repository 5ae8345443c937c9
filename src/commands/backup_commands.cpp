/*
 * Lists, creates and restores backups, and lists the files of a vault. Each backup handler reads
 * its arguments and resolves the data directory first, then moves to the blocking pool, where it
 * takes the backup mutex, derives the backup paths and runs the operation. That order means a bad
 * argument or an unresolved directory is answered without waiting for the mutex. The inventory
 * handler needs neither the mutex nor the data directory.
 */
#include "backups.h"
#include "commands/commands.h"
#include "common/json.h"
#include "common/time.h"
#include "inventory.h"
#include "platform/paths.h"

namespace lumaret::commands {

namespace {

// The real clock and the system's random source; tests call the operations with their own.
backups::BackupRun real_run() {
    // The clock is read at each call, but the nonce source is handed over as a function, so the
    // operation decides when to draw a nonce.
    return backups::BackupRun{now_unix_ms_signed(), backups::new_backup_nonce};
}

}  // namespace

Result<std::string> cmd_list_backups(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    std::filesystem::path app_data = TRY(platform::data_dir());
    return args.blocking([&]() -> Result<std::string> {
        // Declared first in the lambda and so destroyed last: the mutex stays held through the
        // listing and the JSON encoding.
        backups::BackupMutexGuard lock = TRY(backups::lock_backups());
        backups::BackupPaths paths = TRY(backups::backup_paths(vault_path, app_data));
        std::vector<backups::ListedBackup> listed = TRY(backups::list_backup_entries(paths));
        std::vector<BackupEntry> entries;
        entries.reserve(listed.size());
        // Only the entry part of each listed backup reaches the page, in the order the listing
        // gave; the rest of the record stays here.
        for (auto& item : listed) entries.push_back(std::move(item.entry));
        return json::write(entries);
    });
}

Result<std::string> cmd_create_backup(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto automatic = TRY(args.boolean("automatic"));
    std::filesystem::path app_data = TRY(platform::data_dir());
    return args.blocking([&]() -> Result<std::string> {
        backups::BackupMutexGuard lock = TRY(backups::lock_backups());
        backups::BackupPaths paths = TRY(backups::backup_paths(vault_path, app_data));
        // The creation instant is read once, after the mutex and the paths: it names the local day.
        BackupEntry entry = TRY(backups::create_backup_run(paths, automatic, real_run()));
        return json::write(entry);
    });
}

Result<std::string> cmd_restore_backup(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    std::filesystem::path app_data = TRY(platform::data_dir());
    return args.blocking([&]() -> Result<std::string> {
        backups::BackupMutexGuard lock = TRY(backups::lock_backups());
        backups::BackupPaths paths = TRY(backups::backup_paths(vault_path, app_data));
        // The empty optional means no parent folder was chosen; cmd_restore_backup_into makes the
        // same call with one.
        std::string restored = TRY(backups::restore_backup_run(paths, id, std::nullopt, real_run()));
        return json::write(restored);
    });
}

Result<std::string> cmd_restore_backup_into(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto id = TRY(args.path_id("id"));
    // Goes through the same reader as vaultPath, so both folders meet the same argument check.
    auto parent_path = TRY(args.vault_path("parentPath"));
    std::filesystem::path app_data = TRY(platform::data_dir());
    return args.blocking([&]() -> Result<std::string> {
        backups::BackupMutexGuard lock = TRY(backups::lock_backups());
        backups::BackupPaths paths = TRY(backups::backup_paths(vault_path, app_data));
        std::string restored =
            TRY(backups::restore_backup_run(paths, id, std::filesystem::path(parent_path), real_run()));
        return json::write(restored);
    });
}

Result<std::string> cmd_vault_inventory(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    return args.blocking([&]() -> Result<std::string> {
        std::vector<std::string> files = TRY(inventory::list_vault_files(vault_path));
        return json::write(files);
    });
}

}  // namespace lumaret::commands
