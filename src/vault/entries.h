#pragma once

// Renaming and moving a vault's files and folders, with the wiki links of other notes following.
//
// The front-end calls it twice: a preview that changes nothing and answers the notes whose links
// would be rewritten, and then the real call with that list as the approval. The real call repeats
// every check, refuses to go on when the list changed meanwhile or when a note changed after it was
// read, keeps a history version of every note it rewrites, carries the moved notes' histories
// along, renames the entry and, when a step fails, undoes everything it did before answering.
//
// The whole run, preview included, holds the file-operations lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "wiki_links.h"

namespace lumaret::vault {

inline constexpr std::string_view SOURCE_ENTRY_DOES_NOT_EXIST = "Source entry does not exist";
inline constexpr std::string_view CANNOT_MOVE_FOLDER_INSIDE_ITSELF = "Cannot move a folder inside itself";
inline constexpr std::string_view TARGET_ALREADY_EXISTS = "Target already exists";
// The whole error text when the move touches a registered sync conflict; the front-end knows it.
inline constexpr std::string_view PENDING_MOVE_CONFLICT = "LUMARET_PENDING_MOVE_CONFLICT";
inline constexpr std::string_view AFFECTED_FILES_CHANGED =
    "The list of affected files changed. Preview the rename again.";
// "{relative path} changed during rename. Preview again."
inline constexpr std::string_view CHANGED_DURING_RENAME = " changed during rename. Preview again.";
inline constexpr std::string_view FAILED_TO_CREATE_TARGET_DIR = "Failed to create target dir: ";
inline constexpr std::string_view MISSING_HISTORY_DIRECTORY_NAME = "Missing history directory name";
// "Cannot rename {from}: {system error}"
inline constexpr std::string_view CANNOT_RENAME = "Cannot rename ";
// Appended after a line break for every undo step that failed: "Cannot restore {path}: {error}".
inline constexpr std::string_view CANNOT_RESTORE = "Cannot restore ";

// One file that moves: its vault-relative path before and after.
struct MovedFile {
    std::string old_path;
    std::string new_path;
    bool operator==(const MovedFile&) const = default;
};

// Lower-cased note title -> how many notes of the vault carry it.
using TitleCounts = std::unordered_map<std::string, size_t>;

// The path after the move: `path` with the prefix `old_rel` (the whole path, or followed by "/")
// replaced by `new_rel`; any other path unchanged. Plain byte comparison.
std::string rebase_path_prefix(std::string_view old_rel, std::string_view new_rel, std::string_view path);

// The rewriter's map for the moved files: full paths, paths without ".md" and, where no other note
// shares it, the bare title follow the move.
RenameMap build_link_rename_map(const std::vector<MovedFile>& moved, const TitleCounts& title_counts);

// `rename_entry`. Answers the affected notes (their paths after the move), sorted by bytes.
Result<std::vector<std::string>> move_entry(const std::filesystem::path& vault_root,
                                            std::string_view old_rel_path, std::string_view new_rel_path,
                                            bool update_links, bool preview_only,
                                            const std::optional<std::vector<std::string>>& approved_files);

// ---- Test hooks ----

// The steps of the apply phase at which a test can make a rename fail.
enum class MoveStep : uint8_t {
    RewriteWrite,  // writing one rewritten note
    PathRename,    // carrying out one planned rename (a history folder or the entry itself)
    UndoRewrite,   // writing one note's old text back
    UndoRename,    // renaming one step back
};
// Called before each such step with its kind and its index among the steps of that kind in this
// run (from 0); an error it answers stands in for the system's error of that step.
using MoveFaultHook = std::function<Status(MoveStep step, size_t index)>;
// Tests only: installs the hook (none by default; an empty function removes it).
void set_move_fault_hook_for_tests(MoveFaultHook hook);

}  // namespace lumaret::vault
