#pragma once

// Reading, writing and creating notes and canvases, and creating folders. Paths pass the path guard;
// files are replaced with the atomic write; a note's previous text goes to its history before it is
// overwritten; the synchronisation hears of every write and creation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/replies.h"

namespace lumaret::vault {

inline constexpr std::string_view FAILED_TO_READ_NOTE = "Failed to read note: ";
inline constexpr std::string_view FAILED_TO_CREATE_PARENT_DIR = "Failed to create parent dir: ";
inline constexpr std::string_view FAILED_TO_CREATE_FOLDER = "Failed to create folder: ";
inline constexpr std::string_view FILE_ALREADY_EXISTS = "File already exists";
// The reason given when a file's bytes are not UTF-8 text.
inline constexpr std::string_view INVALID_UTF8_STREAM = "stream did not contain valid UTF-8";
// What a new canvas holds when it is created without content (33 bytes).
inline constexpr std::string_view EMPTY_CANVAS = "{\n  \"nodes\": [],\n  \"edges\": []\n}\n";

// A file's last-write time in Unix milliseconds (links followed); 0 when it cannot be read or lies
// before 1970.
uint64_t file_modified_ms(const std::filesystem::path& path);

// Reads a whole regular file as UTF-8 text; the error is the system's text or INVALID_UTF8_STREAM.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// `read_note`: the note's text and modification time; `path` is the normalised relative form.
Result<NoteContent> read_note_file(const std::filesystem::path& vault_root, std::string_view rel_path);

// The shared write path: creates missing parent folders, keeps the previous text in the history
// (an ordinary save; its failure never stops the write), writes atomically and tells the
// synchronisation. Answers the new modification time. The caller holds the file-operations lock.
Result<uint64_t> write_note_file(const std::filesystem::path& vault_root, std::string_view rel_path,
                                 std::string_view text);

// `write_note`: `write_note_file` under the file-operations lock.
Result<uint64_t> write_note_locked(const std::filesystem::path& vault_root, std::string_view rel_path,
                                   std::string_view text);

// `create_note`: under the file-operations lock, creates a note (".md" appended unless the path
// ends in ".md" or ".canvas" in any case) or a canvas; never replaces anything that exists.
Result<NoteContent> create_note_file(const std::filesystem::path& vault_root, std::string_view rel_path,
                                     const std::optional<std::string>& content);
// The body of `create_note_file` for a caller that already holds the file-operations lock (the
// recovery copy of a draft).
Result<NoteContent> create_note_file_locked(const std::filesystem::path& vault_root,
                                            std::string_view rel_path,
                                            const std::optional<std::string>& content);

// `create_folder`: creates the folder and its missing parents; an existing folder is no error.
// Takes no lock.
Status create_folder_dir(const std::filesystem::path& vault_root, std::string_view rel_path);

}  // namespace lumaret::vault
