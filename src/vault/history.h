#pragma once

// The per-note version history. Before a note is overwritten its previous text is kept as
// `.lumaret/history/<encoded path>/<unix ms>.bak`. Ordinary saves keep a version at most every five
// minutes and never for an unchanged text; forced versions (a restore, link rewriting) are kept
// every time and read back to verify them. After each new version at most 25 remain.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/replies.h"

namespace lumaret::vault {

inline constexpr std::string_view HISTORY_DIR_NAME = "history";
inline constexpr std::string_view HISTORY_ARCHIVE_DIR_NAME = "history-archive";
inline constexpr std::string_view HISTORY_EXTENSION = ".bak";
// Ordinary saves keep a new version only when the newest is at least this old.
inline constexpr uint64_t HISTORY_MIN_INTERVAL_MS = 300'000;
// Versions kept per note, the new one included.
inline constexpr size_t HISTORY_MAX_VERSIONS = 25;
// An encoded folder name this long or longer is replaced by "sha256-" and the path's digest.
inline constexpr size_t HISTORY_MAX_ENCODED_NAME = 256;

inline constexpr std::string_view CANNOT_BACK_UP = "Cannot back up ";
inline constexpr std::string_view CANNOT_CREATE_HISTORY = "Cannot create history for ";
inline constexpr std::string_view CANNOT_READ_HISTORY = "Cannot read history for ";
inline constexpr std::string_view INVALID_HISTORY_TIMESTAMP = "Invalid history timestamp";
inline constexpr std::string_view BACKUP_VERIFICATION_FAILED = "Backup verification failed for ";
inline constexpr std::string_view INVALID_SNAPSHOT_ID = "Invalid snapshot id";
inline constexpr std::string_view FAILED_TO_READ_SNAPSHOT = "Failed to read snapshot: ";

// The history folder of a note, named from the relative path exactly as given (no normalisation).
std::filesystem::path note_history_dir(const std::filesystem::path& vault_root, std::string_view rel_path);

// Keeps the note's current bytes as a new version. With `new_text` it is an ordinary save (skipped
// for an unchanged text or within five minutes of the newest version); without it a forced version,
// read back and verified. Runs inside the caller's file-operations lock.
Status save_history_snapshot(const std::filesystem::path& vault_root, std::string_view rel_path,
                             const std::filesystem::path& note_path,
                             std::optional<std::string_view> new_text);

// The version files of a note, newest first (none without a history folder). Rename and move
// restores a note by renaming its version back, and its recovery finds versions by their text.
Result<std::vector<std::filesystem::path>> history_version_files(const std::filesystem::path& vault_root,
                                                                 std::string_view rel_path);

// Moves an existing file of the vault into the note's history as its newest version (a rename, no
// copy; never over an existing version). Keeps a text that another program saved while rename and
// move swapped the note, so that it is not lost.
Status adopt_history_version(const std::filesystem::path& vault_root, std::string_view rel_path,
                             const std::filesystem::path& file);

// A fresh batch folder path in the history archive (not created): the Unix milliseconds now, "-"
// and 16 hexadecimal digits of a random number. Rename and move put history folders that a move
// would overwrite there.
Result<std::filesystem::path> new_history_archive_batch_dir(const std::filesystem::path& vault_root);

// `list_note_snapshots`: the note's versions, newest first (an empty list without history).
Result<std::vector<SnapshotInfo>> list_note_snapshots(const std::filesystem::path& vault_root,
                                                      std::string_view rel_path);
// `read_note_snapshot`: the text of one version; `snapshot_id` must be a plain file name.
Result<std::string> read_note_snapshot(const std::filesystem::path& vault_root, std::string_view rel_path,
                                       std::string_view snapshot_id);
// `restore_note_snapshot`: under the file-operations lock keeps the current text as a forced
// version and writes the chosen version back.
Result<NoteContent> restore_note_snapshot(const std::filesystem::path& vault_root, std::string_view rel_path,
                                          std::string_view snapshot_id);

}  // namespace lumaret::vault
