/*
 * Keeps the list of conflict pairs, an original and a copy beside it, as JSON in the vault's
 * application folder, and settles a pair once a choice is made. Reads go through
 * read_conflict_list, which refuses the whole list for one bad entry; writes go through
 * write_conflict_list, which replaces the file atomically. A caller takes the digests from
 * read_conflict and hands them to resolve_conflict, which refuses when either file has changed
 * since. Listing, reading and resolving take the file-operations lock themselves, while
 * register_conflict and conflict_paths take none.
 */
#include "sync/conflicts.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/ascii.h"
#include "common/digest.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "sync/busy.h"
#include "sync/recorders.h"
#include "vault/paths.h"
#include "vault/trash.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;

// Two hex digits for each of the 16 bytes that new_conflict_id draws.
constexpr size_t CONFLICT_ID_LENGTH = 32;
constexpr std::array<std::string_view, 2> COPY_MARKERS = {" (conflict ", " (external "};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Upper-case digits pass too, although new_conflict_id writes lower-case ones.
bool valid_id(std::string_view id) {
    if (id.size() != CONFLICT_ID_LENGTH) {
        return false;
    }
    for (char c : id) {
        if (!is_hex_digit(c)) {
            return false;
        }
    }
    return true;
}

// Conflict paths are kept portable and free of roots, drives and dot-names, so that a hand-edited
// registry can never point outside the vault or into the application's folders.
bool valid_conflict_path(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    // A colon could name a Windows drive, and a backslash is a separator there; with both refused,
    // "/" is the one separator the split below has to know.
    for (char c : path) {
        if (c == '\0' || c == ':' || c == '\\') {
            return false;
        }
    }
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        std::string_view segment =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        // The empty test catches a leading, trailing or doubled slash, as in "/a", "a/" and
        // "a//b". The leading dot covers ".", ".." and hidden folders. Windows drops a trailing
        // space or dot, so such a name could reach a file under a second spelling.
        if (segment.empty() || segment.front() == '.' || segment.back() == ' ' || segment.back() == '.') {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// "a/b/c.md" gives "a/b"; a file at the vault's top gives the empty text, so two top-level files
// compare as having the same parent.
std::string_view parent_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view file_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of a file name; none when the name has no "." past its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

// Splits at the same dot as extension_of: "a.b.md" gives "a.b", while ".env" has no extension and
// stays whole.
std::string_view stem_of(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

// Accepts the original's stem followed by a marker, a run of digits, spaces or hyphens, and ")".
// With the original "Plan", the copy "Plan (conflict 12-30)" leaves the rest " (conflict 12-30)",
// 17 characters; taking off the marker's 11 and the bracket leaves the run "12-30", which passes.
bool valid_copy_stem(std::string_view copy_stem, std::string_view original_stem) {
    if (copy_stem.size() <= original_stem.size() ||
        copy_stem.substr(0, original_stem.size()) != original_stem) {
        return false;
    }
    std::string_view rest = copy_stem.substr(original_stem.size());
    for (std::string_view marker : COPY_MARKERS) {
        // At least one character must stand between marker and bracket, which also keeps the
        // unsigned subtraction below from wrapping.
        if (rest.size() <= marker.size() + 1 || rest.substr(0, marker.size()) != marker ||
            rest.back() != ')') {
            continue;
        }
        std::string_view run = rest.substr(marker.size(), rest.size() - marker.size() - 1);
        bool ok = !run.empty();
        for (char c : run) {
            ok = ok && ((c >= '0' && c <= '9') || c == ' ' || c == '-');
        }
        if (ok) {
            return true;
        }
    }
    return false;
}

// Whether a guarded path names an existing regular file; a missing path or a folder is not one.
Result<bool> is_existing_file(const fs::path& path) {
    auto stamp = platform::stat_path(path, false);
    if (!stamp.ok()) {
        return fail(path.string() + ": " + stamp.message());
    }
    return stamp->has_value() && (*stamp)->kind == platform::EntryKind::File;
}

// 16 random bytes read as one little-endian 128-bit number, written as 32 lower-case digits.
Result<std::string> new_conflict_id() {
    std::array<uint8_t, 16> bytes{};
    TRY(platform::fill_random(bytes));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string id;
    id.reserve(CONFLICT_ID_LENGTH);
    // Counts from byte 15 down to 0, since the last byte of a little-endian number is its most
    // significant. Testing before the decrement ends the loop properly for an unsigned index.
    for (size_t i = bytes.size(); i-- > 0;) {
        id += DIGITS[bytes[i] >> 4];
        id += DIGITS[bytes[i] & 0x0f];
    }
    return id;
}

}  // namespace

// A failed lookup, a missing vault and a vault that is no folder give the same error. The
// application folder's own existence is not tested here; write_conflict_list creates it.
Result<fs::path> vault_dot_folder(const fs::path& vault) {
    auto stamp = platform::stat_path(vault, true);
    if (!stamp.ok() || !stamp->has_value() || (*stamp)->kind != platform::EntryKind::Directory) {
        return fail(std::string(VAULT_DIRECTORY_UNAVAILABLE));
    }
    fs::path dot = vault / vault::APP_DIR_NAME;
    TRY(vault::refuse_linked_path(dot));
    return dot;
}

// The link test is made for the file as well as for its folder, so neither can redirect a read or
// write of the registry.
Result<fs::path> conflicts_file_path(const fs::path& vault) {
    fs::path file = TRY(vault_dot_folder(vault)) / CONFLICTS_FILE_NAME;
    TRY(vault::refuse_linked_path(file));
    return file;
}

// Checks the text of an entry without looking at the files. "a/Plan.md" with "a/Plan (conflict
// 12).md" passes; a copy in folder "b", or one ending in ".MD", does not, since folder and
// extension must match exactly.
Status validate_conflict_entry(const SyncConflict& entry) {
    if (!valid_id(entry.id) || !valid_conflict_path(entry.original) || !valid_conflict_path(entry.copy) ||
        !vault::is_known_vault_file(fs::path(entry.original), true) ||
        parent_of(entry.original) != parent_of(entry.copy) ||
        extension_of(file_name_of(entry.original)) != extension_of(file_name_of(entry.copy))) {
        return fail(std::string(INVALID_CONFLICT_ENTRY));
    }
    std::string_view original_stem = stem_of(file_name_of(entry.original));
    if (original_stem.empty() || !text::is_valid_utf8(original_stem)) {
        return fail(std::string(MISSING_NOTE_NAME));
    }
    std::string_view copy_stem = stem_of(file_name_of(entry.copy));
    if (!text::is_valid_utf8(copy_stem) || !valid_copy_stem(copy_stem, original_stem)) {
        return fail(std::string(INVALID_CONFLICT_COPY_NAME));
    }
    return {};
}

Result<std::vector<SyncConflict>> read_conflict_list(const fs::path& vault) {
    fs::path file = TRY(conflicts_file_path(vault));
    auto stamp = platform::stat_path(file, false);
    if (!stamp.ok()) {
        return fail(std::string(CANNOT_READ_CONFLICTS) + stamp.message());
    }
    // No file means no conflicts so far, which is not an error.
    if (!stamp->has_value()) {
        return std::vector<SyncConflict>{};
    }
    auto bytes = platform::read_whole_file(file);
    if (!bytes.ok()) {
        return fail(std::string(CANNOT_READ_CONFLICTS) + bytes.message());
    }
    auto entries = json::read_text<std::vector<SyncConflict>>(*bytes);
    if (!entries.ok()) {
        return fail(std::string(INVALID_CONFLICT_REGISTRY) + entries.message());
    }
    // Both sets hold views into the strings of `entries`, so the list must not be changed while
    // they are in use. Originals are not checked for repeats: one file may have several copies,
    // each with its own entry.
    std::set<std::string_view> ids;
    std::set<std::string_view> copies;
    for (const SyncConflict& entry : *entries) {
        TRY(validate_conflict_entry(entry));
        if (!ids.insert(entry.id).second || !copies.insert(entry.copy).second) {
            return fail(std::string(DUPLICATE_CONFLICT_ENTRY));
        }
    }
    return std::move(*entries);
}

Status write_conflict_list(const fs::path& vault, const std::vector<SyncConflict>& entries) {
    fs::path file = TRY(conflicts_file_path(vault));
    fs::path dot = TRY(vault_dot_folder(vault));
    // The path lookups above have already confirmed that the vault is there, so this adds the
    // application folder to an existing vault.
    TRY(platform::create_directories(dot));
    return vault::write_atomic(file, json::write_pretty(entries));
}

Result<fs::path> resolve_conflict_path(const fs::path& vault, std::string_view rel_path) {
    // This gives the path that is returned; the walk below only refuses. For "a/b.md" it tests the
    // vault's "a" and then "a/b.md".
    fs::path guarded = TRY(vault::resolve_vault_path(vault, rel_path));
    // Every level is tested, not only the file: a linked folder on the way would let the registry
    // name a file outside the vault.
    fs::path level = vault;
    size_t start = 0;
    // A trailing slash makes `start` equal to the size; the last segment is then empty and is
    // skipped.
    while (start <= rel_path.size()) {
        size_t end = rel_path.find('/', start);
        std::string_view segment =
            rel_path.substr(start, end == std::string_view::npos ? rel_path.npos : end - start);
        if (!segment.empty()) {
            level /= std::string(segment);
            TRY(vault::refuse_linked_path(level));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return guarded;
}

// Reads the list, adds one entry and writes it back. No lock is taken here, so the caller has to
// keep other writers out for the whole call, or one of two additions could be lost.
Status register_conflict(const fs::path& vault, const std::string& original, const std::string& copy) {
    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    SyncConflict entry{TRY(new_conflict_id()), original, copy, now_unix_ms()};
    // Applies the rules read_conflict_list applies, because one stored entry that broke them would
    // make the whole list unreadable.
    TRY(validate_conflict_entry(entry));
    for (const std::string* rel : {&entry.original, &entry.copy}) {
        fs::path path = TRY(resolve_conflict_path(vault, *rel));
        if (!TRY(is_existing_file(path))) {
            return fail(std::string(BOTH_VERSIONS_MUST_EXIST));
        }
    }
    for (const SyncConflict& existing : entries) {
        // A copy belongs to one pair at most. A repeated original is allowed.
        if (existing.copy == entry.copy || existing.id == entry.id) {
            return fail(std::string(CONFLICT_ALREADY_REGISTERED));
        }
    }
    entries.push_back(std::move(entry));
    return write_conflict_list(vault, entries);
}

Result<std::set<std::string>> conflict_paths(const fs::path& vault) {
    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    // The set merges repeats: an original with two copies yields three paths, not four.
    std::set<std::string> paths;
    for (SyncConflict& entry : entries) {
        paths.insert(std::move(entry.original));
        paths.insert(std::move(entry.copy));
    }
    return paths;
}

}  // namespace lumaret::sync

namespace lumaret::sync {

// The guard lives until the result is built, so the list cannot be rewritten meanwhile by anyone
// who honours the lock.
Result<std::set<std::string>> conflict_paths_locked(const std::filesystem::path& vault) {
    vault::FileOpsGuard guard = TRY(vault::lock_file_operations());
    return conflict_paths(vault);
}

}  // namespace lumaret::sync

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;

// A function-local static, empty until a test sets it; write_remaining skips an empty hook.
std::function<Status()>& registry_write_hook() {
    static std::function<Status()> hook;
    return hook;
}

// One file of a pair as it is now: its bytes and digest, or missing (no bytes, the empty digest).
struct ConflictSide {
    std::optional<std::string> bytes;
    std::string hash;
};

Result<ConflictSide> read_conflict_side(const fs::path& vault, std::string_view rel_path) {
    fs::path full = TRY(resolve_conflict_path(vault, rel_path));
    auto stamp = platform::stat_path(full, false);
    if (!stamp.ok()) {
        return fail("Cannot read " + display_path(full) + ": " + stamp.message());
    }
    if (!stamp->has_value()) {
        return ConflictSide{};
    }
    auto bytes = platform::read_whole_file(full);
    if (!bytes.ok()) {
        return fail("Cannot read " + display_path(full) + ": " + bytes.message());
    }
    // The digest is taken before the bytes are moved into the result. An empty file gets a real
    // digest here and so stays distinct from a missing one.
    std::string hash = sha256_hex(*bytes);
    return ConflictSide{std::move(bytes).value(), std::move(hash)};
}

// Looking at the original is enough, since a valid copy has the same extension. "Note.MD" counts
// as "md"; a name without an extension offers no text.
bool offers_text(std::string_view original) {
    std::optional<std::string_view> extension = extension_of(file_name_of(original));
    if (!extension) {
        return false;
    }
    std::string lower = ascii_lower(*extension);
    return lower == "md" || lower == "canvas" || lower == "svg";
}

// A missing file and one that is not valid UTF-8 both give no text; the digest still tells them
// apart.
std::optional<std::string> side_text(const ConflictSide& side) {
    if (!side.bytes || !text::is_valid_utf8(*side.bytes)) {
        return std::nullopt;
    }
    return side.bytes;
}

Status write_remaining(const fs::path& vault, const std::vector<SyncConflict>& entries) {
    // A failing hook returns before the registry file is touched, which lets a test drive
    // resolve_conflict into its rollback.
    if (registry_write_hook()) {
        TRY(registry_write_hook()());
    }
    return write_conflict_list(vault, entries);
}

Status rename_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Replaces an existing file at the target, which the "copy" choice relies on. The error-code
    // form reports a failure instead of throwing.
    fs::rename(from, to, ec);
    if (ec) {
        return fail(os_error_text(ec));
    }
    return {};
}

// Puts both files back after a "copy" whose registry write failed: the copy's bytes at the copy's
// path first, then the original's former bytes at its path, so that a failure half-way still leaves
// the copy's version on disk and the original's in the trash.
Status undo_copy_choice(const fs::path& original, const fs::path& copy, const ConflictSide& original_side,
                        const ConflictSide& copy_side) {
    // Both sides must have bytes here; resolve_conflict refuses a pair with a missing file before
    // it changes anything.
    TRY(vault::write_atomic(copy, *copy_side.bytes));
    return vault::write_atomic(original, *original_side.bytes);
}

}  // namespace

Result<std::vector<SyncConflict>> list_conflicts(const fs::path& vault) {
    vault::FileOpsGuard guard = TRY(vault::lock_file_operations());
    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    // Newest first; entries with the same time keep their order in the registry.
    std::stable_sort(entries.begin(), entries.end(), [](const SyncConflict& a, const SyncConflict& b) {
        return a.created_ms > b.created_ms;
    });
    return entries;
}

Result<SyncConflictDetail> read_conflict(const fs::path& vault, std::string_view id) {
    vault::FileOpsGuard guard = TRY(vault::lock_file_operations());
    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    auto found = std::find_if(entries.begin(), entries.end(), [&](const SyncConflict& e) { return e.id == id; });
    if (found == entries.end()) {
        return fail(std::string(UNKNOWN_CONFLICT));
    }
    ConflictSide original = TRY(read_conflict_side(vault, found->original));
    ConflictSide copy = TRY(read_conflict_side(vault, found->copy));
    SyncConflictDetail detail;
    // The digests below are filled in for other file types too, since resolve_conflict needs them
    // back whatever the page can display.
    if (offers_text(found->original)) {
        detail.original_text = side_text(original);
        detail.copy_text = side_text(copy);
    }
    detail.original_hash = std::move(original.hash);
    detail.copy_hash = std::move(copy.hash);
    return detail;
}

// Works in a fixed order: the checks, then the losing version into a trash slot, then the registry
// without the entry. "copy" moves the copy over the original, "original" moves the copy to the
// trash, and "both" leaves the files alone and drops the entry. If the registry write fails after
// a file was moved, the move is undone, so that the entry still stored goes on naming two existing
// files.
Status resolve_conflict(const fs::path& vault, std::string_view id, std::string_view original_hash,
                        std::string_view copy_hash, std::string_view choice) {
    // The busy entry comes before the file lock and is released after it: the guards end in the
    // reverse order of their declaration.
    VaultBusyGuard busy = TRY(acquire_vault_busy(vault.string()));
    vault::FileOpsGuard guard = TRY(vault::lock_file_operations());

    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    auto found = std::find_if(entries.begin(), entries.end(), [&](const SyncConflict& e) { return e.id == id; });
    if (found == entries.end()) {
        return fail(std::string(UNKNOWN_CONFLICT));
    }
    // Copied out, because the erase below invalidates `found`.
    const SyncConflict entry = *found;
    entries.erase(found);

    ConflictSide original = TRY(read_conflict_side(vault, entry.original));
    ConflictSide copy = TRY(read_conflict_side(vault, entry.copy));
    // The choice holds only for the versions the caller saw. A file that was missing then and is
    // missing now matches through its empty digest.
    if (original.hash != original_hash || copy.hash != copy_hash) {
        return fail(std::string(CONFLICT_VERSION_CHANGED));
    }

    if (choice == "both") {
        // Without its original the pair's sync record would make the next run delete the file on
        // the server; forgetting it lets the copy stand alone.
        if (!original.bytes) {
            TRY(forget_sync_record(vault, entry.original));
        }
        return write_remaining(vault, entries);
    }
    // Comes after "both", which may be chosen with a file missing; the other choices need the
    // bytes of each side.
    if (!original.bytes || !copy.bytes) {
        return fail(std::string(CONFLICT_FILE_MISSING));
    }
    if (choice != "copy" && choice != "original") {
        return fail(std::string(UNKNOWN_CONFLICT_CHOICE));
    }
    // A copy can itself be the original of another pair: "A (conflict 1).md" may have the copy "A
    // (conflict 1) (conflict 2).md". The remaining choices both move this copy away, which would
    // leave that other pair without its original.
    for (const SyncConflict& other : entries) {
        if (other.original == entry.copy) {
            return fail(std::string(NESTED_CONFLICT_FIRST));
        }
    }
    const fs::path original_path = TRY(resolve_conflict_path(vault, entry.original));
    const fs::path copy_path = TRY(resolve_conflict_path(vault, entry.copy));
    const bool keep_copy = choice == "copy";
    // The slot is allocated for the version that loses: the original when the copy is kept,
    // otherwise the copy.
    vault::TrashSlot slot =
        TRY(vault::allocate_trash_entry(vault, keep_copy ? entry.original : entry.copy, now_unix_ms()));
    // A slot whose item was never placed is tidied on every exit; one that holds an item stays.
    struct SlotRelease {
        // Refers to `slot`, which is declared earlier and therefore outlives it.
        const vault::TrashSlot& slot;
        ~SlotRelease() { vault::release_trash_slot(slot); }
    } release{slot};

    if (keep_copy) {
        // The rename below overwrites the original, so its bytes are written to the trash and read
        // back first. A failure up to that point leaves both files and the registry as they were.
        TRY(vault::write_atomic(slot.item, *original.bytes));
        auto back = platform::read_whole_file(slot.item);
        if (!back.ok()) {
            return fail(back.message());
        }
        if (*back != *original.bytes) {
            return fail(std::string(CANNOT_VERIFY_CONFLICT_BACKUP));
        }
        // One rename both replaces the original and removes the copy's name, so no separate
        // deletion is needed.
        if (auto installed = rename_entry(copy_path, original_path); !installed) {
            return fail(std::string(CANNOT_INSTALL_SELECTED_COPY) + installed.message());
        }
    } else if (auto preserved = rename_entry(copy_path, slot.item); !preserved) {
        return fail(std::string(CANNOT_PRESERVE_DISCARDED_COPY) + preserved.message());
    }

    // Written last: a failure before this point leaves the entry in the registry, and the pair can
    // be resolved again.
    Status written = write_remaining(vault, entries);
    if (written) {
        return {};
    }
    // After "copy" two files must be rebuilt from the bytes read earlier; after "original" moving
    // the trashed copy back is enough.
    Status undone = keep_copy ? undo_copy_choice(original_path, copy_path, original, copy)
                              : rename_entry(slot.item, copy_path);
    if (undone) {
        // The files are back in place, so the caller gets the write error alone.
        return written;
    }
    // Neither the write nor the undo succeeded, so both reasons are reported along with where to
    // look for the set-aside version.
    return fail(written.message() + ". Cannot roll back: " + undone.message() + ". Check trash.");
}

// Passing an empty function turns the hook off again.
void set_conflict_registry_write_hook_for_tests(std::function<Status()> hook) {
    registry_write_hook() = std::move(hook);
}

}  // namespace lumaret::sync
