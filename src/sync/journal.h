#pragma once

// The sync journal: a per-vault mark saying that the local sync state can no longer be trusted
// because a load or save of it failed. While a vault's journal is marked every use of its state is
// refused, until the user has reviewed it and the repair clears the mark. The mark lives in a
// process-wide set of canonical vault paths and in the marker file `.lumaret/sync_state.interrupted`,
// whose existence alone keeps the vault marked across restarts.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace lumaret::sync {

inline constexpr std::string_view SYNC_JOURNAL_NEEDS_ATTENTION =
    "Sync journal needs attention. Review the local journal before syncing.";
inline constexpr std::string_view SYNC_STATE_WARNING_EVENT = "sync-state-warning";
inline constexpr std::string_view JOURNAL_MARKER_FILE = "sync_state.interrupted";
inline constexpr std::string_view JOURNAL_MARKER_TEXT = "review\n";

// Errors: POISONED_LOCK, the canonicalisation's system text, the marker path's refusal or its
// existence test's system text.
Result<bool> is_sync_journal_marked(const std::filesystem::path& vault);
// Errors: SYNC_JOURNAL_NEEDS_ATTENTION, or those of `is_sync_journal_marked`.
Status check_sync_journal(const std::filesystem::path& vault);
// Marks the journal; the first mark of a vault in this process writes the marker and sends
// "sync-state-warning" with the vault path. Never fails.
void mark_sync_journal(const std::filesystem::path& vault);
// Removes the marker and the vault's entry in the set (the repair's last step).
// Errors: the marker path's refusal, its removal's system text, POISONED_LOCK, the
// canonicalisation's system text.
Status clear_sync_journal(const std::filesystem::path& vault);

// Tests: empties the in-process set, as a restart does.
void forget_marked_journals_for_tests();
// Tests: marks the set's mutex as left behind by a failed holder, or clears that mark.
void poison_marked_journals_for_tests(bool poisoned);

}  // namespace lumaret::sync
