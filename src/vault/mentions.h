#pragma once

// Unlinked mentions: the notes of a vault that name a given note by its title in plain text, on a
// line without any wiki link, so that the front-end can offer to turn the mention into a link.
//
// A scan can take long on a large vault, so it runs only while the process-wide mention-scan
// generation (lib/mention_scan.h) still equals its request number: a newer scan or a cancellation
// moves the counter on, and the scan notices that at its next folder entry or within a few lines.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "settings/replies.h"

namespace lumaret::vault {

// A scan reports at most this many mentions, and at most one per note.
inline constexpr size_t MAX_UNLINKED_MENTIONS = 50;
// While reading a note the scan looks at the generation again every this many lines.
inline constexpr size_t MENTION_CHECK_LINES = 256;

// Walks the vault in its listing order and returns the first line of each note (other than the
// note at `target_path`) that mentions the trimmed title, compared in lower case as a plain
// substring. A title of fewer than two characters gives an empty list without walking. A scan that
// notices that `request_id` is no longer current stops at once with an empty list; the command
// turns that into its cancellation error.
std::vector<UnlinkedMention> scan_unlinked_mentions(const std::filesystem::path& vault_root,
                                                    std::string_view target_path,
                                                    std::string_view target_title, uint64_t request_id);

}  // namespace lumaret::vault
