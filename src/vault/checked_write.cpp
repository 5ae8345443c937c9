#include "vault/checked_write.h"

#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "sync/conflicts.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/sync_hooks.h"

namespace lumaret::vault {

namespace fs = std::filesystem;

namespace {

// The note's current text: none when it does not exist; a read error's text, or the invalid UTF-8
// text, when it cannot be read as text.
Result<std::optional<std::string>> read_disk_text(const fs::path& target) {
    auto stamp = platform::stat_path(target, true);
    if (!stamp.ok()) {
        return std::move(stamp).error();
    }
    if (!stamp->has_value()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(TRY(read_utf8_file(target)));
}

bool anything_at(const fs::path& path) {
    // A dangling link or an unreadable entry counts as taken: the copy must never replace anything.
    auto stamp = platform::stat_path(path, false);
    return !stamp.ok() || stamp->has_value();
}

}  // namespace

std::string conflict_copy_name(std::string_view file_name, uint64_t unix_ms) {
    size_t dot = file_name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    std::string_view stem = has_extension ? file_name.substr(0, dot) : file_name;
    std::string_view ext = has_extension ? file_name.substr(dot + 1) : std::string_view();
    if (stem.empty() || !text::is_valid_utf8(stem)) {
        stem = "Note";
    }
    if (ext.empty() || !text::is_valid_utf8(ext)) {
        ext = "md";
    }
    return std::string(stem) + " (external " + std::to_string(unix_ms) + ")." + std::string(ext);
}

Result<std::optional<std::string>> write_checked_note(const fs::path& vault, std::string_view rel_path,
                                                      std::string_view content,
                                                      const std::optional<std::string>& expected,
                                                      UnixMsClock clock) {
    const fs::path target = TRY(resolve_vault_path(vault, rel_path));
    std::optional<std::string_view> expected_view;
    if (expected) {
        expected_view = *expected;
    }
    // Held to the end: no other file operation of the application can change the note between the
    // comparison and the write.
    FileOpsGuard guard = TRY(lock_for_checked_write(target, expected_view));

    std::optional<std::string> copy_rel;
    if (expected) {
        std::optional<std::string> disk = TRY(read_disk_text(target));
        if (disk && *disk != *expected && *disk != content) {
            const uint64_t now = clock ? clock() : now_unix_ms();
            const fs::path copy = target.parent_path() / conflict_copy_name(target.filename().native(), now);
            if (anything_at(copy)) {
                return fail(std::string(CONFLICT_COPY_ALREADY_EXISTS));
            }
            TRY(write_atomic(copy, *disk));
            copy_rel = vault_relative_path(vault, copy);
            TRY(register_conflict(vault, vault_relative_path(vault, target), *copy_rel));
        }
    }
    TRY(write_note_file(vault, rel_path, content));
    return copy_rel;
}

}  // namespace lumaret::vault
