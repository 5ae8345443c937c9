#include "backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "common/ascii.h"
#include "common/digest.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/paths.h"

namespace lumaret::backups {

namespace fs = std::filesystem;

namespace {

// One read and copy buffer per file pass: hashing and copying share it.
constexpr size_t COPY_CHUNK = 65536;
// Trees with at most this many entries are flushed file by file, larger ones with one syncfs.
constexpr size_t PER_FILE_FLUSH_MAX_FILES = 64;

std::string with_path(std::string_view text, const fs::path& path) {
    return std::string(text) + display_path(path);
}

bool is_absolute_text(const fs::path& path) {
    return !path.native().empty() && path.native().front() == '/';
}

// Whether `path` has every component of `prefix` as its first components, compared whole; a
// trailing separator of either side counts for nothing.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto r = prefix.begin(); r != prefix.end(); ++r) {
        if (r->empty()) continue;
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || p->native() != r->native()) return false;
        ++p;
    }
    return true;
}

Result<fs::path> canonical_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return fail(last_os_error_text());
    return fs::path(resolved.get());
}

// The path without trailing separators ("/v/Work/" names the folder "/v/Work"), so that its parent
// is the folder around it and not the folder itself.
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

std::mutex& observer_mutex() {
    static std::mutex m;
    return m;
}
BackupPhaseObserver& observer_slot() {
    static BackupPhaseObserver observer;
    return observer;
}

void notify(BackupPhase phase) {
    BackupPhaseObserver observer;
    {
        std::lock_guard lock(observer_mutex());
        observer = observer_slot();
    }
    if (observer) observer(phase);
}

struct BackupMutexState {
    std::mutex mutex;
    std::atomic<bool> poisoned{false};
};
BackupMutexState& backup_mutex_state() {
    static BackupMutexState state;
    return state;
}

bool same_record_timestamps(const platform::FileStamp& a, int64_t sec, int64_t nsec) {
    return a.mtime.sec == sec && static_cast<int64_t>(a.mtime.nsec) == nsec;
}

// Opens a file of a backup or restore pass: never through a final link, never waiting on a FIFO,
// and only a regular file.
Result<platform::UniqueFd> open_checked(const fs::path& path, bool for_writing) {
    int flags = (for_writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    platform::UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return fail(path_error_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(path_error_text(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(with_path(UNSUPPORTED_FILE_TYPE, path));
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

struct StartValues {
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
};

// Streams an open source through the hash and, with a target, into a new file, in one pass.
Result<FileRecord> stream_file(int source_fd, const fs::path& source, const std::optional<fs::path>& target,
                               bool flush_target, const StartValues& start, char* buffer) {
    platform::UniqueFd out;
    if (target) {
        auto created = platform::create_new_file(*target);
        if (!created) return fail(path_message(source, created.message()));
        out = std::move(created).value();
    }
    Sha256Hasher hasher;
    uint64_t hashed = 0;
    for (;;) {
        ssize_t n = ::read(source_fd, buffer, COPY_CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(path_error_text(source, errno));
        }
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<size_t>(n));
        hasher.update(chunk);
        if (out) {
            Status written = platform::write_all(out.get(), chunk);
            if (!written.ok()) return fail(path_message(source, written.message()));
        }
        hashed += static_cast<uint64_t>(n);
    }
    if (out) {
        // A new backup's files are flushed when they are checked; a restore flushes here or, for a
        // large tree, all at once afterwards.
        if (flush_target && ::fsync(out.get()) != 0) return fail(path_error_text(source, errno));
        Status closed = out.close();
        if (!closed.ok()) return fail(path_message(source, closed.message()));
    }
    auto now = platform::stat_fd(source_fd);
    if (!now) return fail(path_message(source, now.message()));
    if (hashed != start.size || now->size != start.size ||
        !same_record_timestamps(*now, start.mtime_sec, start.mtime_nsec)) {
        return fail(path_message(source, FILE_CHANGED_DURING_BACKUP));
    }
    return FileRecord{start.size, hasher.finish_hex()};
}

// A vault file under the gate: small ones are read into the batch, larger ones streamed.
Result<FileRecord> backup_file(const fs::path& source, const std::optional<fs::path>& target,
                               SmallFileBatch* batch, char* buffer) {
    platform::UniqueFd fd = TRY(vault::open_for_backup(source));
    auto first = platform::stat_fd(fd.get());
    if (!first) return fail(first.message());
    StartValues start{first->size, first->mtime.sec, first->mtime.nsec};
    const bool batched =
        batch && target && start.size <= SmallFileBatch::MAX_FILE_BYTES &&
        batch->items.size() < SmallFileBatch::MAX_FILES &&
        start.size + batch->total + SmallFileBatch::PER_FILE_OVERHEAD <= SmallFileBatch::MAX_TOTAL;
    if (!batched) return stream_file(fd.get(), source, target, false, start, buffer);

    // One byte more than the size shows a file that grew since its size was read.
    std::string bytes(start.size + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(path_error_text(source, errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    auto now = platform::stat_fd(fd.get());
    if (!now) return fail(now.message());
    if (got != start.size || now->size != start.size ||
        !same_record_timestamps(*now, start.mtime_sec, start.mtime_nsec)) {
        return fail(std::string(FILE_CHANGED_DURING_BACKUP) + ": " + display_path(source));
    }
    FileRecord record{got, sha256_hex(bytes)};
    batch->total += got + SmallFileBatch::PER_FILE_OVERHEAD;
    batch->items.emplace_back(*target, std::move(bytes));
    return record;
}

// A file of a backup's copy or of a restored folder, read again. With `flush_each`, a `Recheck`
// flushes the file before reading it and a restore flushes each file it writes; without, the caller
// flushes the whole copy at once (`flush_file_system`).
Result<FileRecord> check_file(const fs::path& source, const std::optional<fs::path>& target,
                              TreeCopyMode mode, bool flush_each, const RealMetadata& meta, char* buffer) {
    const bool flush_source = flush_each && mode == TreeCopyMode::Recheck;
    platform::UniqueFd fd = TRY(open_checked(source, flush_source));
    if (flush_source && ::fsync(fd.get()) != 0) return fail(path_error_text(source, errno));
    return stream_file(fd.get(), source, target, flush_each && target.has_value(),
                       StartValues{meta.size, meta.mtime_sec, meta.mtime_nsec}, buffer);
}

// Flushes every folder of a copied tree after its files, the root last, so that the names survive a
// power cut together with the contents.
Status flush_folders(const fs::path& root, const BackupContents& contents) {
    for (auto it = contents.rbegin(); it != contents.rend(); ++it) {
        if (it->second) continue;
        fs::path folder = root / it->first;
        Status flushed = platform::fsync_directory(folder);
        if (!flushed.ok()) return fail(path_message(folder, flushed.message()));
    }
    Status flushed = platform::fsync_directory(root);
    if (!flushed.ok()) return fail(path_message(root, flushed.message()));
    return {};
}

// Flushes a freshly copied tree to disk, its files and its folders, before it is read again. One
// syncfs of the copy's file system gives every file and folder of it the guarantee that a flush of
// each would give, at a fraction of the cost for many small files (writeback errors are reported
// since Linux 5.8). It also flushes whatever else is waiting on that file system, which on a busy
// disk costs more than a few flushes of small trees: below PER_FILE_FLUSH_MAX_FILES entries each
// file and folder is flushed instead.
Status flush_file_system(const fs::path& root) {
    platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(path_error_text(root, errno));
    if (::syncfs(fd.get()) != 0) return fail(path_error_text(root, errno));
    return {};
}

Status make_directory(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) return fail(last_os_error_text());
    return {};
}

// Renames without replacing; the errno of a failure, 0 on success.
int rename_no_replace_errno(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return errno;
    return 0;
}

// The tree copy; `flush_each` flushes file by file where the mode flushes at all.
Result<BackupContents> copy_tree(const fs::path& source, const std::optional<fs::path>& destination,
                                 TreeCopyMode mode, SmallFileBatch* batch, bool flush_each);

// Steps of a creation between the temporary folder and its final name; a failure leaves the
// temporary folder for the caller to remove.
Result<BackupEntry> build_backup(const BackupPaths& paths, bool automatic, const BackupRun& run,
                                 const std::string& day, const std::string& nonce, const fs::path& temp) {
    const fs::path files = temp / FILES_DIR_NAME;
    TRY(make_directory(files, 0700));
    SmallFileBatch batch;
    BackupContents contents;
    {
        vault::BackupPinningGuard gate = TRY(vault::begin_backup_pinning(paths.canonical_vault));
        RealMetadata meta = TRY(real_metadata(paths.vault));
        if (!meta.is_directory) return fail(std::string(VAULT_CHANGED_DURING_BACKUP));
        fs::path now_canonical = TRY(canonical_path(paths.vault));
        if (now_canonical != paths.canonical_vault) return fail(std::string(VAULT_CHANGED_DURING_BACKUP));
        notify(BackupPhase::GateHeld);
        contents = TRY(copy_backup_tree(paths.canonical_vault, files, TreeCopyMode::Backup, &batch));
    }
    notify(BackupPhase::GateReleased);
    TRY(write_backup_batch(std::move(batch)));
    const bool flush_each = contents.size() <= PER_FILE_FLUSH_MAX_FILES;
    if (!flush_each) TRY(flush_file_system(files));
    BackupContents rechecked =
        TRY(copy_tree(files, std::nullopt, TreeCopyMode::Recheck, nullptr, flush_each));
    if (rechecked != contents) return fail(std::string(BACKUP_FAILED_VERIFICATION));
    if (flush_each) TRY(flush_folders(files, contents));

    Manifest manifest{1, paths.vault_hash, nonce, run.now_ms, day, automatic, std::move(contents)};
    const std::string bytes = serialize_backup_manifest(manifest);
    const std::string id = sha256_hex(bytes);
    const fs::path manifest_path = temp / MANIFEST_NAME;
    TRY(vault::write_atomic(manifest_path, bytes));
    std::string read_back = TRY(platform::read_whole_file(manifest_path));
    if (read_back != bytes) return fail(std::string(CANNOT_VERIFY_MANIFEST));

    const fs::path final_path = paths.vault_backup_dir / id;
    if (int error_number = rename_no_replace_errno(temp, final_path); error_number != 0) {
        return fail(os_error_text(error_number));
    }
    Status flushed = platform::fsync_directory(paths.vault_backup_dir);
    if (!flushed.ok()) return fail(path_message(paths.vault_backup_dir, flushed.message()));
    return backup_entry_from_manifest(id, manifest);
}

// Takes an old automatic backup out: first out of its identifier (a rename within the folder, so a
// crash during the removal never leaves an identifier-named folder that fails verification), then
// off the disk.
Status expire_backup(const BackupPaths& paths, const std::string& id, const BackupRun& run) {
    fs::path canonical = TRY(canonical_path(paths.vault_backup_dir / id));
    if (!canonical.has_parent_path() || canonical.parent_path() != paths.vault_backup_dir) {
        return fail(std::string(UNEXPECTED_BACKUP_DIRECTORY));
    }
    std::string nonce = TRY(run.nonce());
    const fs::path expiring = paths.vault_backup_dir / (std::string(EXPIRING_PREFIX) + nonce);
    if (int error_number = rename_no_replace_errno(canonical, expiring); error_number != 0) {
        return fail(std::string(CANNOT_EXPIRE_BACKUP) + os_error_text(error_number));
    }
    // Without this flush a power cut could bring the old name back; the backup would still be
    // whole, so a failure here is no reason to stop.
    (void)platform::fsync_directory(paths.vault_backup_dir);
    std::error_code ec;
    fs::remove_all(expiring, ec);
    if (ec) return fail(std::string(CANNOT_EXPIRE_BACKUP) + os_error_text(ec));
    return {};
}

Status run_retention(const BackupPaths& paths, const std::string& new_id, const BackupRun& run) {
    std::vector<ListedBackup> listed = TRY(list_backup_entries(paths));
    std::vector<std::string> automatic;
    for (const ListedBackup& item : listed) {
        if (item.entry.automatic) automatic.push_back(item.entry.id);
    }
    if (automatic.size() <= KEPT_AUTOMATIC_BACKUPS) return {};
    Manifest fresh = TRY(verify_backup(paths, new_id));
    if (!fresh.automatic) return fail(std::string(UNEXPECTED_MANUAL_BACKUP));
    size_t kept = 1;
    for (const std::string& id : automatic) {
        if (id == new_id) continue;
        // An automatic backup that no longer verifies is neither counted nor removed: it may be all
        // that is left of some day, and the user decides about it.
        if (!verify_backup(paths, id).ok()) continue;
        if (kept < KEPT_AUTOMATIC_BACKUPS) {
            ++kept;
            continue;
        }
        TRY(expire_backup(paths, id, run));
    }
    return {};
}

bool is_hex_id(std::string_view id) {
    if (id.size() != 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

// ---- Locations and manifests ----

Result<RealMetadata> real_metadata(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(path_error_text(path, errno));
    if (S_ISLNK(st.st_mode)) return fail(with_path(LINKED_FOLDER_OR_FILE, path));
    RealMetadata meta;
    meta.is_directory = S_ISDIR(st.st_mode);
    meta.is_regular = S_ISREG(st.st_mode);
    meta.size = static_cast<uint64_t>(st.st_size);
    meta.mtime_sec = st.st_mtim.tv_sec;
    meta.mtime_nsec = st.st_mtim.tv_nsec;
    return meta;
}

Status ensure_backup_dir(const fs::path& path) {
    // Private to the user: the copies must not be readable by others where the vault was not.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(path_error_text(path, errno));
    RealMetadata meta = TRY(real_metadata(path));
    if (!meta.is_directory) return fail(with_path(NOT_A_DIRECTORY, path));
    return {};
}

Result<BackupPaths> backup_paths(const fs::path& vault, const fs::path& app_data_dir) {
    if (!is_absolute_text(vault) || !is_absolute_text(app_data_dir)) {
        return fail(std::string(BACKUP_PATHS_MUST_BE_ABSOLUTE));
    }
    // The nearest existing ancestor, the vault itself first. A path through a file reads as missing
    // (ENOTDIR), so that the file is what the next test finds.
    fs::path ancestor = vault;
    std::vector<fs::path> missing;
    for (;;) {
        struct stat st {};
        if (::lstat(ancestor.c_str(), &st) == 0) break;
        if (errno != ENOENT && errno != ENOTDIR) return fail(last_os_error_text());
        fs::path parent = ancestor.parent_path();
        if (ancestor.has_filename()) missing.push_back(ancestor.filename());
        if (parent.empty() || parent == ancestor) return fail(std::string(MISSING_VAULT_PARENT));
        ancestor = parent;
    }
    RealMetadata meta = TRY(real_metadata(ancestor));
    if (!meta.is_directory) return fail(std::string(EXPECTED_A_VAULT_DIRECTORY));
    for (const fs::path& name : missing) {
        if (name.empty() || name == "." || name == "..") return fail(std::string(UNEXPECTED_VAULT_PATH));
    }
    fs::path canonical = TRY(canonical_path(ancestor));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;

    if (starts_with_components(app_data_dir, vault)) return fail(std::string(STORAGE_INSIDE_VAULT));
    TRY(platform::create_directories(app_data_dir));
    fs::path app = TRY(canonical_path(app_data_dir));
    fs::path storage = app / STORAGE_DIR_NAME;
    if (starts_with_components(storage, canonical) || starts_with_components(canonical, storage)) {
        return fail(std::string(VAULT_AND_STORAGE_SEPARATE));
    }
    TRY(ensure_backup_dir(storage));
    BackupPaths paths;
    paths.vault = vault;
    paths.canonical_vault = canonical;
    paths.vault_hash = sha256_hex(canonical.native());
    paths.vault_backup_dir = storage / paths.vault_hash;
    TRY(ensure_backup_dir(paths.vault_backup_dir));
    return paths;
}

Result<std::string> new_backup_nonce() {
    return platform::random_hex(16);
}

std::string serialize_backup_manifest(const Manifest& manifest) {
    return json::write(manifest);
}

Result<Manifest> deserialize_backup_manifest(std::string_view bytes) {
    return json::read_text<Manifest>(bytes);
}

std::string serialize_backup_entry(const BackupEntry& entry) {
    return json::write(entry);
}

Result<Manifest> read_backup_manifest(const BackupPaths& paths, std::string_view id) {
    if (!is_hex_id(id)) return fail(std::string(INVALID_BACKUP_ID));
    const fs::path folder = paths.vault_backup_dir / std::string(id);
    RealMetadata folder_meta = TRY(real_metadata(folder));
    if (!folder_meta.is_directory) return fail(std::string(EXPECTED_BACKUP_DIRECTORY));
    const fs::path manifest_path = folder / MANIFEST_NAME;
    RealMetadata manifest_meta = TRY(real_metadata(manifest_path));
    if (manifest_meta.is_directory) return fail(std::string(MISSING_BACKUP_MANIFEST));
    std::string bytes = TRY(platform::read_whole_file(manifest_path));
    if (sha256_hex(bytes) != id) return fail(std::string(MANIFEST_CHECKSUM_MISMATCH));
    Manifest manifest = TRY(deserialize_backup_manifest(bytes));
    if (manifest.version != 1 || manifest.vault_hash != paths.vault_hash) {
        return fail(std::string(WRONG_VAULT_OR_FORMAT));
    }
    return manifest;
}

BackupEntry backup_entry_from_manifest(std::string_view id, const Manifest& manifest) {
    BackupEntry entry;
    entry.id = std::string(id);
    entry.created_ms = manifest.created_ms;
    entry.automatic = manifest.automatic;
    for (const auto& [key, record] : manifest.contents) {
        if (!record) continue;
        ++entry.files;
        entry.bytes = record->bytes > UINT64_MAX - entry.bytes ? UINT64_MAX : entry.bytes + record->bytes;
    }
    return entry;
}

// ---- Tree copy ----

bool is_internal_entry(std::string_view name) {
    if (equals_ignoring_ascii_case(name, ".git") || equals_ignoring_ascii_case(name, vault::APP_DIR_NAME))
        return true;
    return name.size() >= 9 && name.starts_with(vault::TEMP_PREFIX) && name.ends_with(vault::TEMP_SUFFIX);
}

namespace {

Result<BackupContents> copy_tree(const fs::path& source, const std::optional<fs::path>& destination,
                                 TreeCopyMode mode, SmallFileBatch* batch, bool flush_each) {
    RealMetadata root_meta = TRY(real_metadata(source));
    if (!root_meta.is_directory) return fail(with_path(EXPECTED_DIRECTORY, source));
    auto buffer = std::make_unique<char[]>(COPY_CHUNK);
    BackupContents contents;
    // The keys of the folders on the way down to the current entry, by depth.
    std::vector<std::string> folder_keys;
    platform::DirWalk walk(source);
    while (auto next = walk.next()) {
        if (!next->ok()) return fail(std::string(BACKUP_SCAN_FAILED) + next->message());
        platform::WalkEntry entry = std::move(*next).value();
        if (entry.depth == 0) continue;
        if (!text::is_valid_utf8(entry.name)) return fail(std::string(UNSUPPORTED_NON_UTF8_NAME));
        if (is_internal_entry(entry.name)) {
            if (mode != TreeCopyMode::Backup)
                return fail(std::string(UNEXPECTED_INTERNAL_ENTRY) + entry.name);
            if (entry.kind == platform::EntryKind::Directory) walk.skip_children();
            continue;
        }
        // ":" is an ordinary character here; "\" would become a separator on other systems.
        if (entry.name.find('\\') != std::string::npos) {
            return fail(std::string(UNSUPPORTED_FILE_NAME) + entry.name);
        }
        folder_keys.resize(static_cast<size_t>(entry.depth - 1));
        std::string key = entry.depth == 1 ? entry.name : folder_keys.back() + "/" + entry.name;
        RealMetadata meta = TRY(real_metadata(entry.path));
        std::optional<fs::path> target;
        if (destination) target = *destination / key;
        if (meta.is_directory) {
            if (target && ::mkdir(target->c_str(), 0777) != 0) return fail(path_error_text(*target, errno));
            folder_keys.push_back(key);
            contents.emplace(std::move(key), std::nullopt);
            continue;
        }
        if (!meta.is_regular) {
            // FIFOs, sockets and devices are no notes: a backup passes over them without opening
            // them, and a backup that holds one was not made by us.
            if (mode == TreeCopyMode::Backup) continue;
            return fail(with_path(UNSUPPORTED_FILE_TYPE, entry.path));
        }
        FileRecord record = TRY(mode == TreeCopyMode::Backup
                                    ? backup_file(entry.path, target, batch, buffer.get())
                                    : check_file(entry.path, target, mode, flush_each, meta, buffer.get()));
        contents.emplace(std::move(key), std::move(record));
    }
    return contents;
}

}  // namespace

Result<BackupContents> copy_backup_tree(const fs::path& source, const std::optional<fs::path>& destination,
                                        TreeCopyMode mode, SmallFileBatch* batch) {
    return copy_tree(source, destination, mode, batch, true);
}

Status write_backup_batch(SmallFileBatch batch) {
    for (auto& [target, bytes] : batch.items) {
        auto created = platform::create_new_file(target);
        if (!created) return fail(path_message(target, created.message()));
        platform::UniqueFd fd = std::move(created).value();
        Status written = platform::write_all(fd.get(), bytes);
        if (!written.ok()) return fail(path_message(target, written.message()));
        Status closed = fd.close();
        if (!closed.ok()) return fail(path_message(target, closed.message()));
        std::string().swap(bytes);  // give the memory back as the batch drains
    }
    return {};
}

void remove_temp_backup_dir(const fs::path& expected_parent, const fs::path& temp) {
    auto parent = canonical_path(expected_parent);
    auto folder = canonical_path(temp);
    if (!parent || !folder) return;
    auto meta = real_metadata(temp);
    if (!meta || !meta->is_directory) return;
    if (!folder->has_parent_path() || folder->parent_path() != *parent) return;
    std::error_code ec;
    fs::remove_all(*folder, ec);
}

// ---- Creation, listing, verification and restore ----

std::string local_day_of(int64_t unix_ms) {
    return format_local_time(unix_ms, "%Y-%m-%d");
}

Result<std::vector<ListedBackup>> list_backup_entries(const BackupPaths& paths) {
    std::error_code ec;
    fs::directory_iterator it(paths.vault_backup_dir, ec);
    if (ec) return fail(os_error_text(ec));
    std::vector<ListedBackup> listed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_error_text(ec));
        std::string name = it->path().filename().native();
        if (!text::is_valid_utf8(name)) continue;
        auto manifest = read_backup_manifest(paths, name);
        if (!manifest) continue;
        listed.push_back(ListedBackup{backup_entry_from_manifest(name, *manifest), manifest->local_day});
    }
    if (ec) return fail(os_error_text(ec));
    std::stable_sort(listed.begin(), listed.end(), [](const ListedBackup& a, const ListedBackup& b) {
        return a.entry.created_ms > b.entry.created_ms;
    });
    return listed;
}

Result<BackupEntry> create_backup_run(const BackupPaths& paths, bool automatic, const BackupRun& run) {
    const std::string day = local_day_of(run.now_ms);
    if (automatic) {
        std::vector<ListedBackup> listed = TRY(list_backup_entries(paths));
        for (const ListedBackup& item : listed) {
            if (!item.entry.automatic || item.local_day != day) continue;
            if (verify_backup(paths, item.entry.id).ok()) return item.entry;
        }
    }
    std::string nonce = TRY(run.nonce());
    const fs::path temp = paths.vault_backup_dir / (std::string(CREATING_PREFIX) + nonce);
    TRY(make_directory(temp, 0700));
    auto built = build_backup(paths, automatic, run, day, nonce, temp);
    if (!built) {
        remove_temp_backup_dir(paths.vault_backup_dir, temp);
        return std::move(built).error();
    }
    BackupEntry entry = std::move(built).value();
    if (automatic) TRY(run_retention(paths, entry.id, run));
    notify(BackupPhase::CreateFinished);
    return entry;
}

Result<Manifest> verify_backup(const BackupPaths& paths, std::string_view id) {
    Manifest manifest = TRY(read_backup_manifest(paths, id));
    const fs::path folder = paths.vault_backup_dir / std::string(id);
    std::error_code ec;
    size_t entries = 0;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_error_text(ec));
        ++entries;
    }
    if (ec) return fail(os_error_text(ec));
    if (entries != 2) return fail(std::string(FILE_SET_MISMATCH));
    BackupContents found =
        TRY(copy_backup_tree(folder / FILES_DIR_NAME, std::nullopt, TreeCopyMode::Verify, nullptr));
    if (found != manifest.contents) return fail(std::string(FILE_SET_MISMATCH));
    return manifest;
}

namespace {

// Steps of a restore between the temporary folder and its final name.
Result<std::string> fill_restore(const BackupPaths& paths, std::string_view id, const Manifest& manifest,
                                 const fs::path& temp, const fs::path& final_path) {
    const fs::path files = paths.vault_backup_dir / std::string(id) / FILES_DIR_NAME;
    const bool flush_each = manifest.contents.size() <= PER_FILE_FLUSH_MAX_FILES;
    BackupContents copied = TRY(copy_tree(files, temp, TreeCopyMode::Verify, nullptr, flush_each));
    if (copied != manifest.contents) return fail(std::string(RESTORED_VERIFICATION_FAILED));
    TRY(flush_each ? flush_folders(temp, manifest.contents) : flush_file_system(temp));
    BackupContents reread = TRY(copy_backup_tree(temp, std::nullopt, TreeCopyMode::Verify, nullptr));
    if (reread != manifest.contents) return fail(std::string(RESTORED_VERIFICATION_FAILED));
    {
        vault::FileOpsGuard guard = TRY(vault::lock_file_operations());
        if (int error_number = rename_no_replace_errno(temp, final_path); error_number != 0) {
            if (error_number == EEXIST) return fail(std::string(RESTORE_TARGET_EXISTS));
            return fail(os_error_text(error_number));
        }
    }
    const fs::path parent = final_path.parent_path();
    Status flushed = platform::fsync_directory(parent);
    if (!flushed.ok()) return fail(path_message(parent, flushed.message()));
    return display_path(final_path);
}

}  // namespace

Result<std::string> restore_backup_run(const BackupPaths& paths, std::string_view id,
                                       const std::optional<fs::path>& parent, const BackupRun& run) {
    fs::path restore_parent;
    if (parent) {
        if (!is_absolute_text(*parent)) return fail(std::string(EXPECTED_ABSOLUTE_RESTORE_DIR));
        RealMetadata meta = TRY(real_metadata(*parent));
        if (!meta.is_directory) return fail(std::string(EXPECTED_ABSOLUTE_RESTORE_DIR));
        fs::path canonical = TRY(canonical_path(*parent));
        const fs::path vault_dir = paths.vault_backup_dir;
        if (!vault_dir.has_parent_path() || !vault_dir.parent_path().has_parent_path()) {
            return fail(std::string(MISSING_BACKUP_ROOT));
        }
        const fs::path backup_root = vault_dir.parent_path().parent_path();
        if (starts_with_components(canonical, paths.canonical_vault) ||
            starts_with_components(canonical, backup_root)) {
            return fail(std::string(CHOOSE_OUTSIDE));
        }
        restore_parent = *parent;
    } else {
        fs::path vault = without_trailing_separators(paths.vault);
        if (!vault.has_parent_path() || vault.parent_path() == vault)
            return fail(std::string(MISSING_RESTORE_PARENT));
        restore_parent = vault.parent_path();
    }

    Manifest manifest = TRY(verify_backup(paths, id));
    notify(BackupPhase::RestoreVerified);
    std::string nonce = TRY(run.nonce());
    const std::string final_name = std::string(RESTORED_PREFIX) +
                                   format_local_time(run.now_ms, "%Y%m%d-%H%M%S") + "-" + nonce.substr(0, 12);
    const fs::path temp = restore_parent / (std::string(RESTORING_PREFIX) + nonce);
    if (::mkdir(temp.c_str(), 0777) != 0)
        return fail(std::string(CANNOT_CREATE_RESTORE_DIR) + last_os_error_text());
    if (!temp.has_parent_path()) return fail(std::string(MISSING_RESTORE_DIRECTORY));
    const fs::path final_path = temp.parent_path() / final_name;
    auto restored = fill_restore(paths, id, manifest, temp, final_path);
    if (!restored) {
        remove_temp_backup_dir(temp.parent_path(), temp);
        return std::move(restored).error();
    }
    return restored;
}

// ---- The backup mutex ----

BackupMutexGuard::~BackupMutexGuard() {
    if (!lock_.owns_lock()) return;
    if (unwind_.unwinding()) backup_mutex_state().poisoned = true;
    lock_.unlock();
}

Result<BackupMutexGuard> lock_backups() {
    BackupMutexState& state = backup_mutex_state();
    std::unique_lock lock(state.mutex);
    if (state.poisoned) return fail(std::string(POISONED_LOCK));
    return BackupMutexGuard(std::move(lock));
}

void set_backup_phase_observer_for_tests(BackupPhaseObserver observer) {
    std::lock_guard lock(observer_mutex());
    observer_slot() = std::move(observer);
}

void reset_backup_mutex_for_tests() {
    backup_mutex_state().poisoned = false;
}

}  // namespace lumaret::backups
