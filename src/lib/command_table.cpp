/*
 * Holds the fixed table of commands and finds an entry by its exact name. The lookup index and the
 * list of names are both computed from the table at compile time, so they cannot drift from it.
 * `find_command` uses the name's length to pick a short run of candidates in the index, then
 * compares each candidate's bytes in 8-byte words. Static assertions keep the conditions that this
 * relies on: name lengths within the two bounds and no duplicates. Nothing here changes at run
 * time, so lookups need no lock.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "commands/commands.h"

namespace lumaret {
namespace {

using enum RunMode;
using enum TaskFailure;
namespace c = commands;

// The lookup does not depend on the order of the rows, but `command_names` returns it. A new row
// needs the array size raised, and a synchronous one also the count asserted below. Were the size
// larger than the number of rows, the extra entries would have empty names and fail the length
// assertion.
constexpr std::array<CommandSpec, 56> TABLE{{
    // The shell itself
    {"get_app_version", Sync, Description, c::cmd_get_app_version},
    {"get_platform", Sync, Description, c::cmd_get_platform},
    {"begin_mention_scan", Sync, Description, c::cmd_begin_mention_scan},
    {"cancel_mention_scan", Sync, Description, c::cmd_cancel_mention_scan},
    // Settings
    {"get_app_settings", Sync, Description, c::cmd_get_app_settings},
    {"save_app_settings", Sync, Description, c::cmd_save_app_settings},
    // Vault store
    {"read_note", Sync, Description, c::cmd_read_note},
    {"write_note", Sync, Description, c::cmd_write_note},
    {"write_checked", Async, Description, c::cmd_write_checked},
    {"create_note", Sync, Description, c::cmd_create_note},
    {"create_folder", Sync, Description, c::cmd_create_folder},
    {"delete_entry", Sync, Description, c::cmd_delete_entry},
    {"rename_entry", Sync, Description, c::cmd_rename_entry},
    {"empty_trash", Sync, Description, c::cmd_empty_trash},
    {"purge_trash_entry", Sync, Description, c::cmd_purge_trash_entry},
    {"restore_trash_entry", Sync, Description, c::cmd_restore_trash_entry},
    {"list_trash_entries", Sync, Description, c::cmd_list_trash_entries},
    {"list_note_snapshots", Sync, Description, c::cmd_list_note_snapshots},
    {"read_note_snapshot", Sync, Description, c::cmd_read_note_snapshot},
    {"restore_note_snapshot", Sync, Description, c::cmd_restore_note_snapshot},
    {"put_draft", Async, Description, c::cmd_put_draft},
    {"list_drafts", Async, Description, c::cmd_list_drafts},
    {"finish_draft", Async, Description, c::cmd_finish_draft},
    {"save_attachment", Sync, Description, c::cmd_save_attachment},
    {"read_asset_data_url", Sync, Description, c::cmd_read_asset_data_url},
    {"open_attachment", Async, AttachmentOpenFailed, c::cmd_open_attachment},
    {"export_text_file", Sync, Description, c::cmd_export_text_file},
    {"append_quick_capture", Sync, Description, c::cmd_append_quick_capture},
    {"acknowledge_share", Sync, Description, c::cmd_acknowledge_share},
    {"consume_pending_share", Sync, Description, c::cmd_consume_pending_share},
    {"get_default_vault_path", Sync, Description, c::cmd_get_default_vault_path},
    {"open_vault", Async, Description, c::cmd_open_vault},
    {"create_vault", Async, Description, c::cmd_create_vault},
    {"list_vault_tree", Async, Description, c::cmd_list_vault_tree},
    {"android_vault_import", Sync, Description, c::cmd_android_vault_import},
    {"list_android_vaults", Async, Description, c::cmd_list_android_vaults},
    {"android_vault_export", Async, Description, c::cmd_android_vault_export},
    // Note index and search
    {"scan_vault_index", Async, Description, c::cmd_scan_vault_index},
    {"search_vault", Async, Description, c::cmd_search_vault},
    {"find_unlinked_mentions", Async, Description, c::cmd_find_unlinked_mentions},
    // Synchronisation
    {"sync_vault_now", Async, JoinError, c::cmd_sync_vault_now},
    {"test_sync_connection", Async, JoinError, c::cmd_test_sync_connection},
    {"get_sync_history", Async, JoinError, c::cmd_get_sync_history},
    {"sync_state_health", Async, Description, c::cmd_sync_state_health},
    {"list_sync_conflicts", Sync, Description, c::cmd_list_sync_conflicts},
    {"read_sync_conflict", Sync, Description, c::cmd_read_sync_conflict},
    {"resolve_sync_conflict", Sync, Description, c::cmd_resolve_sync_conflict},
    // Backups and inventory
    {"list_backups", Async, Description, c::cmd_list_backups},
    {"create_backup", Async, Description, c::cmd_create_backup},
    {"restore_backup", Async, Description, c::cmd_restore_backup},
    {"restore_backup_into", Async, Description, c::cmd_restore_backup_into},
    {"vault_inventory", Async, Description, c::cmd_vault_inventory},
    // AI assistant and updater
    {"preview_ai_context", Async, JoinError, c::cmd_preview_ai_context},
    {"ai_chat_with_vault", Async, JoinError, c::cmd_ai_chat_with_vault},
    {"check_for_updates", Async, JoinError, c::cmd_check_for_updates},
    {"download_and_install_update", Async, JoinError, c::cmd_download_and_install_update},
}};

// The longest name, "download_and_install_update", has 27 characters and the shortest, such as
// "read_note", have 9. A name outside these bounds stops the build until the bound is changed; the
// lower one must not drop below 8.
constexpr size_t MAX_NAME_LENGTH = 27;
// Every name is at least one machine word long, which the comparison below relies on.
constexpr size_t MIN_NAME_LENGTH = 9;

static_assert(std::all_of(TABLE.begin(), TABLE.end(), [](const CommandSpec& s) {
    return s.name.size() >= MIN_NAME_LENGTH && s.name.size() <= MAX_NAME_LENGTH;
}));
// Pins the number of synchronous commands, so changing a row's mode by accident fails the build.
static_assert(std::count_if(TABLE.begin(), TABLE.end(),
                            [](const CommandSpec& s) { return s.mode == Sync; }) == 30);

// The table's positions ordered by name length, and where each length's run begins, so that a
// lookup looks only at the few names of the right length.
struct LengthIndex {
    // Positions are stored as bytes, which is enough while the table has no more than 256 rows.
    std::array<uint8_t, TABLE.size()> order{};
    // Two more than the longest length: one because lengths count from 0, one for the end mark
    // that closes the last run.
    std::array<uint8_t, MAX_NAME_LENGTH + 2> start{};
};

constexpr LengthIndex make_length_index() {
    LengthIndex index;
    size_t next = 0;
    for (size_t len = 0; len <= MAX_NAME_LENGTH; ++len) {
        // A run for length `len` spans `start[len]` up to, but not including, `start[len + 1]`.
        // The two names of length 9 sit at table positions 6 and 20, so `start[9]` is 0,
        // `start[10]` is 2 and `order` begins 6, 20. A length that no name has gets an empty run.
        index.start[len] = static_cast<uint8_t>(next);
        for (size_t i = 0; i < TABLE.size(); ++i) {
            if (TABLE[i].name.size() == len) {
                index.order[next++] = static_cast<uint8_t>(i);
            }
        }
    }
    // Closes the run of the longest names, since the lookup reads `start[len + 1]` for them too.
    index.start[MAX_NAME_LENGTH + 1] = static_cast<uint8_t>(next);
    return index;
}

constexpr LengthIndex LENGTH_INDEX = make_length_index();

constexpr std::array<std::string_view, TABLE.size()> make_names() {
    std::array<std::string_view, TABLE.size()> names{};
    for (size_t i = 0; i < TABLE.size(); ++i) {
        names[i] = TABLE[i].name;
    }
    return names;
}

constexpr std::array<std::string_view, TABLE.size()> NAMES = make_names();

// The lookup returns the first match, so a second row with the same name could never be reached.
constexpr bool all_names_distinct() {
    for (size_t i = 0; i < NAMES.size(); ++i) {
        for (size_t j = i + 1; j < NAMES.size(); ++j) {
            if (NAMES[i] == NAMES[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(all_names_distinct());

uint64_t load_word(const char* p) {
    uint64_t w;
    // Names may start at any address, and `memcpy` reads them without an alignment or aliasing
    // violation. Byte order does not matter, as words are only tested for equality.
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Compares `n` >= 8 bytes a word at a time; the last word overlaps the one before it when `n` is
// not a multiple of 8.
bool equal_words(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (load_word(a + i) != load_word(b + i)) {
            return false;
        }
    }
    // For 9 bytes the loop compares bytes 0 to 7 and this line bytes 1 to 8; for 16 the loop has
    // covered everything. With fewer than 8 bytes, `a + n - 8` would point before the text.
    return i == n || load_word(a + n - 8) == load_word(b + n - 8);
}

}  // namespace

std::span<const CommandSpec> command_table() {
    return TABLE;
}

std::span<const std::string_view> command_names() {
    return NAMES;
}

const CommandSpec* find_command(std::string_view name) {
    const size_t len = name.size();
    // This bound check must come first: it keeps the index into `start` in range and guarantees
    // the 8 bytes that `equal_words` needs.
    if (len < MIN_NAME_LENGTH || len > MAX_NAME_LENGTH) {
        return nullptr;
    }
    for (size_t k = LENGTH_INDEX.start[len]; k < LENGTH_INDEX.start[len + 1]; ++k) {
        const CommandSpec& spec = TABLE[LENGTH_INDEX.order[k]];
        // Both texts have exactly `len` bytes here, so no terminator is needed and a mere prefix
        // cannot match.
        if (equal_words(name.data(), spec.name.data(), len)) {
            // Points into the static table, so callers may keep it for as long as the program
            // runs.
            return &spec;
        }
    }
    return nullptr;
}

}  // namespace lumaret
