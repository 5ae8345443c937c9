/*
 * Joins the commands to the sync state: provider choice by exact text, replies written as JSON,
 * and the config argument and stored history read, with a failed read handed back to the caller.
 */
#include "sync/sync.h"

namespace lumaret::sync {

SyncProvider select_sync_provider(std::string_view provider) {
    if (provider == PROVIDER_WEBDAV) return SyncProvider::WebDav;
    if (provider == PROVIDER_GIT) return SyncProvider::Git;
    // Empty or unknown text also ends here without an error.
    return SyncProvider::Disabled;
}

std::string encode_sync_result(const SyncResult& result) {
    return json::write(result);
}

std::string encode_sync_history_result(const std::vector<SyncHistoryEntry>& history) {
    return json::write(history);
}

Result<VaultSyncConfig> read_sync_config_arg(const CommandArgs& args) {
    return args.record<VaultSyncConfig>("config");
}

Result<std::vector<SyncHistoryEntry>> webdav_sync_history(const std::filesystem::path& vault) {
    SyncManifest manifest = TRY(load_sync_manifest(vault));
    return std::move(manifest.history);
}

}  // namespace lumaret::sync
