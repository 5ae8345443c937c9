#pragma once

// Everything a folder holds, recorded so that a test can tell whether a call changed anything: for
// every entry below the folder (dot-names included, links not followed) its type, mode bits, last
// write time, and the bytes of a file or the target of a link.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/files.h"

namespace lumaret::test_support {

struct EntryRecord {
    mode_t mode = 0;  // type and permission bits
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    std::string content;  // a file's bytes or a link's target
    bool operator==(const EntryRecord&) const = default;
};

using TreeSnapshot = std::map<std::string, EntryRecord>;

inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
    TreeSnapshot out;
    std::error_code error;
    auto record = [&](const std::filesystem::path& path, const std::string& key) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        EntryRecord entry{st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, {}};
        if (S_ISREG(st.st_mode)) {
            entry.content = read_file(path);
        } else if (S_ISLNK(st.st_mode)) {
            entry.content = std::filesystem::read_symlink(path, error).native();
        }
        out[key] = std::move(entry);
    };
    record(root, ".");
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        record(it->path(), it->path().lexically_relative(root).native());
    }
    return out;
}

// The keys whose records differ between two snapshots, for a readable failure message.
inline std::string snapshot_difference(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string out;
    for (const auto& [key, entry] : before) {
        auto found = after.find(key);
        if (found == after.end()) {
            out += " removed:" + key;
        } else if (!(found->second == entry)) {
            out += " changed:" + key;
        }
    }
    for (const auto& [key, entry] : after) {
        if (!before.contains(key)) out += " added:" + key;
    }
    return out;
}

}  // namespace lumaret::test_support
