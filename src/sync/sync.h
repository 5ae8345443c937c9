#pragma once

// What the synchronisation commands answer, and the parts of their work that do not depend on a
// provider: the reply records, the reading of the `config` argument and the provider choice.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/command_args.h"
#include "settings/app_settings.h"
#include "sync/state.h"

namespace lumaret::sync {

inline constexpr std::string_view SYNC_PROVIDER_DISABLED = "Sync provider is disabled";
inline constexpr std::string_view PROVIDER_WEBDAV = "webdav";
inline constexpr std::string_view PROVIDER_GIT = "git";

using settings::VaultSyncConfig;

enum class SyncProvider : uint8_t { WebDav, Git, Disabled };

// Byte for byte: "WebDAV" or " webdav" count as disabled.
SyncProvider select_sync_provider(std::string_view provider);

// The reply of `sync_vault_now`; `preserved_edits` is written only when it holds something.
using SyncResult = lumaret::SyncResult;

std::string encode_sync_result(const SyncResult& result);
std::string encode_sync_history_result(const std::vector<SyncHistoryEntry>& history);

// The `config` argument as a `VaultSyncConfig`, object or array form.
Result<VaultSyncConfig> read_sync_config_arg(const CommandArgs& args);

// The stored WebDAV history of a vault (newest first); none stored is an empty list.
Result<std::vector<SyncHistoryEntry>> webdav_sync_history(const std::filesystem::path& vault);

}  // namespace lumaret::sync
