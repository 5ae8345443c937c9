#pragma once

// The vault's trash. Deleting a file or folder never erases it: it moves into `.lumaret/trash`,
// where it keeps its content and its original vault-relative path, until it is restored, purged or
// emptied away.
//
// One item is one direct child of the trash folder, and its name is the id the front-end passes
// back. Short form: "{deletion ms}__{percent-encoded path}", the moved entry itself. Long form, when
// the encoded path would exceed 230 bytes: a folder "{deletion ms}.lmt" holding the entry as `item`
// and its path as `path.txt`. Both forms stay within Linux's 255-byte limit for one name.
//
// The operations here take no lock; the five commands take the file-operations lock, and the
// synchronisation, which also moves files into the trash, holds it itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/replies.h"

namespace lumaret::vault {

inline constexpr std::string_view TRASH_DIR_NAME = "trash";
inline constexpr std::string_view TRASH_LONG_FORM_SUFFIX = ".lmt";
inline constexpr std::string_view TRASH_ITEM_NAME = "item";
inline constexpr std::string_view TRASH_PATH_FILE_NAME = "path.txt";
// An encoded path up to this many bytes is written into the item's name.
inline constexpr size_t TRASH_SHORT_FORM_MAX_ENCODED = 230;
// A long-form `path.txt` larger than this is not trusted.
inline constexpr uint64_t TRASH_PATH_FILE_MAX_BYTES = 131072;
// A restored copy's name ("stem (n).ext") keeps within this many UTF-16 units and bytes.
inline constexpr size_t RESTORED_NAME_MAX_UNITS = 255;
inline constexpr size_t RESTORED_NAME_MAX_BYTES = 255;
inline constexpr int RESTORED_COPY_LAST_NUMBER = 10000;
// A free item name is sought among this many deletion times from the one passed in. Names collide
// only for deletions of one path within the same few milliseconds, so a trash in which all of them
// are taken is not one this application wrote, and the deletion fails instead of searching on.
inline constexpr uint64_t TRASH_NAME_MAX_TRIES = 10000;

inline constexpr std::string_view VAULT_DIRECTORY_UNAVAILABLE = "Vault directory is unavailable";
inline constexpr std::string_view INVALID_TRASH_DESTINATION = "Invalid trash destination";
inline constexpr std::string_view INVALID_TRASH_ID = "Invalid trash id";
inline constexpr std::string_view INVALID_TRASH_TIMESTAMP = "Invalid trash timestamp";
inline constexpr std::string_view INVALID_TRASH_METADATA = "Invalid trash metadata";
inline constexpr std::string_view NO_FREE_TRASH_NAME = "Could not find a free name in the trash";
inline constexpr std::string_view TRASH_ENTRY_NOT_FOUND = "Trash entry not found";
inline constexpr std::string_view CANNOT_FIT_COPY_SUFFIX =
    "Cannot fit the copy suffix and extension in a file name";
inline constexpr std::string_view NO_AVAILABLE_RESTORE_NAME =
    "Could not find an available name for the restored item";
// "Failed to move {relative path} to trash: {system error}"
inline constexpr std::string_view FAILED_TO_MOVE_TO_TRASH = "Failed to move ";
inline constexpr std::string_view TO_TRASH = " to trash: ";
inline constexpr std::string_view FAILED_TO_RESTORE_FROM_TRASH = "Failed to restore from trash: ";

// Where an item sits in the trash: `item` is the moved entry (the short-form child, or `item` inside
// the long-form folder); `container` is the long-form folder.
struct TrashSlot {
    std::filesystem::path item;
    std::optional<std::filesystem::path> container;
};

// An item as read back.
struct TrashRecord {
    TrashSlot slot;
    std::string original_path;
    uint64_t deleted_ms = 0;
};

// The vault-relative paths at or under one entry, as the synchronisation's bookkeeping takes them.
struct EntryPaths {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// The trash folder (not created). Fails when the vault root is not an existing folder, or when
// `.lumaret` or its `trash` is a link.
Result<std::filesystem::path> trash_dir(const std::filesystem::path& vault_root);

// Whether every "/"-separated segment is non-empty, does not begin with "." and holds neither NUL
// nor "\". Names that only Windows forbids (":" inside, a space or "." at the end) are accepted, so
// that every file this machine can hold can be deleted and restored.
bool is_plain_rel_path(std::string_view rel_path);

// Whether a text names one ordinary child of the trash folder.
bool is_valid_trash_id(std::string_view trash_id);

// The resolved path of a deletion source or restore target: a plain relative path, through the path
// guard, with no link at any level below the vault root.
Result<std::filesystem::path> check_trash_source(const std::filesystem::path& vault_root,
                                                 std::string_view rel_path);

// The child of the trash folder named by a valid id (no link on the way).
Result<std::filesystem::path> trash_entry_path(const std::filesystem::path& vault_root,
                                               std::string_view trash_id);

// Reserves a free item name for `rel_path` deleted at `deleted_ms` (raised by one while the name is
// taken). The long form's folder and `path.txt` are written here. Release the slot when done.
Result<TrashSlot> allocate_trash_entry(const std::filesystem::path& vault_root, std::string_view rel_path,
                                       uint64_t deleted_ms);

// Tidies a long-form folder whose item is gone. Never fails.
void release_trash_slot(const TrashSlot& slot);

// Moves the entry at `rel_path` into the trash in one rename.
Status move_to_trash(const std::filesystem::path& vault_root, std::string_view rel_path, uint64_t deleted_ms);

// The item named by `trash_id`; `std::nullopt` when there is none.
Result<std::optional<TrashRecord>> read_trash_entry(const std::filesystem::path& vault_root,
                                                    std::string_view trash_id);

// The files and folders at or under `path` (the folder itself first), dot-named entries below it
// left out, links never entered. A walk error fails it.
Result<EntryPaths> collect_entry_paths(const std::filesystem::path& vault_root,
                                       const std::filesystem::path& path);

// The commands. Each takes the file-operations lock for its whole run.
Status delete_entry(const std::filesystem::path& vault_root, std::string_view rel_path);
Result<std::vector<TrashEntry>> list_trash_entries(const std::filesystem::path& vault_root);
// Answers the vault-relative path the item now has.
Result<std::string> restore_trash_entry(const std::filesystem::path& vault_root, std::string_view trash_id);
Status purge_trash_entry(const std::filesystem::path& vault_root, std::string_view trash_id);
Status empty_trash(const std::filesystem::path& vault_root);

}  // namespace lumaret::vault
