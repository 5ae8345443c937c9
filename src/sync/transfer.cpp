#include "sync/transfer.h"

#include "common/digest.h"
#include "common/os_error.h"
#include "common/time.h"
#include "platform/fs.h"
#include "sync/conflicts.h"
#include "vault/atomic_write.h"
#include "vault/demo_notes.h"
#include "vault/paths.h"
#include "vault/trash.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CONFLICT_STAMP_PATTERN = "%Y-%m-%d %H-%M-%S";

std::optional<std::string> scanned_sha(const FileFingerprint* local) {
    return local ? std::optional<std::string>(local->sha) : std::nullopt;
}

// The bytes of a file that the scan found, read again without the lock and refused when they are no
// longer what the scan hashed.
Result<std::string> read_for_upload(const fs::path& full, const FileFingerprint& local) {
    std::optional<std::string> bytes = TRY(read_local_verified(full, local.sha));
    return bytes ? std::move(*bytes) : std::string();
}

// The record of a path whose server copy was fetched: it describes the server's version. With
// encryption on, a copy the server holds in plain form is stored again, encrypted, under its tag.
Status finish_fetched_record(WebDavRun& run, const std::string& path, FetchedFile& fetched, const std::string& digest,
                             SyncFileRecord& record) {
    record.local_sha256 = digest;
    if (fetched.encrypted || !run.config.e2e_enabled) {
        record.remote_etag = fetched.etag;
        return {};
    }
    record.remote_etag =
        TRY(webdav_upload_file(run.connection, run.config, path, std::move(fetched.bytes), fetched.etag));
    ++run.uploaded;
    return {};
}

// The server copy goes in the journal phase, after the deletion log that announces it is stored;
// here the local side is only confirmed to be as scanned (still absent, or still the demo note).
Status queue_remote_deletion(WebDavRun& run, const std::string& path, const fs::path& full,
                             const FileFingerprint* local, const FetchedFile& fetched) {
    TRY(read_local_verified(full, scanned_sha(local)));
    run.file_deletions.emplace(path, run.now);
    run.plan.remote.emplace_back(path, fetched.etag);
    return {};
}

// The server no longer holds a file that another device deleted (or an untouched demo note): the
// local copy goes to the trash, so that it can still be restored.
Status trash_deleted_elsewhere(WebDavRun& run, const std::string& path, const fs::path& full,
                               const FileFingerprint& local) {
    auto guard = TRY(lock_vault_files());
    TRY(read_local_verified(full, local.sha));
    TRY(vault::move_to_trash(run.vault, path, run.now));
    ++run.deleted;
    run.file_deletions.emplace(path, run.now);
    run.plan.trashed.push_back(path);
    return {};
}

// What the run keeps of a path that reached a record: a deletion in the shared log stays only while
// nothing here contradicts it, and the scan's stamp is kept where the record describes the local file.
void finish_record(WebDavRun& run, const std::string& path, const FileFingerprint* local,
                   const std::optional<SyncFileRecord>& previous, SyncFileRecord record) {
    const bool keep_deletion = run.log.files.contains(path) && run.listed.contains(path) &&
                               !run.manifest.pending_deletes.contains(path) &&
                               (!previous || previous->local_sha256 == record.local_sha256) &&
                               (!local || local->sha == record.local_sha256);
    if (!keep_deletion) run.file_deletions.erase(path);
    if (local && local->sha == record.local_sha256) record.stamp = local->stamp;
    run.new_records[path] = std::move(record);
}

// The decision table for a listed path whose server copy was fetched. False when the path gets no
// record (its server copy is queued for deletion).
Result<bool> decide_fetched(WebDavRun& run, const std::string& path, const fs::path& full,
                            const FileFingerprint* local, const std::optional<SyncFileRecord>& previous,
                            FetchedFile& fetched, SyncFileRecord& record) {
    const std::string digest = sha256_hex(fetched.bytes);
    const bool remote_demo = !is_attachment_path(path) && vault::is_untouched_demo_note(path, fetched.bytes);
    const bool remote_as_recorded = remote_demo || (previous && previous->local_sha256 == digest);

    if (!local) {
        if (remote_as_recorded) {
            TRY(queue_remote_deletion(run, path, full, local, fetched));
            return false;
        }
        TRY(write_downloaded_file(run.vault, path, std::nullopt, fetched.bytes));
        ++run.downloaded;
        // A local deletion loses against an edit made elsewhere: the file returns, and the user is
        // told so.
        if (previous || run.manifest.pending_deletes.contains(path)) {
            run.conflicts.push_back(path);
            run.preserved_edits.push_back(path);
        }
        TRY(finish_fetched_record(run, path, fetched, digest, record));
        return true;
    }
    if (remote_demo && local->untouched_demo) {
        TRY(queue_remote_deletion(run, path, full, local, fetched));
        return false;
    }
    const bool local_unchanged = previous && previous->local_sha256 == local->sha;
    if (local->sha == digest) {
        TRY(finish_fetched_record(run, path, fetched, digest, record));
        return true;
    }
    if (local->untouched_demo || (local_unchanged && !remote_demo)) {
        TRY(write_downloaded_file(run.vault, path, *local, fetched.bytes));
        ++run.downloaded;
        TRY(finish_fetched_record(run, path, fetched, digest, record));
        return true;
    }
    if (!local_unchanged && !remote_as_recorded) {
        // Both sides changed: the local file stays, the server's version is kept beside it.
        std::string copy = TRY(save_conflict_copy(run.vault, path, *local, fetched.bytes));
        run.conflicts.push_back(std::move(copy));
        TRY(finish_fetched_record(run, path, fetched, digest, record));
        return true;
    }
    // The local edit wins over a server copy that is as last recorded, or over a demo note there.
    std::string bytes = TRY(read_for_upload(full, *local));
    record.local_sha256 = local->sha;
    record.remote_etag = TRY(webdav_upload_file(run.connection, run.config, path, std::move(bytes), fetched.etag));
    ++run.uploaded;
    return true;
}

}  // namespace

// Tags arrive here normalised: a weak tag has already become the empty text, and what is left is
// the text between the quotes of a strong one. That text may itself begin with "W/" (a base64
// digest does so once in 4,096 files), so refusing that prefix here would only fetch such files on
// every run.
bool remote_unchanged(std::string_view listed_etag, bool e2e_enabled, const std::optional<SyncFileRecord>& record) {
    return record && !record->remote_etag.empty() && record->remote_etag == listed_etag &&
           record->encrypted == e2e_enabled;
}

Status write_downloaded_file(const fs::path& vault, const std::string& path,
                             const std::optional<FileFingerprint>& local, std::string_view bytes) {
    auto guard = TRY(lock_vault_files());
    const fs::path full = TRY(vault::resolve_vault_path(vault, path));
    TRY(read_local_verified(full, local ? std::optional<std::string>(local->sha) : std::nullopt));
    if (auto made = platform::create_directories(full.parent_path()); !made) {
        return fail("Cannot create folder for " + path + ": " + made.message());
    }
    return vault::write_atomic(full, bytes);
}

Result<std::string> save_conflict_copy(const fs::path& vault, const std::string& path, const FileFingerprint& local,
                                       std::string_view bytes) {
    auto guard = TRY(lock_vault_files());
    const fs::path full = TRY(vault::resolve_vault_path(vault, path));
    TRY(read_local_verified(full, local.sha));
    const std::string stamp = format_local_time(now_unix_ms_signed(), CONFLICT_STAMP_PATTERN);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return fail(std::string(MISSING_EXTENSION) + path);
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot + 1);
    for (uint64_t n = 0;; ++n) {
        const std::string suffix = n == 0 ? std::string() : " " + std::to_string(n);
        std::string copy = stem + " (conflict " + stamp + suffix + ")." + extension;
        const fs::path copy_full = TRY(vault::resolve_vault_path(vault, copy));
        auto existing = platform::stat_path(copy_full, false);
        if (!existing.ok()) return fail(path_message(copy_full, existing.message()));
        if (existing->has_value()) continue;
        TRY(vault::write_atomic(copy_full, bytes, vault::WriteMode::CreateNew));
        TRY(register_conflict(vault, path, copy));
        return copy;
    }
}

Status sync_one_file(WebDavRun& run, const std::string& path) {
    if (run.skipped.contains(path)) return {};
    const auto record_it = run.manifest.files.find(path);
    const std::optional<SyncFileRecord> previous =
        record_it == run.manifest.files.end() ? std::nullopt : std::optional<SyncFileRecord>(record_it->second);
    // Both files of a registered conflict stay as they are until the user resolves it.
    if (run.conflict_paths.contains(path)) {
        if (previous) run.new_records[path] = *previous;
        return {};
    }
    const fs::path full = TRY(vault::resolve_vault_path(run.vault, path));
    const auto local_it = run.scanned.find(path);
    const FileFingerprint* local = local_it == run.scanned.end() ? nullptr : &local_it->second;
    const auto listed_it = run.listed.find(path);
    const bool e2e = run.config.e2e_enabled;

    SyncFileRecord record;
    record.encrypted = e2e;

    if (listed_it != run.listed.end()) {
        const std::string& listed_tag = listed_it->second.etag;
        if (previous && local && !local->untouched_demo && remote_unchanged(listed_tag, e2e, previous)) {
            record.remote_etag = listed_tag;
            record.local_sha256 = local->sha;
            if (previous->local_sha256 != local->sha) {
                std::string bytes = TRY(read_for_upload(full, *local));
                record.remote_etag =
                    TRY(webdav_upload_file(run.connection, run.config, path, std::move(bytes), listed_tag));
                ++run.uploaded;
            }
            finish_record(run, path, local, previous, std::move(record));
            return {};
        }
        FetchResult fetched = TRY(webdav_get_file(run.connection, run.config, path));
        if (fetched.kind == FetchResult::Kind::TooLarge) {
            run.skipped.insert(path);
            return {};
        }
        if (fetched.kind == FetchResult::Kind::Absent) return fail(std::string(REMOTE_DISAPPEARED) + path);
        if (TRY(decide_fetched(run, path, full, local, previous, fetched.file, record))) {
            finish_record(run, path, local, previous, std::move(record));
        }
        return {};
    }

    // Not listed: only a local file makes the path a candidate.
    if (!local) return {};
    const bool local_unchanged = previous && previous->local_sha256 == local->sha;
    const bool deleted_elsewhere = run.log.files.contains(path) && run.file_deletions.contains(path) && previous &&
                                   !run.manifest.pending_deletes.contains(path);
    if (local->untouched_demo || (deleted_elsewhere && local_unchanged)) {
        // The listing's silence is confirmed before a local file is given up.
        FetchResult fetched = TRY(webdav_get_file(run.connection, run.config, path));
        switch (fetched.kind) {
            case FetchResult::Kind::Absent:
                return trash_deleted_elsewhere(run, path, full, *local);
            case FetchResult::Kind::TooLarge:
                run.skipped.insert(path);
                return {};
            case FetchResult::Kind::Found:
                break;
        }
        return fail("Incomplete WebDAV listing for " + path + ". Retry sync.");
    }
    std::string bytes = TRY(read_for_upload(full, *local));
    record.local_sha256 = local->sha;
    record.remote_etag = TRY(webdav_upload_file(run.connection, run.config, path, std::move(bytes), std::nullopt));
    ++run.uploaded;
    if (deleted_elsewhere) {
        // The local edit wins over the other device's deletion.
        run.conflicts.push_back(path);
        run.preserved_edits.push_back(path);
    }
    finish_record(run, path, local, previous, std::move(record));
    return {};
}

}  // namespace lumaret::sync
