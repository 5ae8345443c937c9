#pragma once

// Rewrites the targets of wiki links after a note or folder was renamed or moved. Only the target
// text of a matching link changes; every other byte of the note stays exactly as it was, so a
// rename can never damage text it does not understand (code, fences, escapes).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumaret {

// Keys are old link targets, already lower-cased by the caller; values are the new targets.
using RenameMap = std::unordered_map<std::string, std::string>;

// The rewritten text, or nothing when no link target was replaced.
std::optional<std::string> rewrite_wiki_links(std::string_view text, const RenameMap& renames);

}  // namespace lumaret
