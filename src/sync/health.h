#pragma once

// The health of a vault's sync state and its repair. A state is unhealthy when its journal is
// marked, when `sync_state.json` is not a valid state, or when it is missing beside a verified
// copy. The answer names the candidate a repair would rebuild from and a revision that fingerprints
// both files and the mark exactly; a repair runs only for the revision the user reviewed. It keeps a
// verified backup of the current file, writes a reduced state (the candidate's endpoint, time and
// history, no per-file records and no deletion bookkeeping), reads it back, and clears the journal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "sync/state.h"
#include "vault/state.h"

namespace lumaret::sync {

inline constexpr std::string_view VAULT_NO_LONGER_ACTIVE = "Vault is no longer active";
inline constexpr std::string_view SYNC_STATE_ALREADY_CHANGED = "Sync state already changed";
inline constexpr std::string_view SYNC_STATE_CHANGED_REVIEW = "Sync state changed. Review it again.";
inline constexpr std::string_view SYNC_STATE_CHANGED = "Sync state changed";
inline constexpr std::string_view ARCHIVE_VERIFICATION_FAILED = "Archive verification failed";
inline constexpr std::string_view MISSING_SYNC_STATE = "Missing sync state";
inline constexpr std::string_view MISSING_VERIFIED_COPY = "Missing verified copy";
inline constexpr std::string_view SYNC_STATE_VERIFICATION_FAILED = "Sync state verification failed";

// The reply for an unhealthy state.
struct SyncStateHealth {
    std::string source;  // "current", "verified" or "empty"
    std::string revision;
    bool operator==(const SyncStateHealth&) const = default;
};

struct SyncStateInspection {
    SyncStateHealth health;
    SyncManifest candidate;
    std::optional<std::string> current_bytes;
};

// None when the state is healthy.
Result<std::optional<SyncStateInspection>> inspect_sync_state(const std::filesystem::path& vault);
// Repairs the state the user reviewed under `revision`.
Status review_sync_state(const std::filesystem::path& vault, std::string_view revision);
// The command's body, holding the active-vault mutex for its whole run.
Result<std::optional<SyncStateHealth>> run_sync_state_health(
    const vault::AppState& state, std::string_view vault_path,
    const std::optional<std::string>& repair_revision);

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::SyncStateHealth> {
    static constexpr std::string_view name = "SyncStateHealth";
    static constexpr auto fields =
        std::make_tuple(field("source", &sync::SyncStateHealth::source, REQUIRED),
                        field("revision", &sync::SyncStateHealth::revision, REQUIRED));
};

}  // namespace lumaret::json
