#pragma once

// The folders of one place on this computer, for the file dialogs that lumaret-serve's page shows
// in place of native ones: one level at a time, dot folders hidden, as a file chooser lists them.
// The place's files are named too, so that a save dialog can ask before it replaces one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumaret::shell {

// A folder with more sub-folders (or files) than this lists the first ones (in name order) and
// says so.
inline constexpr size_t MAX_LISTED_FOLDERS = 5000;

struct FolderListing {
    std::string path;                   // absolute, without "." or ".." parts or a trailing "/"
    std::optional<std::string> parent;  // nothing for "/"
    std::vector<std::string> folders;   // names, sorted, without those that start with "."
    std::vector<std::string> files;     // the same for the files that are not folders
    bool truncated = false;
};

// Lists the folder `path`, which must be absolute. Links to folders count as folders, since the
// user may keep a vault behind one; names that are not UTF-8 are left out, as no one could type them.
Result<FolderListing> list_folders(std::string_view path);

// {"path", "parent", "home", "folders", "files", "truncated"}
std::string folder_listing_json(const FolderListing& listing, std::string_view home);

}  // namespace lumaret::shell
