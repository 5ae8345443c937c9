#include "shell/serve/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/json.h"
#include "common/text.h"
#include "vault/paths.h"

namespace lumaret::shell {
namespace {

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Case-blind for ASCII letters first, so that "notes" sits beside "Notes"; bytes decide ties.
bool name_before(const std::string& a, const std::string& b) {
    const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [&](char x, char y) { return folded(x) < folded(y); });
    if (less) return true;
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](char x, char y) { return folded(x) < folded(y); });
    return !greater && a < b;
}

bool is_folder_entry(int dir_fd, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dir_fd, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<FolderListing> list_folders(std::string_view path) {
    if (has_control_character(path)) return fail(std::string(vault::PATH_HAS_CONTROL_CHARACTER));
    if (!text::is_valid_utf8(path)) return fail("Path is not valid UTF-8");
    if (path.empty() || path.front() != '/') return fail("Path must be absolute: " + std::string(path));

    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    std::string shown = normal.string();
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();

    const int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return fail("Cannot open the folder " + shown + ": " + std::strerror(code));
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        return fail("Cannot open the folder " + shown + ": " + std::strerror(code));
    }
    FolderListing listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        if (!text::is_valid_utf8(name) || has_control_character(name)) continue;
        if (is_folder_entry(::dirfd(dir), *entry)) listing.folders.emplace_back(name);
    }
    ::closedir(dir);

    std::sort(listing.folders.begin(), listing.folders.end(), name_before);
    if (listing.folders.size() > MAX_LISTED_FOLDERS) {
        listing.folders.resize(MAX_LISTED_FOLDERS);
        listing.truncated = true;
    }
    if (shown != "/") listing.parent = std::filesystem::path(shown).parent_path().string();
    listing.path = std::move(shown);
    return listing;
}

std::string folder_listing_json(const FolderListing& listing, std::string_view home) {
    json::Array folders;
    folders.reserve(listing.folders.size());
    for (const auto& name : listing.folders) folders.emplace_back(name);
    json::Value out = json::Value::object();
    out.set("path", json::Value(listing.path));
    out.set("parent", listing.parent ? json::Value(*listing.parent) : json::Value());
    out.set("home", json::Value(home));
    out.set("folders", json::Value(std::move(folders)));
    out.set("truncated", json::Value(listing.truncated));
    return json::write(out);
}

}  // namespace lumaret::shell
