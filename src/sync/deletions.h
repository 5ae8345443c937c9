#pragma once

// Carries out a run's deletions once the deletion log is stored: the server files it deletes
// (each under its entity tag), the untouched demo notes it moves to the trash, and the empty
// folders the log names.

#include <filesystem>
#include <map>
#include <string>

#include "common/result.h"
#include "sync/file_scan.h"
#include "sync/recorders.h"
#include "sync/shared.h"
#include "sync/webdav.h"

namespace lumaret::sync {

// The number of deletions carried out. Fails before deleting anything when another device revived
// one of the files meanwhile (TOMBSTONES_CHANGED).
Result<size_t> apply_deletions(DeletionPlan& plan, const std::filesystem::path& vault,
                               WebDavConnection& connection, const VaultSyncConfig& config,
                               const std::map<std::string, FileFingerprint>& scanned,
                               const RemoteTombstones& pushed);

// Removes the folder `rel_path` of the vault if it is empty. Candidates come from the server and
// other devices, so a dot-named component (.git, .lumaret) or a link at any level leaves it alone,
// and nothing is ever removed recursively. True when the folder was removed.
bool remove_empty_vault_folder(const std::filesystem::path& vault, std::string_view rel_path);

}  // namespace lumaret::sync
