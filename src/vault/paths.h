#pragma once

// Vault-relative paths: the path guard, the relative form, the linked-path refusal and the file
// filters that every vault feature shares. None of them holds state.
//
// The guard reads a relative path by Windows rules so that a vault behaves the same on every
// desktop: "/" and "\" both separate, and drive letters, roots, shares and device forms are
// refused exactly as they would be there. It also refuses NUL and other control characters, which no
// note name needs and which would confuse every tool that prints a path.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/fs.h"
#include "vault/path_text.h"

namespace lumaret::vault {

inline constexpr std::string_view ABSOLUTE_PATH_REFUSED = "Absolute paths are not allowed inside vault";
inline constexpr std::string_view INVALID_PATH_TRAVERSAL = "Invalid path traversal";
inline constexpr std::string_view PATH_ESCAPES_VAULT_ROOT = "Path escapes vault root";
inline constexpr std::string_view REFUSING_LINKED_PATH = "Refusing linked path: ";

// The vault's own dot-folder and the folders inside it.
inline constexpr std::string_view APP_DIR_NAME = ".lumaret";

// Turns a vault-relative path into the path under `vault_root`, or refuses it with one of the
// messages above. Looks at text only: it neither touches the disk nor follows links. The empty path
// (or one of "." segments and slashes only) is the vault root itself.
Result<std::filesystem::path> resolve_vault_path(const std::filesystem::path& vault_root,
                                                 std::string_view rel_path);

// The "/"-joined relative form of `path` below `vault_root` (the whole path's plain names when the
// root is not its prefix); the empty text for the root. Invalid UTF-8 shows as U+FFFD. Never fails.
std::string vault_relative_path(const std::filesystem::path& vault_root, const std::filesystem::path& path);

// Refuses a path that is itself a symbolic link ("Refusing linked path: {path}"). A missing path is
// no link; an unreadable one fails with "{path}: {system error}". Parent folders are not tested.
Status refuse_linked_path(const std::filesystem::path& path);

// Refuses a path below the vault root when any of its levels is a link: `vault_root` joined with
// `names` one at a time, each level tested with `refuse_linked_path`. The application's own folders
// (`.lumaret` and everything in it) are tested this way, so that nothing the application keeps or
// prunes there is ever written, read or removed through a link. The root itself is not tested.
Status refuse_linked_levels(const std::filesystem::path& vault_root,
                            std::initializer_list<std::string_view> names);

// Opens the folder `vault_root` joined with `names` by handles, one level at a time from the open
// root and never following a link below it, so that what is then listed or removed through the
// handle is that folder whatever the path's levels are replaced with meanwhile. A level that is a
// link fails with "Refusing linked path: {level}"; any other failure with the system's text alone.
Result<platform::UniqueFd> open_folder_no_links(const std::filesystem::path& vault_root,
                                                std::initializer_list<std::string_view> names);

// Whether the final name's extension is "md" in any ASCII case (".md" itself has none).
bool has_md_extension(const std::filesystem::path& path);

// Which name rules the vault-file filter applies. `Portable` refuses names that Windows cannot hold
// (":" and a trailing space or "."), as the synchronisation needs so that a vault stays portable;
// `Local` accepts them for the features that only ever see this machine's files (tree, index, trash,
// history, drafts, backups, inventory). Both refuse "\" and dot-names.
enum class NameRules : uint8_t { Portable, Local };

// Whether a vault-relative path names a file of the vault's content: notes, canvases and common
// images always; documents, audio, video and further images only with `include_attachments`.
bool is_known_vault_file(const std::filesystem::path& rel_path, bool include_attachments,
                         NameRules rules = NameRules::Portable);

// Whether a vault-relative path names an attachment that is opened outside the application: a known
// vault file only with attachments included, with no component that is a Windows device name or holds
// ?"*<>|, a control or a bidirectional formatting character.
bool is_openable_attachment(const std::filesystem::path& rel_path, NameRules rules = NameRules::Portable);

// The hidden-name filter of recursive walks: the next entry whose name does not begin with "."
// (the root always passes), never entering a dot-named folder; a walk error is handed on as it comes;
// `std::nullopt` at the end.
std::optional<Result<platform::WalkEntry>> next_visible_entry(platform::DirWalk& walk);

// Reads an open file to its end but refuses more than `limit` bytes (`std::nullopt`: too large).
// The file is closed in every case.
using platform::read_file_limited;

}  // namespace lumaret::vault
