/*
 * Keeps a vault's mark in a process-wide set and in a marker file, and treats the vault as marked
 * when either holds it. Marking enters the set before it tries the file; clearing removes the file
 * before the set entry. A clearing that stops halfway therefore leaves this process still refusing
 * the state.
 */
#include "sync/journal.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "common/os_error.h"
#include "common/poison.h"
#include "lib/events.h"
#include "platform/fs.h"
#include "sync/state.h"
#include "vault/atomic_write.h"

namespace lumaret::sync {

namespace fs = std::filesystem;

namespace {

struct MarkedJournals {
    std::mutex mutex;
    // Once set, queries and clearing fail with POISONED_LOCK, while marking passes over the set
    // and still tries the marker file.
    bool poisoned = false;
    std::set<fs::path> vaults;
};

MarkedJournals& marked() {
    static MarkedJournals m;
    return m;
}

// Resolves links and relative parts, so two spellings of one folder share an entry; a folder that
// does not exist is an error.
Result<fs::path> canonical_vault(const fs::path& vault) {
    std::error_code error;
    fs::path canonical = fs::canonical(vault, error);
    if (error) return fail(os_error_text(error));
    return canonical;
}

}  // namespace

Result<bool> is_sync_journal_marked(const fs::path& vault) {
    {
        // The block releases the mutex before the marker file is looked up.
        MarkedJournals& m = marked();
        std::lock_guard lock(m.mutex);
        if (m.poisoned) return fail(std::string(POISONED_LOCK));
        PoisonOnUnwind poison(m.poisoned);
        const fs::path canonical = TRY(canonical_vault(vault));
        if (m.vaults.contains(canonical)) return true;
    }
    const fs::path marker = TRY(sync_state_path(vault, JOURNAL_MARKER_FILE));
    // Only existence counts: a marker held open or locked by another program is still a marker.
    auto stat = platform::stat_path(marker, false);
    if (!stat) return fail(path_message(marker, stat.message()));
    return stat->has_value();
}

Status check_sync_journal(const fs::path& vault) {
    if (TRY(is_sync_journal_marked(vault))) return fail(std::string(SYNC_JOURNAL_NEEDS_ATTENTION));
    return {};
}

void mark_sync_journal(const fs::path& vault) {
    auto canonical = canonical_vault(vault);
    {
        MarkedJournals& m = marked();
        std::lock_guard lock(m.mutex);
        // With a poisoned set or an unresolved path the early return cannot happen, so each such
        // call tries the marker and sends the warning again.
        if (!m.poisoned && canonical.ok()) {
            PoisonOnUnwind poison(m.poisoned);
            // Already marked in this process: the page was told then.
            if (!m.vaults.insert(*canonical).second) return;
        }
    }
    // The dot-folder is not created for the marker: a vault without one has no state to distrust,
    // and a marker that cannot be written still leaves the in-process mark.
    if (auto marker = sync_state_path(vault, JOURNAL_MARKER_FILE); marker.ok()) {
        (void)vault::write_atomic(*marker, JOURNAL_MARKER_TEXT);
    }
    if (has_event_sink()) {
        emit_event(SYNC_STATE_WARNING_EVENT, json::Value(display_path(vault)));
    }
}

Status clear_sync_journal(const fs::path& vault) {
    const fs::path marker = TRY(sync_state_path(vault, JOURNAL_MARKER_FILE));
    // A marker that is already gone counts as removed, so a vault marked only in this process can
    // be cleared too.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return fail(path_error_text(marker, errno));
    MarkedJournals& m = marked();
    std::lock_guard lock(m.mutex);
    if (m.poisoned) return fail(std::string(POISONED_LOCK));
    PoisonOnUnwind poison(m.poisoned);
    const fs::path canonical = TRY(canonical_vault(vault));
    m.vaults.erase(canonical);
    return {};
}

// Marker files stay on disk, so a vault that has one still reads as marked.
void forget_marked_journals_for_tests() {
    MarkedJournals& m = marked();
    std::lock_guard lock(m.mutex);
    m.vaults.clear();
}

void poison_marked_journals_for_tests(bool poisoned) {
    MarkedJournals& m = marked();
    std::lock_guard lock(m.mutex);
    m.poisoned = poisoned;
}

}  // namespace lumaret::sync
