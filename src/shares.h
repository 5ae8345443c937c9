#pragma once

// Pending shares and quick capture.
//
// Another program hands texts to the application as files in the application-data directory, named
// "pending_share.txt" or "pending_share_" + [A-Za-z0-9_-]* + ".txt" (at most 119 bytes, case
// counts). The application never writes them: the front-end takes them one at a time, in byte
// order of their names, captures each into a note and acknowledges it, which removes the file.
//
// Quick capture appends "- HH:MM text" as a line to a note. A capture made for a share first leaves
// a receipt "{share}.receipt" beside the share: three SHA-256 digests (the note's resolved path, its
// text before and after the capture). The receipt keeps a retried capture of the same share from
// appending its line twice; it goes away with the share's acknowledgement.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/replies.h"

namespace lumaret::shares {

inline constexpr std::string_view PENDING_SHARE_NAME = "pending_share.txt";
inline constexpr std::string_view PENDING_SHARE_PREFIX = "pending_share_";
inline constexpr std::string_view PENDING_SHARE_SUFFIX = ".txt";
inline constexpr std::string_view RECEIPT_SUFFIX = ".receipt";
inline constexpr size_t MAX_SHARE_NAME_BYTES = 119;
// A shared text larger than this is not read (it is skipped like any other unreadable share).
inline constexpr uint64_t MAX_SHARE_TEXT_BYTES = uint64_t{16} << 20;

inline constexpr std::string_view INVALID_SHARE = "Invalid share";
inline constexpr std::string_view SHARE_NO_LONGER_PENDING = "Share no longer pending";
// "Check the previous entry before saving again."
inline constexpr std::string_view CHECK_PREVIOUS_CAPTURE =
    "Проверьте предыдущую запись перед повторным сохранением.";
inline constexpr std::string_view SHARE_TOO_LARGE = "the shared text is larger than 16 MiB";

// Whether a file name (or an id from the front-end) names a pending share.
bool is_share_name(std::string_view name);

// The first pending share in `dir` whose text is not blank, or none. A share that cannot be read as
// UTF-8 text is passed over (and named on the standard error stream), so that one broken file never
// holds up the shares behind it. Fails only when the folder cannot be listed.
Result<std::optional<PendingShare>> list_pending_shares(const std::filesystem::path& dir);

// Removes the share `id` and its receipt from `dir` and answers the next pending share.
Result<std::optional<PendingShare>> acknowledge_share(const std::filesystem::path& dir, std::string_view id);

// The receipt protocol of a capture for share `share_id`: true when the note is to be written, false
// when the note already holds this share's capture. Writes the receipt before the note is written.
Result<bool> check_share_receipt(const std::filesystem::path& dir, std::string_view share_id,
                                 const std::filesystem::path& note, std::string_view before,
                                 std::string_view after);

// The note's text with one captured line appended: a line break first unless the text already ends
// with one (an empty text gets it too), then "- ", the time of day, a space, the trimmed text and a
// line break.
std::string append_captured_line(std::string_view current, std::string_view time_of_day,
                                 std::string_view text);

// A share that a capture belongs to: its id and the folder that holds it.
struct ShareRef {
    std::filesystem::path dir;
    std::string id;
};

// Appends a captured line to the note `target_rel_path` (".md" added unless it ends so in any case)
// of the vault, under the file-operations lock, and answers the note as it now is. With a share, the
// receipt decides whether the line is written.
Result<NoteContent> append_quick_capture(const std::filesystem::path& vault_root,
                                         std::string_view target_rel_path, std::string_view text,
                                         const std::optional<ShareRef>& share, std::string_view time_of_day);

}  // namespace lumaret::shares
