/*
 * Reads, writes and creates notes, creates folders, and serves note snapshots and the vault tree.
 * Each handler reads the vault path first, then the path inside the vault and any further
 * arguments, and passes them to one vault operation whose result becomes the reply. Only the tree
 * listing is sent to the blocking pool; the note, folder and snapshot operations run directly in
 * the handler.
 */
#include <filesystem>

#include "commands/commands.h"
#include "common/json.h"
#include "settings/replies.h"
#include "vault/history.h"
#include "vault/notes.h"
#include "vault/tree.h"

namespace lumaret::commands {

namespace {

// Vault paths from the page are used exactly as sent.
std::filesystem::path vault_root(const std::string& vault_path) {
    return std::filesystem::path(vault_path);
}

}  // namespace

Result<std::string> cmd_read_note(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    NoteContent note = TRY(vault::read_note_file(vault_root(vault_path), rel_path));
    return json::write(note);
}

Result<std::string> cmd_write_note(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    auto content = TRY(args.text("content"));
    uint64_t modified_ms = TRY(vault::write_note_locked(vault_root(vault_path), rel_path, content));
    // Decimal digits alone are already a valid JSON number, so no encoder is needed: 1500 is
    // answered as 1500, without quotes.
    return std::to_string(modified_ms);
}

Result<std::string> cmd_create_note(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    // Left optional on purpose of the call: a missing content reaches create_note_file as absent
    // rather than as empty text.
    auto content = TRY(args.opt_text("content"));
    NoteContent note = TRY(vault::create_note_file(vault_root(vault_path), rel_path, content));
    return json::write(note);
}

Result<std::string> cmd_create_folder(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    TRY(vault::create_folder_dir(vault_root(vault_path), rel_path));
    // The operation has no value to report, so success is the JSON literal null and a failure has
    // already left through TRY.
    return std::string("null");
}

Result<std::string> cmd_list_note_snapshots(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    std::vector<SnapshotInfo> snapshots = TRY(vault::list_note_snapshots(vault_root(vault_path), rel_path));
    return json::write(snapshots);
}

Result<std::string> cmd_read_note_snapshot(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    // Snapshot ids are read with path_id instead of text, so an id that reader rejects never gets
    // to the history code.
    auto snapshot_id = TRY(args.path_id("snapshotId"));
    std::string text = TRY(vault::read_note_snapshot(vault_root(vault_path), rel_path, snapshot_id));
    // The snapshot is raw text, so it is wrapped as a JSON string; a line break inside it arrives
    // escaped.
    return json::write(json::Value(std::move(text)));
}

Result<std::string> cmd_restore_note_snapshot(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto rel_path = TRY(args.text("relPath"));
    auto snapshot_id = TRY(args.path_id("snapshotId"));
    // Unlike reading a snapshot, this answers with a whole NoteContent, the same shape as
    // cmd_read_note, so the page can take it as the note's new state.
    NoteContent note = TRY(vault::restore_note_snapshot(vault_root(vault_path), rel_path, snapshot_id));
    return json::write(note);
}

Result<std::string> cmd_list_vault_tree(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    return args.blocking([&]() -> Result<std::string> {
        std::filesystem::path root = vault_root(vault_path);
        // Both arguments are the same path, built once above, so the listing starts at the vault's
        // own root.
        std::vector<TreeNode> tree = TRY(vault::list_tree_entries(root, root));
        return json::write(tree);
    });
}

}  // namespace lumaret::commands
