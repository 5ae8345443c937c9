#pragma once

// Attachments: the ordinary files of a vault that notes refer to.
//   * `save_attachment` stores a file the front-end sends as Base64 in the attachments folder and
//     answers the vault-relative path it was stored under.
//   * `read_asset_data_url` finds a file a note refers to and answers it as a data: URL.
//   * `open_attachment` hands a document or media file of the active vault to the desktop's default
//     program for its type.
// Attachments are written without the file-operations lock and keep no history.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vault/state.h"

namespace lumaret::attachments {

inline constexpr std::string_view DEFAULT_ATTACHMENTS_FOLDER = "attachments";
inline constexpr std::string_view UNNAMED_STEM = "file";

inline constexpr std::string_view INVALID_BASE64_ATTACHMENT = "Invalid base64 attachment: ";
inline constexpr std::string_view FAILED_TO_CREATE_ATTACHMENTS_DIR = "Failed to create attachments dir: ";
inline constexpr std::string_view FAILED_TO_WRITE_ATTACHMENT = "Failed to write attachment: ";
inline constexpr std::string_view ASSET_NOT_FOUND = "Asset not found: ";
inline constexpr std::string_view FAILED_TO_READ_ASSET = "Failed to read asset: ";
// A picture larger than this is not turned into a data: URL, which the page would hold in memory
// several times over.
inline constexpr uint64_t MAX_ASSET_BYTES = uint64_t{64} << 20;
inline constexpr std::string_view ASSET_TOO_LARGE = "the file is larger than 64 MiB";

// The only answers of `open_attachment`, translated by the front-end.
inline constexpr std::string_view ATTACHMENT_BLOCKED = "attachment_blocked";
inline constexpr std::string_view ATTACHMENT_MISSING = "attachment_missing";
inline constexpr std::string_view ATTACHMENT_NO_VIEWER = "attachment_no_viewer";
inline constexpr std::string_view ATTACHMENT_OPEN_FAILED = "attachment_open_failed";

// Replaces each of " * / : < > ? \ | by "_"; everything else stays.
std::string sanitize_file_name(std::string_view name);

// Stores `data_base64` (standard Base64, padded, white space only at the ends) as a new file in
// `attachments_folder` (default "attachments") of the vault and answers its vault-relative path.
// An existing file is never replaced: a taken name gets a time-stamped second name. A failed write
// leaves no partial file behind.
Result<std::string> save_attachment(const std::filesystem::path& vault_root,
                                    std::string_view attachments_folder, std::string_view file_name,
                                    std::string_view data_base64);

// The MIME type shown for a found asset, by its extension.
std::string_view asset_mime_type(const std::filesystem::path& file);

// Finds `ref_path` (as given, under "attachments/", or by its final name anywhere outside hidden
// folders) and answers "data:{mime};base64,{content}".
Result<std::string> read_asset_data_url(const std::filesystem::path& vault_root, std::string_view ref_path);

// The checks of `open_attachment`: the canonical path of an openable file of the active vault, or
// one of the four codes. `active` is the active vault as read under its mutex.
Result<std::filesystem::path> resolve_attachment_path(const std::optional<vault::ActiveVault>& active,
                                                      std::string_view vault_path, std::string_view rel_path);

// Refuses files that would run code when opened: any execute permission, desktop entries, and
// scripts and programs by their content type (guessed from the name and from the first bytes).
Status refuse_executable_content(const std::filesystem::path& file);

// Hands a checked file to the desktop's default program for its type.
Status launch_attachment(const std::filesystem::path& file);

// The whole `open_attachment`: resolves against the active vault, then refuses executable content
// and launches; no lock is held while the desktop starts the program.
Status open_attachment(vault::AppState& state, std::string_view vault_path, std::string_view rel_path);

}  // namespace lumaret::attachments
