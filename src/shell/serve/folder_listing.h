#pragma once

// The folders of one place on this computer, for the folder dialog that lumaret-serve's page shows
// in place of a native one: one level at a time, dot folders hidden, as a file chooser lists them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumaret::shell {

// A folder with more sub-folders than this lists the first ones (in name order) and says so.
inline constexpr size_t MAX_LISTED_FOLDERS = 5000;

struct FolderListing {
    std::string path;                   // absolute, without "." or ".." parts or a trailing "/"
    std::optional<std::string> parent;  // nothing for "/"
    std::vector<std::string> folders;   // names, sorted, without those that start with "."
    bool truncated = false;
};

// Lists the folder `path`, which must be absolute. Links to folders count as folders, since the
// user may keep a vault behind one; names that are not UTF-8 are left out, as no one could type them.
Result<FolderListing> list_folders(std::string_view path);

// {"path", "parent", "home", "folders", "truncated"}
std::string folder_listing_json(const FolderListing& listing, std::string_view home);

}  // namespace lumaret::shell
