#pragma once

// The vault tree that the file explorer shows: every folder and every note, canvas, image and
// attachment, without dot-named entries, links and special files. Folders come first, then files,
// each group in the order of their lower-cased names.

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/replies.h"

namespace lumaret::vault {

inline constexpr std::string_view FAILED_TO_READ_DIR = "Failed to read dir: ";

// Lists `folder` (the vault folder itself at the top) recursively. `vault_root` only forms each
// entry's relative path and serves the attachment test. A folder at any depth that cannot be listed
// fails the whole listing.
Result<std::vector<TreeNode>> list_tree_entries(const std::filesystem::path& vault_root,
                                                const std::filesystem::path& folder);

}  // namespace lumaret::vault
