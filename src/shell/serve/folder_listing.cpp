/*
 * Reads one folder level from the disk and turns it into sorted name lists for a file dialog.
 * list_folders checks and normalizes the path, opens it, sorts each entry into folders or files,
 * then orders and cuts both lists; folder_listing_json writes the result as JSON. A bad path or a
 * folder that cannot be opened becomes a failure text, while a single entry that cannot be shown
 * is just left out.
 */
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

// The cast matters where char is signed: the bytes of "é" (0xC3 0xA9) would be negative there and
// count as below 0x20.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Case-blind for ASCII letters first, so that "notes" sits beside "Notes"; bytes decide ties.
bool name_before(const std::string& a, const std::string& b) {
    // "Notes" and "notes" are equal once folded, so the bytes decide and "Notes" comes first (0x4E
    // before 0x6E). Two different names never compare as equal, which makes the order the same on
    // every listing although std::sort is not stable.
    const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [&](char x, char y) { return folded(x) < folded(y); });
    if (less) return true;
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](char x, char y) { return folded(x) < folded(y); });
    return !greater && a < b;
}

enum class EntryKind { Folder, File, Other };

// Links count as what they point to; a dangling one is neither.
EntryKind entry_kind(int dir_fd, const dirent& entry) {
    // The type stored in the directory entry saves a stat call for plain folders and files. Only
    // links, and entries whose file system reports no type, need the look-up below.
    if (entry.d_type == DT_DIR) return EntryKind::Folder;
    if (entry.d_type == DT_REG) return EntryKind::File;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return EntryKind::Other;
    struct stat st {};
    // Flag 0 follows links, and the name is resolved against the open folder, so the process's
    // working directory plays no part.
    if (::fstatat(dir_fd, entry.d_name, &st, 0) != 0) return EntryKind::Other;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

// Sorts the names and keeps the first ones; true when some were left out.
bool sort_and_cap(std::vector<std::string>& names) {
    // Sorting comes before the cut, since readdir returns names in no useful order. With 5000
    // names nothing is cut and the result is false; with 5001 the last in order is dropped and it
    // is true.
    std::sort(names.begin(), names.end(), name_before);
    if (names.size() <= MAX_LISTED_FOLDERS) return false;
    names.resize(MAX_LISTED_FOLDERS);
    return true;
}

}  // namespace

Result<FolderListing> list_folders(std::string_view path) {
    // This also refuses a NUL byte, at which the c_str() passed to open would end the path early.
    if (has_control_character(path)) return fail(std::string(vault::PATH_HAS_CONTROL_CHARACTER));
    if (!text::is_valid_utf8(path)) return fail("Path is not valid UTF-8");
    if (path.empty() || path.front() != '/') return fail("Path must be absolute: " + std::string(path));

    // Works on the text alone, without asking the disk: "/home/a/../b/" becomes "/home/b/", and
    // the loop then drops the trailing slash. The root keeps its single "/".
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    std::string shown = normal.string();
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();

    // O_DIRECTORY makes a regular file fail here instead of at the first read, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    const int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once, because building the message may change it.
        const int code = errno;
        return fail("Cannot open the folder " + shown + ": " + std::strerror(code));
    }
    // On success the stream owns the descriptor and closedir releases both; on failure the
    // descriptor is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        return fail("Cannot open the folder " + shown + ": " + std::strerror(code));
    }
    FolderListing listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Besides hidden names this drops the entries "." and "..".
        if (name.empty() || name.front() == '.') continue;
        if (!text::is_valid_utf8(name) || has_control_character(name)) continue;
        switch (entry_kind(::dirfd(dir), *entry)) {
            case EntryKind::Folder:
                listing.folders.emplace_back(name);
                break;
            case EntryKind::File:
                listing.files.emplace_back(name);
                break;
            case EntryKind::Other:
                break;
        }
    }
    ::closedir(dir);

    // Both calls are made before the results are combined; joined directly with ||, a cut in the
    // folders would leave the files unsorted and uncapped.
    const bool folders_cut = sort_and_cap(listing.folders);
    const bool files_cut = sort_and_cap(listing.files);
    listing.truncated = folders_cut || files_cut;
    // "/home/b" gives "/home" and "/home" gives "/". This must precede the next line, which moves
    // `shown` away.
    if (shown != "/") listing.parent = std::filesystem::path(shown).parent_path().string();
    listing.path = std::move(shown);
    return listing;
}

std::string folder_listing_json(const FolderListing& listing, std::string_view home) {
    const auto names = [](const std::vector<std::string>& list) {
        json::Array out;
        out.reserve(list.size());
        for (const auto& name : list) out.emplace_back(name);
        return json::Value(std::move(out));
    };
    json::Value out = json::Value::object();
    out.set("path", json::Value(listing.path));
    // The root has no parent and gets a default json::Value, so the key is present in every
    // answer.
    out.set("parent", listing.parent ? json::Value(*listing.parent) : json::Value());
    out.set("home", json::Value(home));
    out.set("folders", names(listing.folders));
    out.set("files", names(listing.files));
    out.set("truncated", json::Value(listing.truncated));
    return json::write(out);
}

}  // namespace lumaret::shell
