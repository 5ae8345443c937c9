/*
 * Deletes, renames and restores vault entries and manages the trash. Each handler reads its
 * arguments, turns the vault path into a filesystem path and makes one call into the vault code,
 * directly in the handler and without the blocking pool. Operations without a value answer null, a
 * restore answers the string it was given back, and a rename answers a list of paths.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/json.h"
#include "settings/replies.h"
#include "vault/entries.h"
#include "vault/trash.h"

namespace lumaret::commands {

namespace {

// Vault paths from the page are used exactly as sent.
std::filesystem::path vault_root(const std::string& vault_path) {
    return std::filesystem::path(vault_path);
}

}  // namespace

Result<std::string> cmd_delete_entry(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    TRY(vault::delete_entry(vault_root(vault_path), rel_path));
    return std::string("null");
}

Result<std::string> cmd_rename_entry(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto old_rel_path = TRY(args.text("oldRelPath"));
    auto new_rel_path = TRY(args.text("newRelPath"));
    auto update_links = TRY(args.boolean("updateLinks"));
    // A missing previewOnly counts as false further down, so a caller that wants only a preview
    // must say so.
    auto preview_only = TRY(args.opt_boolean("previewOnly"));
    // Passed on as read, with no default filled in here, so move_entry is the one to interpret a
    // missing list.
    auto approved_files = TRY(args.opt_text_list("approvedFiles"));
    std::vector<std::string> affected =
        TRY(vault::move_entry(vault_root(vault_path), old_rel_path, new_rel_path, update_links,
                              preview_only.value_or(false), approved_files));
    json::Array items;
    items.reserve(affected.size());
    // Each path is moved out of affected, which must not be read after this loop. Two paths give
    // an array of two strings, and none gives [] rather than null.
    for (std::string& path : affected) items.emplace_back(std::move(path));
    return json::write(json::Value(std::move(items)));
}

Result<std::string> cmd_empty_trash(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    TRY(vault::empty_trash(vault_root(vault_path)));
    return std::string("null");
}

Result<std::string> cmd_purge_trash_entry(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto trash_id = TRY(args.path_id("trashId"));
    TRY(vault::purge_trash_entry(vault_root(vault_path), trash_id));
    return std::string("null");
}

Result<std::string> cmd_restore_trash_entry(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto trash_id = TRY(args.path_id("trashId"));
    // The trash id alone names what to restore; the page sends no target path and learns the
    // outcome from the returned string.
    std::string restored = TRY(vault::restore_trash_entry(vault_root(vault_path), trash_id));
    return json::write(json::Value(std::move(restored)));
}

Result<std::string> cmd_list_trash_entries(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    std::vector<TrashEntry> entries = TRY(vault::list_trash_entries(vault_root(vault_path)));
    return json::write(entries);
}

}  // namespace lumaret::commands
