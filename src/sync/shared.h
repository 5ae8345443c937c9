#pragma once

// Small operations that every part of the synchronisation shares: the file-operations lock with the
// synchronisation's own failure text, the sync path form of a vault-relative path, the clock, the
// attachment test and the read of a local file that must still be what the scan saw.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/result.h"
#include "vault/file_lock.h"

namespace lumaret::sync {

using lumaret::sha256_hex;

inline constexpr std::string_view FILE_OPERATIONS_LOCK_FAILED = "File operations lock failed";
inline constexpr std::string_view ATTACHMENT_NOW_EXCEEDS = "Attachment now exceeds 64 MiB";
// Attachments are never read beyond this many bytes.
inline constexpr uint64_t ATTACHMENT_CAP_BYTES = 67'108'864;

// The deletions of one synchronisation run: the server files it deletes (with the entity tag each
// had when listed), the local files it moved to the trash, and the run's time.
struct DeletionPlan {
    std::vector<std::pair<std::string, std::string>> remote;
    std::vector<std::string> trashed;
    uint64_t time = 0;
};

// The file-operations lock; whatever made it fail, the text is FILE_OPERATIONS_LOCK_FAILED.
Result<vault::FileOpsGuard> lock_vault_files();

// Backslashes become "/", and every "/" at either end is removed; only slashes give "".
std::string normalize_slashes(std::string_view path);

// The folders above a path, nearest first: "a/b/c.md" gives "a/b", "a".
std::vector<std::string> path_ancestors(std::string_view path);

// Unix milliseconds of the system clock, 0 before 1970. Tests may replace the clock.
uint64_t now_ms();
// Tests: a clock to use instead of the system's; an empty function restores it.
void set_clock_for_tests(uint64_t (*clock)());

// An attachment is a vault file only with attachments included (documents, audio, video, ...);
// notes, canvases and the common images are not.
bool is_attachment_path(std::string_view rel_path);

// Reads a vault file that a run is about to replace or upload and checks that it is still what the
// scan saw: `scanned_sha` is the scan's digest, none when the scan found no file here. The value is
// the bytes, or none when the file is still absent.
// Errors: "Cannot read {path} during sync: {error}", "{path} changed during sync. Retry to merge changes."
Result<std::optional<std::string>> read_local_verified(const std::filesystem::path& full_path,
                                                       const std::optional<std::string>& scanned_sha);

}  // namespace lumaret::sync
