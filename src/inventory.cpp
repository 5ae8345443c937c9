/*
 * Resolves a vault path to its real folder, walks that folder and returns the files found, each
 * named relative to the same resolved root the walk started from.
 */
#include "inventory.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/os_error.h"
#include "platform/fs.h"
#include "vault/paths.h"

namespace lumaret::inventory {

Result<std::vector<std::string>> list_vault_files(const std::filesystem::path& vault) {
    // A vault path that is itself a link inventories its target, relative to the target.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(vault.c_str(), nullptr), &::free);
    if (!resolved) return fail(last_os_error_text());
    const std::filesystem::path root(resolved.get());
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(std::string(VAULT_FOLDER_NOT_AVAILABLE));
    }
    std::vector<std::string> files;
    platform::DirWalk walk(root);
    while (auto next = vault::next_visible_entry(walk)) {
        // A failed entry discards the paths gathered so far, so a partial list is never returned
        // as a complete one.
        if (!next->ok()) return std::move(*next).error();
        const platform::WalkEntry& entry = next->value();
        if (entry.depth == 0 || entry.kind != platform::EntryKind::File) continue;
        files.push_back(vault::vault_relative_path(root, entry.path));
    }
    // Strings compare as unsigned bytes, so "B.md" sorts before "a.md".
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace lumaret::inventory
