#include "vault/entries.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "common/ascii.h"
#include "common/os_error.h"
#include "common/text.h"
#include "parser.h"
#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/history.h"
#include "vault/note_walk.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/sync_hooks.h"
#include "vault/trash.h"

namespace lumaret::vault {

namespace {

namespace fs = std::filesystem;

// One planned rewrite: the note as the walk found it, its path before the move, the text it was
// planned from and the text to write.
struct NoteRewrite {
    fs::path note_path;
    std::string rel_path;
    std::string original;
    std::string rewritten;
};

// One planned rename of the apply step.
struct PathMove {
    fs::path from;
    fs::path to;
};

// A note already rewritten, with the text to put back should a later step fail.
struct WrittenNote {
    fs::path note_path;
    std::string original;
};

// A note of the vault as the walk found it.
struct NoteFile {
    fs::path path;
    std::string rel_path;
};

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

MoveFaultHook& installed_hook() {
    static MoveFaultHook hook;
    return hook;
}

Status check_fault(MoveStep step, size_t index) {
    MoveFaultHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = installed_hook();
    }
    if (!hook) return {};
    return hook(step, index);
}

std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        out.push_back(part.native());
    }
    return out;
}

// Whether the "/"-separated `path` is `base` or lies below it.
bool at_or_below(std::string_view path, std::string_view base) {
    if (base.empty()) return true;
    if (!path.starts_with(base)) return false;
    return path.size() == base.size() || path[base.size()] == '/';
}

bool has_extension_ignoring_case(std::string_view path, std::string_view extension) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return equals_ignoring_ascii_case(name.substr(dot + 1), extension);
}

bool is_md_path(std::string_view path) {
    return has_md_extension(fs::path(std::string(path)));
}

// Every note of the vault in walk order, counting the titles on the way.
Result<std::vector<NoteFile>> walk_notes(const fs::path& vault_root, TitleCounts& title_counts) {
    std::vector<NoteFile> notes;
    platform::DirWalk walk(vault_root);
    while (auto next = next_visible_entry(walk)) {
        if (!next->ok()) return std::move(*next).error();
        const platform::WalkEntry& entry = next->value();
        if (entry.depth == 0 || entry.kind != platform::EntryKind::File || !has_md_extension(entry.path))
            continue;
        std::string rel = vault_relative_path(vault_root, entry.path);
        ++title_counts[text::to_lower(note_title_from_path(rel))];
        notes.push_back(NoteFile{entry.path, std::move(rel)});
    }
    return notes;
}

// One note read and run through the rewriter while planning.
struct PlannedNote {
    std::optional<std::string> read_error;
    std::string text;  // kept only when it is to be rewritten
    std::optional<std::string> rewritten;
};

// Below this many notes the planning runs on the calling thread alone.
constexpr size_t PARALLEL_PLAN_MIN_NOTES = 128;
constexpr unsigned MAX_PLAN_THREADS = 4;

unsigned plan_thread_count(size_t notes) {
    unsigned processors = std::thread::hardware_concurrency();
    if (notes < PARALLEL_PLAN_MIN_NOTES || processors < 2) return 1;
    return std::min(processors, MAX_PLAN_THREADS);
}

// Reads every note and runs the rewriter over it. Reading is mostly waiting for the system, so a
// large vault is shared out among a few threads; the results stay in walk order, and once a note
// fails to read, notes after it are not read any more (the first failure in walk order decides).
std::vector<PlannedNote> plan_notes(const std::vector<NoteFile>& notes, const RenameMap& renames,
                                    bool keep_text) {
    std::vector<PlannedNote> planned(notes.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> first_failure{std::numeric_limits<size_t>::max()};
    run_on_threads(plan_thread_count(notes.size()), [&] {
        for (size_t i = next++; i < notes.size() && i < first_failure.load(); i = next++) {
            PlannedNote& note = planned[i];
            auto text = read_utf8_file(notes[i].path);
            if (!text) {
                note.read_error = text.message();
                size_t seen = first_failure.load();
                while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                }
                continue;
            }
            note.rewritten = rewrite_wiki_links(*text, renames);
            if (note.rewritten && keep_text) note.text = std::move(text).value();
        }
    });
    return planned;
}

// Carries out the renames in order; when one fails, the ones before it are reversed, last first.
Status run_path_moves(const std::vector<PathMove>& moves) {
    for (size_t k = 0; k < moves.size(); ++k) {
        Status moved = check_fault(MoveStep::PathRename, k);
        // Nothing is ever renamed over an existing entry: a name taken meanwhile fails the step.
        if (moved) moved = platform::rename_no_replace(moves[k].from, moves[k].to);
        if (moved) continue;
        std::string message =
            std::string(CANNOT_RENAME) + display_path(moves[k].from) + ": " + moved.message();
        size_t undo_index = 0;
        for (size_t j = k; j-- > 0;) {
            Status back = check_fault(MoveStep::UndoRename, undo_index++);
            if (back) back = platform::rename_no_replace(moves[j].to, moves[j].from);
            if (!back) {
                message +=
                    "\n" + std::string(CANNOT_RESTORE) + display_path(moves[j].to) + ": " + back.message();
            }
        }
        return fail(std::move(message));
    }
    return {};
}

// Writes the planned rewrites, then moves the histories and the entry. `written` receives every
// note rewritten, for the caller's undo.
Status apply_entry_move(const std::vector<NoteRewrite>& rewrites, const fs::path& vault_root,
                        std::vector<WrittenNote>& written, const fs::path& new_path, const fs::path& old_path,
                        const std::vector<MovedFile>& moved) {
    for (size_t i = 0; i < rewrites.size(); ++i) {
        const NoteRewrite& rewrite = rewrites[i];
        std::string current = TRY(platform::read_whole_file(rewrite.note_path));
        // Another program changed the note after it was planned: its change must not be lost.
        if (current != rewrite.original) return fail(rewrite.rel_path + std::string(CHANGED_DURING_RENAME));
        fs::path note = TRY(resolve_vault_path(vault_root, rewrite.rel_path));
        TRY(save_history_snapshot(vault_root, rewrite.rel_path, note, std::nullopt));
        TRY(check_fault(MoveStep::RewriteWrite, i));
        TRY(write_atomic(rewrite.note_path, rewrite.rewritten));
        written.push_back(WrittenNote{rewrite.note_path, rewrite.original});
    }
    if (new_path.has_parent_path()) {
        if (auto made = platform::create_directories(new_path.parent_path()); !made) {
            return fail(std::string(FAILED_TO_CREATE_TARGET_DIR) + made.message());
        }
    }
    fs::path batch = TRY(new_history_archive_batch_dir(vault_root));
    std::vector<PathMove> moves;
    for (const MovedFile& file : moved) {
        if (!is_md_path(file.old_path) && !has_extension_ignoring_case(file.old_path, "canvas")) continue;
        fs::path old_history = note_history_dir(vault_root, file.old_path);
        fs::path new_history = note_history_dir(vault_root, file.new_path);
        if (TRY(platform::stat_path(new_history, false))) {
            // An earlier note's history at the new place is kept in the archive, never overwritten.
            TRY(platform::create_directories(batch));
            fs::path name = new_history.filename();
            if (name.empty()) return fail(std::string(MISSING_HISTORY_DIRECTORY_NAME));
            moves.push_back(PathMove{new_history, batch / name});
        }
        if (TRY(platform::stat_path(old_history, false))) {
            moves.push_back(PathMove{old_history, new_history});
        }
    }
    moves.push_back(PathMove{old_path, new_path});
    return run_path_moves(moves);
}

}  // namespace

std::string rebase_path_prefix(std::string_view old_rel, std::string_view new_rel, std::string_view path) {
    if (path == old_rel) return std::string(new_rel);
    if (path.size() > old_rel.size() && path.starts_with(old_rel) && path[old_rel.size()] == '/') {
        return std::string(new_rel) + std::string(path.substr(old_rel.size()));
    }
    return std::string(path);
}

RenameMap build_link_rename_map(const std::vector<MovedFile>& moved, const TitleCounts& title_counts) {
    RenameMap map;
    for (const MovedFile& file : moved) {
        map[text::to_lower(file.old_path)] = file.new_path;
        if (!is_md_path(file.old_path) || !is_md_path(file.new_path)) continue;
        std::string old_stem = file.old_path.substr(0, file.old_path.size() - 3);
        std::string new_stem = file.new_path.substr(0, file.new_path.size() - 3);
        map[text::to_lower(old_stem)] = new_stem;
        std::string old_title = note_title_from_path(file.old_path);
        std::string new_title = note_title_from_path(file.new_path);
        if (old_title == new_title) continue;
        std::string old_key = text::to_lower(old_title);
        auto count = title_counts.find(old_key);
        // A title that two notes share names neither of them for sure, so its links stay.
        if (count == title_counts.end() || count->second != 1) continue;
        bool new_title_taken = title_counts.contains(text::to_lower(new_title));
        map.emplace(std::move(old_key), new_title_taken ? new_stem : new_title);
    }
    return map;
}

Result<std::vector<std::string>> move_entry(const fs::path& vault_root, std::string_view old_rel_path,
                                            std::string_view new_rel_path, bool update_links,
                                            bool preview_only,
                                            const std::optional<std::vector<std::string>>& approved_files) {
    FileOpsGuard guard = TRY(lock_file_operations());
    fs::path old_path = TRY(resolve_vault_path(vault_root, old_rel_path));
    fs::path new_path = TRY(resolve_vault_path(vault_root, new_rel_path));

    auto source = platform::stat_path(old_path, true);
    if (!source.ok() || !source->has_value()) return fail(std::string(SOURCE_ENTRY_DOES_NOT_EXIST));
    const std::vector<std::string> old_parts = path_components(old_path);
    const std::vector<std::string> new_parts = path_components(new_path);
    if (old_parts == new_parts) return std::vector<std::string>{};
    if (new_parts.size() > old_parts.size() &&
        std::equal(old_parts.begin(), old_parts.end(), new_parts.begin())) {
        return fail(std::string(CANNOT_MOVE_FOLDER_INSIDE_ITSELF));
    }
    if (TRY(platform::stat_path(new_path, false))) return fail(std::string(TARGET_ALREADY_EXISTS));

    const std::string old_rel = vault_relative_path(vault_root, old_path);
    const std::string new_rel = vault_relative_path(vault_root, new_path);
    const std::string old_lower = text::to_lower(old_rel);
    const std::string new_lower = text::to_lower(new_rel);
    std::set<std::string> conflicts = TRY(conflict_paths(vault_root));
    for (const std::string& conflict : conflicts) {
        std::string lower = text::to_lower(conflict);
        if (at_or_below(lower, old_lower) || at_or_below(lower, new_lower)) {
            return fail(std::string(PENDING_MOVE_CONFLICT));
        }
    }

    EntryPaths entries = TRY(collect_entry_paths(vault_root, old_path));
    std::vector<MovedFile> moved;
    std::vector<std::string> new_files;
    std::vector<std::string> new_folders;
    for (const std::string& file : entries.files) {
        moved.push_back(MovedFile{file, rebase_path_prefix(old_rel, new_rel, file)});
        new_files.push_back(moved.back().new_path);
    }
    for (const std::string& folder : entries.folders) {
        new_folders.push_back(rebase_path_prefix(old_rel, new_rel, folder));
    }

    std::vector<std::string> affected;
    std::vector<NoteRewrite> rewrites;
    if (update_links && !moved.empty()) {
        TitleCounts title_counts;
        std::vector<NoteFile> notes = TRY(walk_notes(vault_root, title_counts));
        const RenameMap renames = build_link_rename_map(moved, title_counts);
        std::vector<PlannedNote> planned = plan_notes(notes, renames, !preview_only);
        for (size_t i = 0; i < notes.size(); ++i) {
            PlannedNote& plan = planned[i];
            if (plan.read_error) return fail(path_message(notes[i].path, *plan.read_error));
            if (!plan.rewritten) continue;
            affected.push_back(rebase_path_prefix(old_rel, new_rel, notes[i].rel_path));
            if (!preview_only) {
                rewrites.push_back(NoteRewrite{std::move(notes[i].path), std::move(notes[i].rel_path),
                                               std::move(plan.text), std::move(*plan.rewritten)});
            }
        }
    }
    std::sort(affected.begin(), affected.end());
    if (preview_only) return affected;

    if (approved_files) {
        std::set<std::string> approved(approved_files->begin(), approved_files->end());
        std::set<std::string> planned(affected.begin(), affected.end());
        if (approved != planned) return fail(std::string(AFFECTED_FILES_CHANGED));
    }

    std::vector<WrittenNote> written;
    Status applied = apply_entry_move(rewrites, vault_root, written, new_path, old_path, moved);
    if (applied) {
        record_local_deletions(vault_root, entries.files, entries.folders);
        record_local_creations(vault_root, new_files, new_folders);
        return affected;
    }
    std::string message = applied.message();
    for (size_t i = written.size(), undo_index = 0; i-- > 0; ++undo_index) {
        Status restored = check_fault(MoveStep::UndoRewrite, undo_index);
        if (restored) restored = write_atomic(written[i].note_path, written[i].original);
        if (!restored) {
            message += "\n" + std::string(CANNOT_RESTORE) + display_path(written[i].note_path) + ": " +
                       restored.message();
        }
    }
    return fail(std::move(message));
}

void set_move_fault_hook_for_tests(MoveFaultHook hook) {
    std::lock_guard lock(hook_mutex());
    installed_hook() = std::move(hook);
}

}  // namespace lumaret::vault
