/*
 * Brings a local vault and a WebDAV folder into agreement in one pass, with a WebDavRun as the
 * shared state that the steps fill and read in turn. The vault is scanned and the server listed
 * before anything is decided. Then local and logged deletions are merged, the paths found on
 * either side go one by one through sync_one_file, and the folder deletions are settled. The
 * shared deletion log is pushed before the planned deletions are applied, and the manifest is
 * committed last. The state bytes read at the start go along with each save, and the vault's busy
 * guard is held until the run returns.
 */
#include "sync/webdav_run.h"

#include <algorithm>
#include <limits>

#include "common/os_error.h"
#include "common/text.h"
#include "lib/events.h"
#include "platform/fs.h"
#include "sync/busy.h"
#include "sync/conflicts.h"
#include "sync/deletions.h"
#include "sync/journal.h"
#include "sync/sync.h"
#include "sync/tombstones.h"
#include "vault/paths.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61, pass the test for
// less than 0x20 and turn an accented name into one with a control character.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A file the local features accept but that could not live on the server under the same name: one
// that only this machine's name rules allow, or one that a listing could not give back.
bool is_unportable_vault_file(std::string_view rel_path, bool include_attachments) {
    // A name that the local rules refuse is not a vault file at all, so it is not reported as
    // unportable either.
    if (!vault::is_known_vault_file(fs::path(rel_path), include_attachments, vault::NameRules::Local)) return false;
    return has_control_character(rel_path) ||
           !vault::is_known_vault_file(fs::path(rel_path), include_attachments, vault::NameRules::Portable);
}

void warn_sync_state(const std::string& vault_path) {
    emit_event(SYNC_STATE_WARNING_EVENT, json::Value(vault_path));
}

// The journal test, the load and the parse; a failure also warns the page.
Result<std::pair<std::optional<std::string>, SyncManifest>> load_run_state(const std::string& vault_path,
                                                                          const fs::path& vault) {
    auto warned = [&](std::string text) -> Error {
        warn_sync_state(vault_path);
        return fail(std::move(text));
    };
    // The result has two layers: a test that could not be made, and a journal that is marked. Both
    // end the run before the state is loaded.
    auto marked = is_sync_journal_marked(vault);
    if (!marked) return warned(marked.message());
    if (*marked) return warned(std::string(SYNC_JOURNAL_NEEDS_ATTENTION));
    auto bytes = load_sync_state(vault);
    if (!bytes) return warned(bytes.message());
    auto manifest = parse_sync_manifest(*bytes);
    if (!manifest) return warned(manifest.message());
    // The raw bytes are returned beside the parsed manifest because the later saves need them as
    // the state they expect to replace.
    return std::pair{std::move(bytes).value(), std::move(manifest).value()};
}

// Walks the vault and fingerprints every file the run manages. Links fail the run: following one
// could sync files from outside the vault, or the same file twice.
Status scan_vault(WebDavRun& run, std::set<std::string>& unportable) {
    const bool include = run.config.sync_attachments;
    platform::DirWalk walk(run.vault);
    uint64_t seen = 0;
    while (auto item = vault::next_visible_entry(walk)) {
        // An unreadable entry ends the scan instead of being passed over: a file missing from
        // run.scanned could be taken for a deleted one by queue_unrecorded_deletions.
        if (!*item) return fail(std::string(CANNOT_SCAN_VAULT) + item->message());
        const platform::WalkEntry& entry = **item;
        if (entry.depth == 0) continue;
        // Tested before the name rules, so a visible link fails the run even if its name is not
        // one the run would manage.
        if (entry.kind == platform::EntryKind::Symlink) {
            return fail(std::string(CANNOT_SYNC_SYMLINK) + display_path(entry.path));
        }
        // Folders are walked into; FIFOs, sockets and devices are never opened.
        if (entry.kind != platform::EntryKind::File) continue;
        std::string rel = vault::vault_relative_path(run.vault, entry.path);
        // These files stay out of run.scanned and run.skipped. They reach the caller only through
        // the result's skipped_files and do not count in the summary.
        if (is_unportable_vault_file(rel, include)) {
            unportable.insert(std::move(rel));
            continue;
        }
        if (!vault::is_known_vault_file(fs::path(rel), include)) continue;
        // The total is 0 because the walk cannot know beforehand how many files it will meet.
        report_sync_progress(run.connection.progress, "scan", seen++, 0, rel);
        const auto record = run.manifest.files.find(rel);
        // Stamp and digest of the last sync, both left empty for a file that has no record.
        std::optional<Stamp> previous_stamp;
        std::optional<std::string> previous_sha;
        if (record != run.manifest.files.end()) {
            previous_stamp = record->second.stamp;
            previous_sha = record->second.local_sha256;
        }
        auto print = fingerprint_file(entry.path, rel, previous_stamp, previous_sha);
        if (!print) return fail("Cannot read " + rel + ": " + print.message());
        // A file over the size limit must be remembered as skipped, not just left out of
        // run.scanned, or it would look as if it had vanished from the vault.
        if (std::holds_alternative<TooLarge>(*print)) {
            run.skipped.insert(std::move(rel));
        } else {
            run.scanned.emplace(std::move(rel), std::get<FileFingerprint>(std::move(*print)));
        }
    }
    return {};
}

// Reads every listed file once when the server's encryption may not match the setting, so that a
// wrong passphrase, or encrypted data under a plain setting, stops the run before any transfer.
Status check_remote_encryption(WebDavRun& run) {
    const uint64_t total = run.listed.size();
    uint64_t i = 0;
    for (const auto& [path, entry] : run.listed) {
        report_sync_progress(run.connection.progress, "verify", i++, total, path);
        if (run.skipped.contains(path)) continue;
        // The content is thrown away; what counts is that the read succeeds under the current
        // settings. TRY ends the run at the first file that fails.
        FetchResult fetched = TRY(webdav_get_file(run.connection, run.config, path));
        if (fetched.kind == FetchResult::Kind::TooLarge) {
            // Too large on the server has the same effect as too large in the vault: from here on
            // the path is treated as skipped.
            run.skipped.insert(path);
        } else if (fetched.kind == FetchResult::Kind::Absent) {
            // The file was there when the listing was made, so the listing no longer describes the
            // server and the run stops.
            return fail(std::string(REMOTE_DISAPPEARED) + path);
        }
    }
    return {};
}

// Two uploads, one download, no deletion and three oversized files give "↑2 ↓1 ✕0 • >64 MiB: 3".
// The text goes both into the saved state and into the message for the user.
std::string run_summary(const WebDavRun& run) {
    std::string summary = "↑" + std::to_string(run.uploaded) + " ↓" + std::to_string(run.downloaded) + " ✕" +
                          std::to_string(run.deleted);
    if (!run.skipped.empty()) summary += " • >64 MiB: " + std::to_string(run.skipped.size());
    return summary;
}

}  // namespace

bool queue_unrecorded_deletions(SyncManifest& manifest, const std::map<std::string, FileFingerprint>& scanned,
                                const std::map<std::string, RemoteEntry>& listed,
                                const std::set<std::string>& conflict_paths, const std::set<std::string>& skipped,
                                uint64_t now) {
    // Without records nothing can be said to have vanished. This also covers a run whose manifest
    // was just reset for another server.
    if (manifest.files.empty()) return false;
    bool added = false;
    for (const auto& [path, entry] : listed) {
        // Conflict and skipped paths are left out because their absence from the scan does not
        // prove a deletion. A path that is already pending keeps its earlier time.
        if (!manifest.files.contains(path) || scanned.contains(path) || conflict_paths.contains(path) ||
            skipped.contains(path) || manifest.pending_deletes.contains(path)) {
            continue;
        }
        // With a revival at 500 and a clock that reads 400, the deletion gets 501. At the largest
        // value the floor stays there, since adding one would wrap to 0.
        uint64_t floor = 1;
        if (auto revived = manifest.revived_files.find(path); revived != manifest.revived_files.end()) {
            // The deletion must come after the re-creation it undoes.
            floor = revived->second == std::numeric_limits<uint64_t>::max() ? revived->second : revived->second + 1;
            manifest.revived_files.erase(revived);
        }
        manifest.pending_deletes[path] = std::max(now, floor);
        added = true;
    }
    return added;
}

std::pair<TimeMap, TimeMap> merge_deletions(const SyncManifest& manifest, const RemoteTombstones& log,
                                            bool include_attachments, uint64_t cutoff) {
    // A pending deletion of an attachment the last sync never recorded is this device's own business.
    auto pending_taken = [&](const std::string& path) {
        // The file rules of the current setting apply first, so pending deletions of files the run
        // does not manage stay out of it.
        if (!vault::is_known_vault_file(fs::path(path), include_attachments)) return false;
        return !is_attachment_path(path) || manifest.files.contains(path);
    };
    // A time equal to the cutoff is kept, and the latest time wins. With a cutoff of 100, times of
    // 90, 120 and 150 for one path leave 150.
    auto take = [&](TimeMap& into, const std::string& path, uint64_t time) {
        if (time < cutoff) return;
        auto [it, inserted] = into.emplace(path, time);
        if (!inserted) it->second = std::max(it->second, time);
    };
    TimeMap files;
    TimeMap folders;
    for (const auto& [path, time] : manifest.pending_deletes) {
        if (pending_taken(path)) take(files, path, time);
    }
    // Entries of the shared log are taken without the filter used for pending ones, so attachment
    // deletions logged there stay in the log even if this device does not sync attachments.
    for (const auto& [path, time] : log.files) take(files, path, time);
    for (const auto& [path, time] : manifest.pending_dir_deletes) take(folders, path, time);
    for (const auto& [path, time] : log.dirs) take(folders, path, time);
    for (const auto& [path, revived] : manifest.revived_files) {
        if (!pending_taken(path)) continue;
        // Only an older deletion gives way: a revival at 201 cancels a deletion at 200, while a
        // deletion at exactly 201 stands.
        if (auto it = files.find(path); it != files.end() && it->second < revived) files.erase(it);
    }
    for (const auto& [path, revived] : manifest.revived_dirs) {
        if (auto it = folders.find(path); it != folders.end() && it->second < revived) folders.erase(it);
    }
    return {std::move(files), std::move(folders)};
}

void add_emptied_folders(const DeletionPlan& plan, const std::set<std::string>& listed_folders,
                         const std::set<std::string>& protected_folders, const std::set<std::string>& foreign_folders,
                         TimeMap& folder_deletions) {
    for (const auto& [path, tag] : plan.remote) {
        for (const std::string& folder : path_ancestors(path)) {
            // Emptiness is not looked up here. A folder that still holds a kept file is recognised
            // by being in protected_folders, so the caller must have completed that set first.
            if (!listed_folders.contains(folder) || protected_folders.contains(folder) ||
                foreign_folders.contains(folder)) {
                continue;
            }
            // emplace leaves a folder that already has a deletion time with that time.
            folder_deletions.emplace(folder, plan.time);
        }
    }
}

Result<SyncResult> run_webdav_sync(const std::string& vault_path, const VaultSyncConfig& config,
                                   ProgressReporter& progress) {
    // A failure to open the connection returns before any progress was reported, so no closing
    // progress is sent for it.
    WebDavConnection connection = TRY(open_webdav_connection(config, progress));
    report_sync_progress(progress, "scan", 0, 0);
    auto result = sync_with_webdav(vault_path, config, connection);
    // The throttle may have held the last state back; the page should see where the run stopped.
    if (!result) finish_sync_progress(progress, false);
    return result;
}

Result<SyncResult> sync_with_webdav(const std::string& vault_path, const VaultSyncConfig& config,
                                    WebDavConnection& connection) {
    // Settings that cannot work are refused before the vault is locked or the server contacted.
    if (text::trim(config.webdav_url).empty()) return fail(std::string(WEBDAV_URL_EMPTY));
    if (config.e2e_enabled && text::trim(config.e2e_passphrase).empty()) {
        return fail(std::string(E2E_PASSPHRASE_EMPTY));
    }
    // Held until the function returns, so that the state read below, the scan and the final commit
    // all fall under one guard.
    VaultBusyGuard busy = TRY(acquire_vault_busy(vault_path));
    WebDavRun run{.vault = fs::path(vault_path), .config = config, .connection = connection};
    ProgressReporter& progress = connection.progress;
    run.conflict_paths = TRY(conflict_paths_locked(run.vault));

    auto [state_bytes, manifest] = TRY(load_run_state(vault_path, run.vault));
    run.manifest = std::move(manifest);

    const std::string endpoint = webdav_endpoint_id(config);
    // Has to be settled before the scan, which takes its previous stamps and digests from the
    // manifest.
    const bool endpoint_changed = endpoint != run.manifest.endpoint_id;
    if (endpoint_changed) {
        // Records made against another server say nothing about this one; the history stays.
        SyncManifest reset;
        reset.endpoint_id = endpoint;
        // Moved out first, because the assignment below replaces the old manifest along with its
        // file records, pending deletions and revivals.
        reset.history = std::move(run.manifest.history);
        run.manifest = std::move(reset);
    }

    std::set<std::string> unportable;
    TRY(scan_vault(run, unportable));

    report_sync_progress(progress, "list", 0, 0);
    // The set has to exist before the loop below fills it. Its entries are full URLs, not paths
    // relative to the vault.
    connection.known_folders.emplace();
    TRY(webdav_make_dirs(connection, config, ""));
    TRY(list_remote_tree(connection, config, "", run.listed, run.listed_folders, run.foreign_folders));
    for (const std::string& folder : run.listed_folders) connection.known_folders->insert(webdav_file_url(config, folder));

    // One reading of the clock serves the whole run: queued deletions, the deletion plan and the
    // cutoff all use it.
    run.now = now_ms();
    // The retention is 90 days of 86,400,000 ms. The test prevents an unsigned wrap: a clock at
    // 5,000 would otherwise give a huge cutoff that drops every deletion.
    run.cutoff = run.now > DELETION_RETENTION_MS ? run.now - DELETION_RETENTION_MS : 0;
    run.plan.time = run.now;
    report_sync_progress(progress, "verify", 0, 0);
    TombstonesFetch fetched_log = TRY(fetch_remote_tombstones(connection, config));
    // A copy, because the log as fetched is needed again below as the base for the push.
    run.log = fetched_log.log;
    const bool log_absent = !fetched_log.state.has_value();
    // With encryption on, a log that was fetched and is encrypted spares the full read. With it
    // off, the read happens only when a newly set server has no log.
    if ((config.e2e_enabled && (log_absent || !fetched_log.state->encrypted)) ||
        (!config.e2e_enabled && log_absent && endpoint_changed)) {
        TRY(check_remote_encryption(run));
    }

    // Saved at once, so that a later failure does not lose the queued deletions. The commit hands
    // back the new state bytes; keeping the old ones would make the next save compare against a
    // state that is gone.
    if (queue_unrecorded_deletions(run.manifest, run.scanned, run.listed, run.conflict_paths, run.skipped, run.now)) {
        state_bytes = TRY(commit_sync_state(run.vault, run.manifest, state_bytes));
    }
    // Comes after the queueing, so that deletions noticed in this run take part in the merge.
    std::tie(run.file_deletions, run.folder_deletions) =
        merge_deletions(run.manifest, run.log, config.sync_attachments, run.cutoff);

    // The union of both sides, sorted and without duplicates. A path that only the manifest still
    // records is not visited.
    std::set<std::string> candidates;
    for (const auto& [path, print] : run.scanned) candidates.insert(path);
    for (const auto& [path, entry] : run.listed) candidates.insert(path);
    const uint64_t total = candidates.size();
    uint64_t done = 0;
    for (const std::string& path : candidates) {
        report_sync_progress(progress, "files", done++, total, path);
        TRY(sync_one_file(run, path));
    }
    report_sync_progress(progress, "files", total, total);

    report_sync_progress(progress, "journal", 0, 0);
    // A skipped file is neither deleted nor revived by this run: it keeps what the shared log says.
    for (const std::string& path : run.skipped) {
        // The logged time is put back as it stands, even where the merge had raised it, or dropped
        // it for its age or a revival.
        if (auto logged = run.log.files.find(path); logged != run.log.files.end()) {
            run.file_deletions[path] = logged->second;
        } else {
            run.file_deletions.erase(path);
        }
    }
    std::set<std::string> protected_folders;
    auto protect = [&](const std::string& path) {
        for (std::string& folder : path_ancestors(path)) protected_folders.insert(std::move(folder));
    };
    // Keeping a/b/c.md takes both a and a/b out of the folder deletions.
    for (const auto& [path, record] : run.new_records) {
        if (!run.file_deletions.contains(path)) protect(path);
    }
    for (const std::string& path : run.conflict_paths) protect(path);
    for (const std::string& path : run.skipped) protect(path);
    for (const std::string& folder : protected_folders) run.folder_deletions.erase(folder);
    add_emptied_folders(run.plan, run.listed_folders, protected_folders, run.foreign_folders, run.folder_deletions);

    const RemoteTombstones merged{run.file_deletions, run.folder_deletions};
    // The push comes before apply_deletions: if it fails, the plan is left unapplied. On success
    // it returns the log that the remaining steps work from.
    auto pushed = push_remote_tombstones(connection, config, fetched_log.log, merged, fetched_log.state);
    if (!pushed) {
        // Deletions that never reached the shared log must survive this failure, unless they were
        // meant for another server.
        if (!endpoint_changed) {
            if (auto saved = save_pending_deletions(run.vault, state_bytes, run.manifest, fetched_log.log, merged);
                !saved) {
                // Both texts are reported, so that the second failure does not hide the first.
                return fail(pushed.message() + std::string(COULD_NOT_SAVE_PENDING) + saved.message());
            }
        }
        return std::move(pushed).error();
    }
    run.deleted += TRY(apply_deletions(run.plan, run.vault, connection, config, run.scanned, *pushed));

    report_sync_progress(progress, "finish", 0, 0);
    const uint64_t finished = now_ms();
    // Built only now because it includes the count that apply_deletions has just added to.
    const std::string summary = run_summary(run);
    finish_sync_state(run.manifest, std::move(run.new_records), {pushed->files, pushed->dirs}, run.cutoff, finished,
                      summary);
    // If this fails, transfers and deletions have already happened but the manifest on disk does
    // not record them.
    TRY(commit_sync_state(run.vault, run.manifest, state_bytes));

    SyncResult result;
    result.ok = true;
    result.provider = std::string(PROVIDER_WEBDAV);
    result.uploaded = run.uploaded;
    result.downloaded = run.downloaded;
    result.deleted = run.deleted;
    result.conflicts = std::move(run.conflicts);
    result.preserved_edits = std::move(run.preserved_edits);
    // A set merges the oversized and the unportable files into one sorted list without duplicates;
    // the message below counts the oversized ones only.
    std::set<std::string> skipped_files(run.skipped.begin(), run.skipped.end());
    skipped_files.insert(unportable.begin(), unportable.end());
    result.skipped_files.assign(skipped_files.begin(), skipped_files.end());
    result.message = run.skipped.empty() ? "WebDAV sync complete (" + summary + ")"
                                         : "WebDAV skipped attachments: " + std::to_string(run.skipped.size()) +
                                               " over 64 MiB. Skipped files were not synced or encrypted. (" +
                                               summary + ")";
    result.synced_at_ms = finished;
    return result;
}

}  // namespace lumaret::sync
