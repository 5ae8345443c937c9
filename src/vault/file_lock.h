#pragma once

// The process-wide file-operations lock. It keeps the application's file operations on vaults from
// overlapping one another and a backup's copy phase. Two parts, always taken in this order:
//   1. the backup gate, held by a backup while it reads and copies a vault;
//   2. the pin registry, a mutex around the files that the running backup must copy from a pinned
//      handle.
// Both parts are handed out in the order their takers came (`FairMutex`): a backup that waits gets
// the gate after the holders that were there before it, however many writes keep coming.
// Ordinary operations take both (`lock_file_operations`). A checked write takes the registry alone
// (`lock_for_checked_write`) and, during a backup, goes ahead without the gate when the file still
// holds the text the writer expects: an open handle then pins that version for the backup, and the
// write replaces the file. Lock order with the other locks: the backup mutex, then the drafts mutex,
// then the active-vault mutex, then this lock; never the gate while holding the registry.
//
// A holder that unwinds through an exception poisons the part it held; a poisoned part stays so for
// the rest of the run, and every later operation that needs it fails with POISONED_LOCK.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/fair_mutex.h"
#include "common/poison.h"
#include "common/result.h"
#include "platform/fs.h"

namespace lumaret::vault {

using lumaret::POISONED_LOCK;
// At most this many files are pinned at a time.
inline constexpr size_t MAX_PINNED_FILES = 128;

// A hold on the registry and, unless a checked write went ahead during a backup, on the gate.
// Releasing it releases the registry first, then the gate.
class FileOpsGuard {
public:
    FileOpsGuard(FileOpsGuard&&) noexcept = default;
    FileOpsGuard& operator=(FileOpsGuard&&) noexcept;
    FileOpsGuard(const FileOpsGuard&) = delete;
    FileOpsGuard& operator=(const FileOpsGuard&) = delete;
    ~FileOpsGuard();

    bool holds_gate() const { return gate_.owns_lock(); }

private:
    friend Result<FileOpsGuard> lock_file_operations();
    friend Result<FileOpsGuard> lock_for_checked_write(const std::filesystem::path&,
                                                       const std::optional<std::string_view>&);
    FileOpsGuard(std::unique_lock<FairMutex> gate, std::unique_lock<FairMutex> registry);
    void release();

    std::unique_lock<FairMutex> gate_;
    std::unique_lock<FairMutex> registry_;
    UnwindCheck unwind_;
};

// The backup's hold on the gate for its copy phase. Releasing it ends the pinning (all pinned
// handles closed, no root) and then releases the gate.
class BackupPinningGuard {
public:
    BackupPinningGuard(BackupPinningGuard&&) noexcept = default;
    BackupPinningGuard& operator=(BackupPinningGuard&&) noexcept;
    BackupPinningGuard(const BackupPinningGuard&) = delete;
    BackupPinningGuard& operator=(const BackupPinningGuard&) = delete;
    ~BackupPinningGuard();

private:
    friend Result<BackupPinningGuard> begin_backup_pinning(const std::filesystem::path&);
    explicit BackupPinningGuard(std::unique_lock<FairMutex> gate);
    void release();

    std::unique_lock<FairMutex> gate_;
    UnwindCheck unwind_;
};

// Takes the gate (waiting while a backup copies) and then the registry.
Result<FileOpsGuard> lock_file_operations();

// The checked write's lock. Without a running backup: the registry alone. During a backup, with
// `expected` given: the registry alone when the target (canonical, under the backup root, no link,
// holding exactly `expected`) is pinned or can be pinned; otherwise it waits for the gate like
// `lock_file_operations`. Problems with the target never fail it; they only make it wait.
Result<FileOpsGuard> lock_for_checked_write(const std::filesystem::path& target,
                                            const std::optional<std::string_view>& expected);

// Starts a backup's copy phase for the vault at `canonical_root`: takes the gate and keeps it in
// the guard, and sets up an empty pin registry for that root.
Result<BackupPinningGuard> begin_backup_pinning(const std::filesystem::path& canonical_root);

// Opens a file for the backup to copy: the handle pinned for that path when there is one (the
// version from before a checked write replaced it), otherwise a fresh read handle on the regular
// file. Paths must be built on the canonical root given to `begin_backup_pinning`.
// Errors: "{path}: {system error}".
Result<platform::UniqueFd> open_for_backup(const std::filesystem::path& path);

// Ends the pinning: no root, every pinned handle closed. Takes the registry even when poisoned.
void end_backup_pinning();

// How many handles are pinned now (for diagnostics and tests).
size_t pinned_file_count();

// How many threads wait now for the gate or the registry (for diagnostics and tests).
size_t file_operations_waiting();

}  // namespace lumaret::vault
