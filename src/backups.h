#pragma once

// Verified, content-addressed backups of a vault, kept outside it:
//
//   {app-data}/backups/                      the storage root (mode 0700)
//   {app-data}/backups/{vault-hash}/         one folder per vault (SHA-256 of its canonical path)
//   .../{vault-hash}/{id}/files/             a mirror of the vault without .git, .lumaret and
//                                            temporary files of the atomic write
//   .../{vault-hash}/{id}/manifest.json      the compact manifest; {id} is the SHA-256 of its bytes
//   .../{vault-hash}/.creating-{nonce}/      a backup being made; renamed to {id} when complete
//   .../{vault-hash}/.expiring-{nonce}/      an old automatic backup on its way out
//
// A finished backup is immutable. Creation copies the vault under the file-operations gate, writes
// the small files after the gate is released, re-reads and flushes the copy, writes and re-reads the
// manifest, and only then gives the folder its identifier by a rename that never replaces anything.
// A crash at any moment therefore leaves either a whole, verifiable backup or a dot-named folder that
// listing ignores. Nothing sweeps those folders: another process may still own one.
//
// Every backup command holds the process-wide backup mutex for its whole body (`lock_backups`),
// before the file-operations lock. The inventory does not take it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/poison.h"
#include "common/result.h"
#include "settings/replies.h"

namespace lumaret::backups {

// ---- Messages ----
inline constexpr std::string_view BACKUP_PATHS_MUST_BE_ABSOLUTE = "Backup paths must be absolute";
inline constexpr std::string_view MISSING_VAULT_PARENT = "Missing vault parent";
inline constexpr std::string_view EXPECTED_A_VAULT_DIRECTORY = "Expected a vault directory";
inline constexpr std::string_view UNEXPECTED_VAULT_PATH = "Unexpected vault path";
inline constexpr std::string_view STORAGE_INSIDE_VAULT = "Backup storage cannot be inside the vault";
inline constexpr std::string_view VAULT_AND_STORAGE_SEPARATE = "Vault and backup storage must be separate";
inline constexpr std::string_view NOT_A_DIRECTORY = "Not a directory: ";
inline constexpr std::string_view LINKED_FOLDER_OR_FILE = "Linked folder or file: ";
inline constexpr std::string_view INVALID_BACKUP_ID = "Invalid backup ID";
inline constexpr std::string_view EXPECTED_BACKUP_DIRECTORY = "Expected backup directory";
inline constexpr std::string_view MISSING_BACKUP_MANIFEST = "Missing backup manifest";
inline constexpr std::string_view MANIFEST_CHECKSUM_MISMATCH = "Backup manifest checksum mismatch";
inline constexpr std::string_view WRONG_VAULT_OR_FORMAT = "Wrong vault or unsupported backup format";

inline constexpr std::string_view EXPECTED_DIRECTORY = "Expected directory: ";
inline constexpr std::string_view BACKUP_SCAN_FAILED = "Backup scan failed: ";
inline constexpr std::string_view UNSUPPORTED_NON_UTF8_NAME = "Unsupported non-UTF8 file name";
inline constexpr std::string_view UNEXPECTED_INTERNAL_ENTRY = "Unexpected internal entry: ";
inline constexpr std::string_view UNSUPPORTED_FILE_NAME = "Unsupported file name: ";
inline constexpr std::string_view UNSUPPORTED_FILE_TYPE = "Unsupported file type: ";
inline constexpr std::string_view UNSUPPORTED_BACKUP_PATH = "Unsupported backup path";
inline constexpr std::string_view FILE_CHANGED_DURING_BACKUP = "File changed during backup";

inline constexpr std::string_view VAULT_CHANGED_DURING_BACKUP = "Vault changed during backup";
inline constexpr std::string_view BACKUP_FAILED_VERIFICATION = "Backup failed verification";
inline constexpr std::string_view CANNOT_VERIFY_MANIFEST = "Cannot verify backup manifest";
inline constexpr std::string_view UNEXPECTED_MANUAL_BACKUP = "Unexpected manual backup during retention";
inline constexpr std::string_view UNEXPECTED_BACKUP_DIRECTORY = "Unexpected backup directory";
inline constexpr std::string_view CANNOT_EXPIRE_BACKUP = "Cannot expire old automatic backup: ";

inline constexpr std::string_view FILE_SET_MISMATCH = "Backup file set or checksum mismatch";
inline constexpr std::string_view EXPECTED_ABSOLUTE_RESTORE_DIR = "Expected an absolute restore directory";
inline constexpr std::string_view MISSING_BACKUP_ROOT = "Missing backup root";
inline constexpr std::string_view CHOOSE_OUTSIDE = "Choose a folder outside the source vault and app data";
inline constexpr std::string_view MISSING_RESTORE_PARENT = "Missing restore parent";
inline constexpr std::string_view CANNOT_CREATE_RESTORE_DIR = "Cannot create separate restore directory: ";
inline constexpr std::string_view MISSING_RESTORE_DIRECTORY = "Missing restore directory";
inline constexpr std::string_view RESTORED_VERIFICATION_FAILED = "Restored file verification failed";
inline constexpr std::string_view RESTORE_TARGET_EXISTS = "Restore target already exists";

// ---- Names on disk ----
inline constexpr std::string_view STORAGE_DIR_NAME = "backups";
inline constexpr std::string_view FILES_DIR_NAME = "files";
inline constexpr std::string_view MANIFEST_NAME = "manifest.json";
inline constexpr std::string_view CREATING_PREFIX = ".creating-";
inline constexpr std::string_view RESTORING_PREFIX = ".restoring-";
inline constexpr std::string_view EXPIRING_PREFIX = ".expiring-";
inline constexpr std::string_view RESTORED_PREFIX = "Lumaret-Restored-";
// The newest verified automatic backups that retention keeps, the new one included.
inline constexpr size_t KEPT_AUTOMATIC_BACKUPS = 7;

// ---- Records ----

struct FileRecord {
    uint64_t bytes = 0;
    std::string sha256;
    bool operator==(const FileRecord&) const = default;
};

// Keys in byte order; none for a folder.
using BackupContents = std::map<std::string, std::optional<FileRecord>>;

struct Manifest {
    uint8_t version = 1;
    std::string vault_hash;
    std::string nonce;
    int64_t created_ms = 0;
    std::string local_day;
    bool automatic = false;
    BackupContents contents;
    bool operator==(const Manifest&) const = default;
};

struct BackupPaths {
    std::filesystem::path vault;            // as the front-end passed it
    std::filesystem::path canonical_vault;  // realpath of the nearest existing ancestor + the rest
    std::filesystem::path vault_backup_dir;
    std::string vault_hash;
};

struct ListedBackup {
    BackupEntry entry;
    std::string local_day;
};

// ---- Locations and manifests ----

// The entry's own metadata, never through a link: "{path}: {error}" when it cannot be read,
// "Linked folder or file: {path}" for a symbolic link.
struct RealMetadata {
    bool is_directory = false;
    bool is_regular = false;  // false for folders, FIFOs, sockets and devices
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
};
Result<RealMetadata> real_metadata(const std::filesystem::path& path);

// Creates one directory level, private to the user, and requires a real directory there.
Status ensure_backup_dir(const std::filesystem::path& path);

// Resolves the backup locations of `vault` and creates the storage folders that are missing.
Result<BackupPaths> backup_paths(const std::filesystem::path& vault,
                                 const std::filesystem::path& app_data_dir);

// 16 random bytes as 32 lower-case hexadecimal digits.
Result<std::string> new_backup_nonce();
using NonceSource = std::function<Result<std::string>()>;

std::string serialize_backup_manifest(const Manifest& manifest);
Result<Manifest> deserialize_backup_manifest(std::string_view bytes);
std::string serialize_backup_entry(const BackupEntry& entry);

// Loads and authenticates the manifest of backup `id`; does not look at its files.
Result<Manifest> read_backup_manifest(const BackupPaths& paths, std::string_view id);
BackupEntry backup_entry_from_manifest(std::string_view id, const Manifest& manifest);

// ---- Tree copy ----

enum class TreeCopyMode : uint8_t { Backup, Recheck, Verify };

// Small files read under the gate and written after it.
struct SmallFileBatch {
    static constexpr uint64_t MAX_FILE_BYTES = 65536;
    static constexpr size_t MAX_FILES = 65536;
    static constexpr uint64_t MAX_TOTAL = 33554432;
    static constexpr uint64_t PER_FILE_OVERHEAD = 512;
    std::vector<std::pair<std::filesystem::path, std::string>> items;
    uint64_t total = 0;
};

// Whether a backup leaves this name out (.git and .lumaret in any ASCII case, and the atomic
// write's temporary files).
bool is_internal_entry(std::string_view name);

Result<BackupContents> copy_backup_tree(const std::filesystem::path& source,
                                        const std::optional<std::filesystem::path>& destination,
                                        TreeCopyMode mode, SmallFileBatch* batch);
Status write_backup_batch(SmallFileBatch batch);
// Removes a temporary backup or restore folder, but only a real folder directly inside
// `expected_parent`. Reports nothing: it runs on the way out of a failure.
void remove_temp_backup_dir(const std::filesystem::path& expected_parent, const std::filesystem::path& temp);

// ---- Creation, listing, verification and restore ----

// The clock reading and name source of one run; the commands pass the real clock.
struct BackupRun {
    int64_t now_ms = 0;
    NonceSource nonce = new_backup_nonce;
};

// The local day of a Unix millisecond time, "%Y-%m-%d" in the time zone of TZ.
std::string local_day_of(int64_t unix_ms);

Result<std::vector<ListedBackup>> list_backup_entries(const BackupPaths& paths);
Result<BackupEntry> create_backup_run(const BackupPaths& paths, bool automatic, const BackupRun& run);
Result<Manifest> verify_backup(const BackupPaths& paths, std::string_view id);
Result<std::string> restore_backup_run(const BackupPaths& paths, std::string_view id,
                                       const std::optional<std::filesystem::path>& parent,
                                       const BackupRun& run);

// ---- The backup mutex ----

class BackupMutexGuard {
public:
    BackupMutexGuard(BackupMutexGuard&&) noexcept = default;
    BackupMutexGuard& operator=(BackupMutexGuard&&) noexcept = delete;
    BackupMutexGuard(const BackupMutexGuard&) = delete;
    BackupMutexGuard& operator=(const BackupMutexGuard&) = delete;
    ~BackupMutexGuard();

private:
    friend Result<BackupMutexGuard> lock_backups();
    explicit BackupMutexGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
    std::unique_lock<std::mutex> lock_;
    UnwindCheck unwind_;
};

// Takes the process-wide backup mutex; fails with the poisoned-lock text once a holder failed inside.
Result<BackupMutexGuard> lock_backups();

// ---- Test hooks ----

// Moments of a run that tests can act at (a handshake instead of a sleep).
enum class BackupPhase : uint8_t {
    GateHeld,        // creation: the gate is held and the vault checked, nothing copied yet
    GateReleased,    // creation: the copy is done and the gate released
    CreateFinished,  // creation: the backup has its name (and retention ran), just before the reply
    RestoreVerified  // restore: the backup verified, nothing copied yet
};
using BackupPhaseObserver = std::function<void(BackupPhase)>;
// Tests only: called at every phase of every run until reset with an empty function.
void set_backup_phase_observer_for_tests(BackupPhaseObserver observer);
// Tests only: forgets that the backup mutex was poisoned.
void reset_backup_mutex_for_tests();

}  // namespace lumaret::backups

namespace lumaret::json {

template <>
struct Record<backups::FileRecord> {
    static constexpr std::string_view name = "FileRecord";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(json::field("bytes", &backups::FileRecord::bytes, json::REQUIRED),
                        json::field("sha256", &backups::FileRecord::sha256, json::REQUIRED));
};

template <>
struct Record<backups::Manifest> {
    static constexpr std::string_view name = "Manifest";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(json::field("version", &backups::Manifest::version, json::REQUIRED),
                        json::field("vault_hash", &backups::Manifest::vault_hash, json::REQUIRED),
                        json::field("nonce", &backups::Manifest::nonce, json::REQUIRED),
                        json::field("created_ms", &backups::Manifest::created_ms, json::REQUIRED),
                        json::field("local_day", &backups::Manifest::local_day, json::REQUIRED),
                        json::field("automatic", &backups::Manifest::automatic, json::REQUIRED),
                        json::field("contents", &backups::Manifest::contents, json::REQUIRED));
};

}  // namespace lumaret::json
