#pragma once

// Helpers shared by the trash and rename tests, beside the temporary vault of the vault tests: a
// byte-for-byte picture of a folder tree, and a command's answer as a list of strings.

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "vault/vault_fixture.h"

namespace lumaret::trash_testing {

using vault_testing::CommandAnswer;
using vault_testing::read_file;

// Every entry below a folder: relative path -> file bytes, "<dir>" or "<link>".
using TreePicture = std::map<std::string, std::string>;

inline void picture_into(const std::filesystem::path& folder, const std::string& prefix, TreePicture& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path path = folder / name;
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "<link>";
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = "<dir>";
            picture_into(path, rel, out);
        } else {
            out[rel] = read_file(path);
        }
    }
    ::closedir(dir);
}

inline TreePicture picture(const std::filesystem::path& folder) {
    TreePicture out;
    picture_into(folder, "", out);
    return out;
}

// The result of a command that answers a list of strings.
inline std::vector<std::string> strings_of(const CommandAnswer& reply) {
    std::vector<std::string> out;
    json::Value v = reply.value();
    if (!v.is_array()) return out;
    for (const auto& item : v.as_array()) out.push_back(item.as_string());
    return out;
}

}  // namespace lumaret::trash_testing
