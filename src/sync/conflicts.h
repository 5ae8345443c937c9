#pragma once

// The conflict registry of a vault: `.lumaret/conflicts.json`, one JSON array of `SyncConflict` in
// registration order, pretty-printed with two-space indentation and only ever written whole through
// the atomic write. A conflict is a pair of files in one folder: the original and a copy beside it
// that holds the competing version ("Plan (conflict 1).md" from a synchronisation, "Plan (external
// 1712345678901).md" from a checked write). Every read checks every entry, so a damaged registry
// blocks new registrations instead of being overwritten.
//
// Nothing here takes a lock: callers hold the file-operations lock (or their own guard) around the
// read, change and write of the registry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lumaret::sync {

inline constexpr std::string_view CONFLICTS_FILE_NAME = "conflicts.json";

inline constexpr std::string_view VAULT_DIRECTORY_UNAVAILABLE = "Vault directory is unavailable";
inline constexpr std::string_view CANNOT_READ_CONFLICTS = "Cannot read conflicts: ";
inline constexpr std::string_view INVALID_CONFLICT_REGISTRY = "Invalid conflict registry: ";
inline constexpr std::string_view INVALID_CONFLICT_ENTRY = "Invalid conflict identifier or path";
inline constexpr std::string_view MISSING_NOTE_NAME = "Missing note name";
inline constexpr std::string_view INVALID_CONFLICT_COPY_NAME = "Invalid conflict copy name";
inline constexpr std::string_view DUPLICATE_CONFLICT_ENTRY = "Duplicate conflict entry";
inline constexpr std::string_view BOTH_VERSIONS_MUST_EXIST =
    "Both versions must exist when registering a conflict";
inline constexpr std::string_view CONFLICT_ALREADY_REGISTERED = "Conflict already registered";

// One registered pair.
struct SyncConflict {
    // 32 hexadecimal digits; written in lower case, upper case accepted on read.
    std::string id;
    // Vault-relative, "/"-separated paths of the original and of its copy.
    std::string original;
    std::string copy;
    // Unix milliseconds of the registration.
    uint64_t created_ms = 0;

    bool operator==(const SyncConflict&) const = default;
};

// The vault's dot-folder, refused when it is a link. Not created here.
// Errors: VAULT_DIRECTORY_UNAVAILABLE, or the linked-path refusal.
Result<std::filesystem::path> vault_dot_folder(const std::filesystem::path& vault);
// `.lumaret/conflicts.json`, refused when the file or its folder is a link.
Result<std::filesystem::path> conflicts_file_path(const std::filesystem::path& vault);

// The entry rules: a 32-digit hexadecimal id; portable relative paths without dot-names; an original
// that is a vault file; a copy in the original's folder with its extension and the stem
// "{original stem} (conflict|external {digits, spaces, hyphens})".
Status validate_conflict_entry(const SyncConflict& entry);

// The registry in file order; a missing file is an empty registry. Errors: CANNOT_READ_CONFLICTS +
// the system text, INVALID_CONFLICT_REGISTRY + the JSON reader's text, an entry rule's text, or
// DUPLICATE_CONFLICT_ENTRY.
Result<std::vector<SyncConflict>> read_conflict_list(const std::filesystem::path& vault);
// Replaces the registry (creating the dot-folder when missing).
Status write_conflict_list(const std::filesystem::path& vault, const std::vector<SyncConflict>& entries);

// The path guard for a conflict's path, refusing every folder level and the file itself when it is
// a link.
Result<std::filesystem::path> resolve_conflict_path(const std::filesystem::path& vault,
                                                    std::string_view rel_path);

// Registers a copy beside its original: both must exist as files, the pair must satisfy the entry
// rules, and the copy must not be registered yet. The new entry gets a random id and the current time.
Status register_conflict(const std::filesystem::path& vault, const std::string& original,
                         const std::string& copy);

// Every path (originals and copies) named by the registered conflicts; an absent registry is empty.
Result<std::set<std::string>> conflict_paths(const std::filesystem::path& vault);

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::SyncConflict> {
    static constexpr std::string_view name = "SyncConflict";
    static constexpr std::string_view short_array = "struct SyncConflict with 4 elements";
    static constexpr auto fields =
        std::make_tuple(field("id", &sync::SyncConflict::id, REQUIRED),
                        field("original", &sync::SyncConflict::original, REQUIRED),
                        field("copy", &sync::SyncConflict::copy, REQUIRED),
                        field("created_ms", &sync::SyncConflict::created_ms, REQUIRED));
};

}  // namespace lumaret::json

namespace lumaret::sync {

// `conflict_paths` while holding the file-operations lock, released before it returns; the WebDAV
// and git runs read the set this way. A lock failure is its text.
Result<std::set<std::string>> conflict_paths_locked(const std::filesystem::path& vault);

}  // namespace lumaret::sync

namespace lumaret::sync {

inline constexpr std::string_view UNKNOWN_CONFLICT = "Unknown conflict";
inline constexpr std::string_view CONFLICT_VERSION_CHANGED =
    "One version has changed. Reopen the comparison before choosing.";
inline constexpr std::string_view CONFLICT_FILE_MISSING =
    "A conflict file is missing. Only closing without changes is available.";
inline constexpr std::string_view UNKNOWN_CONFLICT_CHOICE = "Unknown conflict choice";
inline constexpr std::string_view NESTED_CONFLICT_FIRST = "Resolve the nested conflict on the copy first.";
inline constexpr std::string_view CANNOT_VERIFY_CONFLICT_BACKUP = "Cannot verify conflict backup";
inline constexpr std::string_view CANNOT_INSTALL_SELECTED_COPY = "Cannot install selected copy: ";
inline constexpr std::string_view CANNOT_PRESERVE_DISCARDED_COPY = "Cannot preserve discarded copy: ";

// Both versions of a pair for the side-by-side comparison. A text is offered only for notes,
// canvases and SVG images in valid UTF-8; a missing file has no text and the empty digest. The
// digests are what a resolution must present again.
struct SyncConflictDetail {
    std::optional<std::string> original_text;
    std::optional<std::string> copy_text;
    std::string original_hash;
    std::string copy_hash;
};

// The registered pairs, newest first (equal times keep their file order), under the
// file-operations lock.
Result<std::vector<SyncConflict>> list_conflicts(const std::filesystem::path& vault);
// Both sides of one pair, under the file-operations lock. Errors: UNKNOWN_CONFLICT, "Cannot read
// {path}: {error}", the registry's errors.
Result<SyncConflictDetail> read_conflict(const std::filesystem::path& vault, std::string_view id);
// Closes a pair: "both" keeps both files, "copy" puts the copy's version at the original's path,
// "original" keeps the original; the version given up goes to the trash, verified before anything
// is replaced. Holds the vault's busy entry and the file-operations lock throughout, and refuses
// when either file differs from the digests the comparison showed. When the registry cannot be
// rewritten afterwards the files are put back as they were.
Status resolve_conflict(const std::filesystem::path& vault, std::string_view id, std::string_view original_hash, std::string_view copy_hash,
                        std::string_view choice);

// Tests: runs before a resolution rewrites the registry; an error it returns stands in for a failed
// write. An empty function removes it.
void set_conflict_registry_write_hook_for_tests(std::function<Status()> hook);

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::SyncConflictDetail> {
    static constexpr std::string_view name = "SyncConflictDetail";
    static void write(Writer& w, const sync::SyncConflictDetail& d) {
        w.begin_object();
        for (auto [key, text] : {std::pair{"original_text", &d.original_text}, {"copy_text", &d.copy_text}}) {
            w.key(key);
            if (*text) {
                w.string(**text);
            } else {
                w.null();
            }
        }
        w.key("original_hash");
        w.string(d.original_hash);
        w.key("copy_hash");
        w.string(d.copy_hash);
        w.end_object();
    }
    static constexpr auto fields = std::make_tuple(
        field("original_text", &sync::SyncConflictDetail::original_text, FIELD_DEFAULT),
        field("copy_text", &sync::SyncConflictDetail::copy_text, FIELD_DEFAULT),
        field("original_hash", &sync::SyncConflictDetail::original_hash, FIELD_DEFAULT),
        field("copy_hash", &sync::SyncConflictDetail::copy_hash, FIELD_DEFAULT));
};

}  // namespace lumaret::json
