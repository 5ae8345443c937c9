/*
 * Moves notes and folders into the vault's trash, lists them, and restores or purges them. An
 * item's original path is kept in its trash name, percent-encoded after a time, or, when that
 * grows too long, in a small file inside a numbered container folder. `allocate_trash_entry` picks
 * the place, `read_trash_entry` turns a name back into a record, and `release_trash_slot` clears a
 * container that holds no item. Delete, list, restore, purge and empty take the file-operations
 * lock first; the helpers do not take it themselves.
 */
#include "vault/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/sync_hooks.h"

namespace lumaret::vault {

namespace {

namespace fs = std::filesystem;

// Whether something (a link included) exists at the path; the error is the system's text.
Result<bool> entry_exists(const fs::path& path) {
    // Links are not followed, so a dangling link still counts as a taken name.
    auto stamp = TRY(platform::stat_path(path, false));
    return stamp.has_value();
}

// Whether the path is a folder, links followed; anything unreadable is no folder.
bool is_folder(const fs::path& path) {
    auto stamp = platform::stat_path(path, true);
    return stamp.ok() && stamp->has_value() && (*stamp)->kind == platform::EntryKind::Directory;
}

// The long form: "{number}.lmt" (the folder test is the caller's).
bool has_long_form_name(std::string_view name) {
    // What stands before the suffix must be a number: "1700.lmt" passes, while the short-form name
    // "1700__x.lmt" fails on "1700__x".
    if (name.size() <= TRASH_LONG_FORM_SUFFIX.size() || !name.ends_with(TRASH_LONG_FORM_SUFFIX)) return false;
    return parse_u64(name.substr(0, name.size() - TRASH_LONG_FORM_SUFFIX.size())).has_value();
}

// `deleted_ms` of a short-form (or hand-placed) name: the number before the first "_", else 0.
uint64_t short_form_time(std::string_view name) {
    size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return 0;
    return parse_u64(name.substr(0, underscore)).value_or(0);
}

// The original path a short-form (or hand-placed) name stands for.
std::string short_form_path(std::string_view name) {
    // The first "__" parts time from path: "1700__a%2Fb.md" gives "a/b.md". With a single
    // underscore the rest is taken undecoded, so "7_b.md" gives "b.md", and a name with no
    // underscore stands for itself.
    if (size_t pair = name.find("__"); pair != std::string_view::npos) {
        std::string_view encoded = name.substr(pair + 2);
        std::string decoded = percent_decode(encoded);
        // A name that decodes to no text keeps its encoded form, so it can still be shown.
        return text::is_valid_utf8(decoded) ? decoded : std::string(encoded);
    }
    if (size_t underscore = name.find('_'); underscore != std::string_view::npos) {
        return std::string(name.substr(underscore + 1));
    }
    return std::string(name);
}

// The time shown for an item that cannot be read: the number before the first "_" or ".", else 0.
uint64_t unreadable_item_time(std::string_view name) {
    size_t end = name.find_first_of("_.");
    // Without either character `end` is npos and the whole name is parsed. Unlike in
    // `short_form_time` a dot also ends the number, so the long-form "1700.lmt" still gives 1700.
    return parse_u64(name.substr(0, end)).value_or(0);
}

std::string final_segment(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Collects what a walk of `path` finds, going on after errors so that a caller that must report
// what it moved learns as much as it can. Answers the first error.
Status walk_entry_paths(const fs::path& vault_root, const fs::path& path, EntryPaths& out) {
    auto stamp = platform::stat_path(path, true);
    if (!stamp) return std::move(stamp).error();
    if (!stamp->has_value()) return {};
    if ((*stamp)->kind != platform::EntryKind::Directory) {
        std::string rel = vault_relative_path(vault_root, path);
        if ((*stamp)->kind == platform::EntryKind::File && !rel.empty()) out.files.push_back(std::move(rel));
        return {};
    }
    Status first_error;
    platform::DirWalk walk(path);
    while (auto next = next_visible_entry(walk)) {
        if (!next->ok()) {
            if (first_error.ok()) first_error = std::move(*next).error();
            continue;
        }
        const platform::WalkEntry& entry = next->value();
        std::string rel = vault_relative_path(vault_root, entry.path);
        if (rel.empty()) continue;
        platform::EntryKind kind = entry.kind;
        if (kind == platform::EntryKind::Symlink) {
            // A link counts as what it points to, but the walk never enters it.
            auto target = platform::stat_path(entry.path, true);
            kind = target.ok() && target->has_value() ? (*target)->kind : platform::EntryKind::Other;
        }
        if (kind == platform::EntryKind::Directory) {
            out.folders.push_back(std::move(rel));
        } else if (kind == platform::EntryKind::File) {
            out.files.push_back(std::move(rel));
        }
    }
    return first_error;
}

// The names of the trash folder's children, in the order the file system lists them.
Result<std::vector<std::string>> list_children(const fs::path& folder) {
    std::vector<std::string> names;
    platform::DirWalk walk(folder);
    while (auto next = walk.next()) {
        if (!next->ok()) return std::move(*next).error();
        const platform::WalkEntry& entry = next->value();
        // The walk yields the starting folder itself at depth 0, which is checked but not listed.
        // `skip_children` below keeps the walk to one level, so the contents of a trashed folder
        // are not taken for items.
        if (entry.depth == 0) {
            if (entry.kind != platform::EntryKind::Directory) return fail(os_error_text(ENOTDIR));
            continue;
        }
        if (entry.kind == platform::EntryKind::Directory) walk.skip_children();
        names.push_back(entry.name);
    }
    return names;
}

// Removes a folder with everything in it; links inside are removed, never followed.
Status remove_tree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) return fail(os_error_text(error));
    return {};
}

// The longest start of `stem`, in whole characters, that fits beside `suffix` in one file name.
std::string_view fitting_stem(std::string_view stem, std::string_view suffix) {
    size_t suffix_units = text::utf16_length(suffix);
    // Tested before the subtractions below, which are unsigned and would wrap round to huge
    // budgets.
    if (suffix_units > RESTORED_NAME_MAX_UNITS || suffix.size() > RESTORED_NAME_MAX_BYTES) return {};
    size_t unit_budget = RESTORED_NAME_MAX_UNITS - suffix_units;
    size_t byte_budget = RESTORED_NAME_MAX_BYTES - suffix.size();
    size_t units = 0;
    size_t end = 0;
    size_t pos = 0;
    // `decode_at` moves `pos` past the character, and `end` follows only once that character fits
    // both budgets, so a cut never splits one. With 3 units left and bytes to spare, "a", a
    // character above 0xFFFF and "b" count 1, 3 and 4, and the cut falls before "b".
    while (pos < stem.size()) {
        char32_t c = text::decode_at(stem, pos);
        units += c > 0xFFFF ? 2 : 1;
        if (units > unit_budget || pos > byte_budget) break;
        end = pos;
    }
    return stem.substr(0, end);
}

// A free name beside the original place: "stem (n).ext" for n = 2, 3, ...
Result<std::string> free_numbered_path(const fs::path& vault_root, std::string_view original, bool folder) {
    // For "notes/a.md" the first candidate is "notes/a (2).md". Only the last dot splits, so
    // "x.tar.gz" gives "x.tar (2).gz", while a folder "v1.2" keeps its dot and gives "v1.2 (2)".
    size_t slash = original.rfind('/');
    std::string_view prefix =
        slash == std::string_view::npos ? std::string_view{} : original.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? original : original.substr(slash + 1);
    std::string_view stem = name;
    std::string_view extension;
    if (!folder) {
        if (size_t dot = name.rfind('.'); dot != std::string_view::npos) {
            stem = name.substr(0, dot);
            extension = name.substr(dot);
        }
    }
    for (int n = 2; n <= RESTORED_COPY_LAST_NUMBER; ++n) {
        std::string suffix = " (" + std::to_string(n) + ")" + std::string(extension);
        // Fitted anew for each number, since going from " (9)" to " (10)" may cost the stem a
        // character. An empty stem ends the search, as a longer number would fit no better.
        std::string_view start = fitting_stem(stem, suffix);
        if (start.empty()) return fail(std::string(CANNOT_FIT_COPY_SUFFIX));
        std::string candidate = std::string(prefix) + std::string(start) + suffix;
        fs::path path = TRY(check_trash_source(vault_root, candidate));
        if (!TRY(entry_exists(path))) return candidate;
    }
    return fail(std::string(NO_AVAILABLE_RESTORE_NAME));
}

}  // namespace

// Works out the location without creating it: the trash folder may not exist yet, so callers
// either create it or test for it.
Result<fs::path> trash_dir(const fs::path& vault_root) {
    if (!is_folder(vault_root)) return fail(std::string(VAULT_DIRECTORY_UNAVAILABLE));
    fs::path app_dir = vault_root / std::string(APP_DIR_NAME);
    TRY(refuse_linked_path(app_dir));
    fs::path trash = app_dir / std::string(TRASH_DIR_NAME);
    TRY(refuse_linked_path(trash));
    return trash;
}

// Accepts "a/b.md" and refuses "", "/a", "a//b", "a/" and "../a". The leading-dot rule covers "."
// and ".." and also keeps hidden names, at any level, from being trashed or restored to.
bool is_plain_rel_path(std::string_view rel_path) {
    if (rel_path.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t slash = rel_path.find('/', start);
        // With no further slash the difference is still at least the remaining length, so `substr`
        // takes the rest.
        std::string_view segment = rel_path.substr(start, slash - start);
        if (segment.empty() || segment.starts_with('.')) return false;
        if (segment.find('\0') != std::string_view::npos || segment.find('\\') != std::string_view::npos) {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// An id is joined to the trash folder as a single component; a separator or ".." in it would lead
// out of that folder.
bool is_valid_trash_id(std::string_view trash_id) {
    if (trash_id.empty() || trash_id == "." || trash_id == "..") return false;
    // The explicit length keeps the NUL in the set; a view made from the bare literal would end
    // there and be empty.
    return trash_id.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

Result<fs::path> check_trash_source(const fs::path& vault_root, std::string_view rel_path) {
    if (!is_plain_rel_path(rel_path)) return fail(std::string(INVALID_TRASH_DESTINATION));
    fs::path resolved = TRY(resolve_vault_path(vault_root, rel_path));
    // Every level is tested, so nothing is moved through a link into or out of the vault.
    fs::path level = vault_root;
    // For "a/b.md" this tests "a" and then "a/b.md", both below the root; the root itself is not
    // tested.
    size_t start = 0;
    while (start <= rel_path.size()) {
        size_t slash = rel_path.find('/', start);
        level /= std::string(rel_path.substr(start, slash - start));
        TRY(refuse_linked_path(level));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return resolved;
}

// Unlike `trash_dir` this does not test the vault folder, and success does not mean that the item
// exists. Callers look for it themselves.
Result<fs::path> trash_entry_path(const fs::path& vault_root, std::string_view trash_id) {
    if (!is_valid_trash_id(trash_id)) return fail(std::string(INVALID_TRASH_ID));
    fs::path app_dir = vault_root / std::string(APP_DIR_NAME);
    TRY(refuse_linked_path(app_dir));
    fs::path trash = app_dir / std::string(TRASH_DIR_NAME);
    TRY(refuse_linked_path(trash));
    fs::path child = trash / std::string(trash_id);
    TRY(refuse_linked_path(child));
    return child;
}

// In the short form nothing is created for the item: the slot is just a free name. In the long
// form the container and its path file exist on return, so a caller whose move then fails must
// release the slot.
Result<TrashSlot> allocate_trash_entry(const fs::path& vault_root, std::string_view rel_path,
                                       uint64_t deleted_ms) {
    fs::path trash = TRY(trash_dir(vault_root));
    TRY(platform::create_directories(trash));
    const std::string encoded = percent_encode(rel_path);
    // Measured after encoding, because the encoded text is what the file name has to hold.
    const bool long_form = encoded.size() > TRASH_SHORT_FORM_MAX_ENCODED;
    uint64_t time = deleted_ms;
    for (uint64_t tries = 0;; ++tries) {
        if (tries == TRASH_NAME_MAX_TRIES) return fail(std::string(NO_FREE_TRASH_NAME));
        std::string name =
            std::to_string(time) + (long_form ? std::string(TRASH_LONG_FORM_SUFFIX) : "__" + encoded);
        fs::path child = trash / name;
        TRY(refuse_linked_path(child));
        // A taken name moves the time on by one: with "1000__a.md" present the next try is
        // "1001__a.md", so the recorded time can be a little later than the deletion. Long-form
        // names carry no path, so different items deleted in the same millisecond collide here
        // too. At the largest value the step would wrap to 0, hence the failure.
        if (TRY(entry_exists(child))) {
            if (time == std::numeric_limits<uint64_t>::max())
                return fail(std::string(INVALID_TRASH_TIMESTAMP));
            ++time;
            continue;
        }
        if (!long_form) return TrashSlot{child, std::nullopt};
        // This folder only: a name that appeared meanwhile must not be shared with another item.
        if (::mkdir(child.c_str(), 0777) != 0) return fail(last_os_error_text());
        TrashSlot slot{child / std::string(TRASH_ITEM_NAME), child};
        // The path is written before the item arrives, so a process that dies in between leaves a
        // container without an item, which `read_trash_entry` answers as no entry.
        if (auto written = write_atomic(child / std::string(TRASH_PATH_FILE_NAME), rel_path); !written) {
            release_trash_slot(slot);
            return std::move(written).error();
        }
        return slot;
    }
}

// What is on disk decides, so this can follow a successful move as well as a failed one: while the
// item is present nothing is touched. If the item cannot be looked up the container stays too,
// since dropping the path file could lose where the item came from.
void release_trash_slot(const TrashSlot& slot) {
    if (!slot.container) return;
    auto container = platform::stat_path(*slot.container, false);
    if (!container.ok() || !container->has_value() || (*container)->kind != platform::EntryKind::Directory)
        return;
    auto item = platform::stat_path(slot.item, false);
    if (!item.ok() || item->has_value()) return;
    fs::path path_file = *slot.container / std::string(TRASH_PATH_FILE_NAME);
    if (::unlink(path_file.c_str()) != 0 && errno != ENOENT) return;
    // Removes the folder only when nothing else is left in it.
    (void)::rmdir(slot.container->c_str());
}

Status move_to_trash(const fs::path& vault_root, std::string_view rel_path, uint64_t deleted_ms) {
    // Checked before a slot is allocated, so a refused path leaves no container behind.
    fs::path source = TRY(check_trash_source(vault_root, rel_path));
    TrashSlot slot = TRY(allocate_trash_entry(vault_root, rel_path, deleted_ms));
    Status moved = platform::rename_no_replace(source, slot.item);
    // After a successful rename the item is in its slot and this does nothing; after a failed one
    // it clears the unused container.
    release_trash_slot(slot);
    if (!moved) {
        return fail(std::string(FAILED_TO_MOVE_TO_TRASH) + std::string(rel_path) + std::string(TO_TRASH) +
                    moved.message());
    }
    return {};
}

Result<std::optional<TrashRecord>> read_trash_entry(const fs::path& vault_root, std::string_view trash_id) {
    fs::path child = TRY(trash_entry_path(vault_root, trash_id));
    // Both tests are needed: a plain file named "12.lmt" falls through to the short-form reading,
    // where it stands for itself with time 0.
    if (has_long_form_name(trash_id) && is_folder(child)) {
        fs::path item = child / std::string(TRASH_ITEM_NAME);
        TRY(refuse_linked_path(item));
        if (!TRY(entry_exists(item))) return std::optional<TrashRecord>();
        fs::path path_file = child / std::string(TRASH_PATH_FILE_NAME);
        TRY(refuse_linked_path(path_file));
        auto stamp = TRY(platform::stat_path(path_file, true));
        // A missing file comes back as an empty value rather than an error, so the error is made
        // here. The item is present but its origin is unknown, and the listing then shows it as
        // unreadable.
        if (!stamp) return fail(os_error_text(ENOENT));
        // Only a regular file of modest size is read; a FIFO would block the reader.
        if (stamp->kind != platform::EntryKind::File || stamp->size > TRASH_PATH_FILE_MAX_BYTES) {
            return fail(std::string(INVALID_TRASH_METADATA));
        }
        std::string original = TRY(read_utf8_file(path_file));
        // The dereference relies on `has_long_form_name` having parsed these same digits above.
        uint64_t time = *parse_u64(trash_id.substr(0, trash_id.size() - TRASH_LONG_FORM_SUFFIX.size()));
        return std::optional<TrashRecord>(TrashRecord{TrashSlot{item, child}, std::move(original), time});
    }
    if (!TRY(entry_exists(child))) return std::optional<TrashRecord>();
    return std::optional<TrashRecord>(
        TrashRecord{TrashSlot{child, std::nullopt}, short_form_path(trash_id), short_form_time(trash_id)});
}

Result<EntryPaths> collect_entry_paths(const fs::path& vault_root, const fs::path& path) {
    EntryPaths out;
    // An error drops the partial list, so `delete_entry` stops before it moves anything it could
    // not fully name.
    TRY(walk_entry_paths(vault_root, path, out));
    return out;
}

Status delete_entry(const fs::path& vault_root, std::string_view rel_path) {
    FileOpsGuard guard = TRY(lock_file_operations());
    std::string rel(rel_path);
    // Done before the check, because `is_plain_rel_path` refuses backslashes.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    fs::path source = TRY(check_trash_source(vault_root, rel));
    // A missing source counts as deleted: repeating a delete succeeds without a new trash item or
    // a report.
    if (!TRY(entry_exists(source))) return {};
    // Listed before the move, since afterwards there is nothing left at the old place to walk. The
    // report itself waits until the move has succeeded.
    EntryPaths paths = TRY(collect_entry_paths(vault_root, source));
    TRY(move_to_trash(vault_root, rel, now_unix_ms()));
    record_local_deletions(vault_root, paths.files, paths.folders);
    return {};
}

Result<std::vector<TrashEntry>> list_trash_entries(const fs::path& vault_root) {
    FileOpsGuard guard = TRY(lock_file_operations());
    fs::path trash = TRY(trash_dir(vault_root));
    if (!TRY(entry_exists(trash))) return std::vector<TrashEntry>{};
    std::vector<std::string> names = TRY(list_children(trash));
    std::vector<TrashEntry> rows;
    for (const std::string& name : names) {
        if (!text::is_valid_utf8(name)) continue;
        auto record = read_trash_entry(vault_root, name);
        // No record and no error means a container without its item, or a name that vanished since
        // the listing; neither gets a row.
        if (record.ok() && !record->has_value()) continue;
        // A hand-placed ".x" reads without error, yet a restore would refuse its path, so it gets
        // the unreadable row as well.
        if (record.ok() && is_plain_rel_path((*record)->original_path)) {
            const TrashRecord& r = **record;
            rows.push_back(TrashEntry{name, false, r.original_path, final_segment(r.original_path),
                                      r.deleted_ms, is_folder(r.slot.item)});
        } else {
            // The front-end can still purge what it cannot restore.
            rows.push_back(TrashEntry{name, true, name, name, unreadable_item_time(name), false});
        }
    }
    // Newest first. Items without a number carry time 0 and sink to the end, and equal times keep
    // the listing's order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TrashEntry& a, const TrashEntry& b) { return a.deleted_ms > b.deleted_ms; });
    return rows;
}

Result<std::string> restore_trash_entry(const fs::path& vault_root, std::string_view trash_id) {
    FileOpsGuard guard = TRY(lock_file_operations());
    std::optional<TrashRecord> record = TRY(read_trash_entry(vault_root, trash_id));
    if (!record) return fail(std::string(TRASH_ENTRY_NOT_FOUND));
    // Asked while the item is still in its slot. The answer decides whether a dot in the name
    // starts an extension and which list takes the fallback path below.
    const bool folder = is_folder(record->slot.item);
    fs::path target = TRY(check_trash_source(vault_root, record->original_path));
    std::string target_rel = record->original_path;
    if (TRY(entry_exists(target))) {
        target_rel = TRY(free_numbered_path(vault_root, record->original_path, folder));
        // `free_numbered_path` has already run the link checks on this name, so it only needs
        // resolving.
        target = TRY(resolve_vault_path(vault_root, target_rel));
    }
    TRY(platform::create_directories(target.parent_path()));
    // Never over anything: a file that appeared at the target meanwhile stays as it is.
    if (auto moved = platform::rename_no_replace(record->slot.item, target); !moved) {
        return fail(std::string(FAILED_TO_RESTORE_FROM_TRASH) + moved.message());
    }
    // The item is back in the vault from here on, so the synchronisation must hear of it even when
    // its listing fails: a path it still holds as deleted would otherwise be deleted again.
    EntryPaths paths;
    Status listed = walk_entry_paths(vault_root, target, paths);
    // A partial listing is reported as it stands; the target itself is named only when nothing at
    // all was listed.
    if (!listed && paths.files.empty() && paths.folders.empty()) {
        (folder ? paths.folders : paths.files).push_back(vault_relative_path(vault_root, target));
    }
    record_local_creations(vault_root, paths.files, paths.folders);
    // Comes after the move, when the container no longer holds the item. A failed rename returns
    // earlier and keeps the path file, so the restore can be tried again.
    release_trash_slot(record->slot);
    if (!listed) return std::move(listed).error();
    return target_rel;
}

Status purge_trash_entry(const fs::path& vault_root, std::string_view trash_id) {
    FileOpsGuard guard = TRY(lock_file_operations());
    fs::path child = TRY(trash_entry_path(vault_root, trash_id));
    // For a long-form id this is the container, so the path file goes together with the item.
    if (is_folder(child)) return remove_tree(child);
    auto stamp = platform::stat_path(child, false);
    if (!stamp.ok() || !stamp->has_value()) return {};
    if (::unlink(child.c_str()) != 0) return fail(last_os_error_text());
    return {};
}

Status empty_trash(const fs::path& vault_root) {
    FileOpsGuard guard = TRY(lock_file_operations());
    fs::path trash = TRY(trash_dir(vault_root));
    if (!TRY(entry_exists(trash))) return {};
    // The trash folder itself goes too and is then made again, empty.
    TRY(remove_tree(trash));
    if (::mkdir(trash.c_str(), 0777) != 0) return fail(last_os_error_text());
    return {};
}

}  // namespace lumaret::vault
