/*
 * Decides whether a vault's stored sync state can be used as it stands and, when it cannot,
 * rebuilds a reduced one. Inspection folds the current file, the verified copy and the journal
 * mark into one revision string. The repair accepts only that string, compares it again after the
 * backup, and then marks, saves, verifies and clears in this order. The command entry runs a
 * requested repair first and then inspects afresh, so its answer describes what the repair left
 * behind.
 */
#include "sync/health.h"

#include "common/digest.h"
#include "common/os_error.h"
#include "platform/fs.h"
#include "sync/busy.h"
#include "sync/journal.h"
#include "sync/shared.h"
#include "vault/atomic_write.h"

namespace lumaret::sync {

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty piece while an empty file still has a digest, so a revision tells
// the two apart.
std::string digest_or_empty(const std::optional<std::string>& bytes) {
    return bytes ? sha256_hex(*bytes) : "";
}

// Keeps the current bytes as "sync_state.{digest}.original", written once and always read back.
Status back_up_current(const fs::path& vault, const std::string& current) {
    // The name comes from the content, so repeating a repair on the same bytes finds the earlier
    // backup and does not write it again.
    const fs::path backup = TRY(sync_state_path(vault, "sync_state." + sha256_hex(current) + ".original"));
    auto existing = platform::stat_path(backup, false);
    if (!existing) return fail(path_message(backup, existing.message()));
    if (!existing->has_value()) TRY(vault::write_atomic(backup, current));
    auto bytes = platform::read_whole_file(backup);
    if (!bytes) return fail(path_message(backup, bytes.message()));
    // Also catches a file that already stood under this name with other content; the repair then
    // ends before the state is replaced.
    if (*bytes != current) return fail(std::string(ARCHIVE_VERIFICATION_FAILED));
    return {};
}

Status verify_repaired(const fs::path& vault) {
    auto json = TRY(read_sync_state_file(vault, SYNC_STATE_FILE));
    if (!json) return fail(std::string(MISSING_SYNC_STATE));
    auto verified = TRY(read_sync_state_file(vault, SYNC_VERIFIED_FILE));
    if (!verified) return fail(std::string(MISSING_VERIFIED_COPY));
    // The copy must be a 64-byte prefix followed by exactly the state's bytes: a state of 1000
    // bytes needs a copy of 1064. The size tests come first because `substr(64)` throws on a
    // shorter string.
    if (!read_verified_copy(*verified) || verified->size() < 64 || verified->size() != json->size() + 64 ||
        std::string_view(*verified).substr(64) != *json) {
        return fail(std::string(SYNC_STATE_VERIFICATION_FAILED));
    }
    return {};
}

}  // namespace

Result<std::optional<SyncStateInspection>> inspect_sync_state(const fs::path& vault) {
    auto current_bytes = TRY(read_sync_state_file(vault, SYNC_STATE_FILE));
    const bool marked = TRY(is_sync_journal_marked(vault));
    std::optional<SyncManifest> current;
    if (current_bytes) {
        if (auto parsed = sync_manifest_from_json(*current_bytes); parsed.ok())
            current = std::move(parsed).value();
        // A readable state without a mark is healthy whatever the verified copy holds, so that
        // copy is not even read.
        if (current && !marked) return std::optional<SyncStateInspection>();
    }
    auto verified_bytes = TRY(read_sync_state_file(vault, SYNC_VERIFIED_FILE));
    // Neither file nor mark means that nothing is stored yet, which needs no repair.
    if (!marked && !current_bytes && !verified_bytes) return std::optional<SyncStateInspection>();

    SyncStateInspection inspection;
    // Under a mark, a current file that still parses is preferred to the verified copy. With
    // neither readable, the candidate keeps its default values.
    if (current) {
        inspection.health.source = "current";
        inspection.candidate = std::move(*current);
    } else if (auto copy = verified_bytes ? read_verified_copy(*verified_bytes) : std::nullopt) {
        inspection.health.source = "verified";
        inspection.candidate = std::move(*copy);
    } else {
        inspection.health.source = "empty";
    }
    // An unmarked vault with only a verified copy of digest V gives ":V:false"; a marked one
    // without both files gives "::true".
    inspection.health.revision = digest_or_empty(current_bytes) + ":" + digest_or_empty(verified_bytes) +
                                 ":" + (marked ? "true" : "false");
    inspection.current_bytes = std::move(current_bytes);
    return std::optional<SyncStateInspection>(std::move(inspection));
}

Status review_sync_state(const fs::path& vault, std::string_view revision) {
    VaultBusyGuard busy = TRY(acquire_vault_busy(vault.string()));
    vault::FileOpsGuard files = TRY(lock_vault_files());
    auto inspection = TRY(inspect_sync_state(vault));
    if (!inspection) return fail(std::string(SYNC_STATE_ALREADY_CHANGED));
    if (inspection->health.revision != revision) return fail(std::string(SYNC_STATE_CHANGED_REVIEW));
    // The backup comes before the first change, so a failure here leaves both the state and the
    // mark as they were.
    if (inspection->current_bytes) TRY(back_up_current(vault, *inspection->current_bytes));

    SyncManifest repaired;
    repaired.endpoint_id = inspection->candidate.endpoint_id;
    repaired.last_sync_ms = inspection->candidate.last_sync_ms;
    repaired.history = inspection->candidate.history;

    // The backup is not part of the revision, so a difference here means that a state file or the
    // mark changed in the meantime.
    auto again = TRY(inspect_sync_state(vault));
    if (!again || again->health.revision != revision) return fail(std::string(SYNC_STATE_CHANGED));
    // From here on an interruption leaves the journal marked, so the state is offered for review again.
    mark_sync_journal(vault);
    TRY(save_sync_state(vault, repaired));
    TRY(verify_repaired(vault));
    return clear_sync_journal(vault);
}

Result<std::optional<SyncStateHealth>> run_sync_state_health(
    const vault::AppState& state, std::string_view vault_path,
    const std::optional<std::string>& repair_revision) {
    // The active-vault mutex is held throughout, so opening another vault waits for this to end.
    return state.while_active(
        [&](const std::optional<vault::ActiveVault>& active) -> Result<std::optional<SyncStateHealth>> {
            if (!vault::is_active_vault(active, vault_path)) return fail(std::string(VAULT_NO_LONGER_ACTIVE));
            const fs::path vault(vault_path);
            // The repair takes the file lock itself and its guard ends with the call, so the lock
            // below is taken after it, not around it.
            if (repair_revision) TRY(review_sync_state(vault, *repair_revision));
            vault::FileOpsGuard files = TRY(lock_vault_files());
            auto inspection = TRY(inspect_sync_state(vault));
            if (!inspection) return std::optional<SyncStateHealth>();
            return std::optional<SyncStateHealth>(std::move(inspection->health));
        });
}

}  // namespace lumaret::sync
