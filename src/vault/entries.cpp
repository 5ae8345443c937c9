#include "vault/entries.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "common/ascii.h"
#include "common/digest.h"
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
#include "vault/rename_plan.h"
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

// A note already rewritten, with what the undo needs should a later step fail: the text to put
// back, the digests that tell whether the note still holds the rename's text, and the version kept
// just before the rewrite.
struct WrittenNote {
    fs::path note_path;
    std::string rel_path;
    std::string original;
    std::string before_digest;
    std::string after_digest;
    std::optional<fs::path> version;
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
// `undo_failed` tells whether any of those reversals failed.
Status run_path_moves(const std::vector<PathMove>& moves, bool& undo_failed) {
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
                undo_failed = true;
                message +=
                    "\n" + std::string(CANNOT_RESTORE) + display_path(moves[j].to) + ": " + back.message();
            }
        }
        return fail(std::move(message));
    }
    return {};
}

// The renames of the apply step, planned before anything is written so that the record of the run
// can name them: for each moved note or canvas, a history already at the new place goes into the
// archive batch `batch` (whose creation `batch_needed` asks for), and its own history follows it;
// last, the entry itself.
// `rewritten` names the notes whose rewrite keeps a version first, so that their history exists
// by the time the renames run.
Result<std::vector<PathMove>> plan_path_moves(const fs::path& vault_root, const fs::path& new_path,
                                              const fs::path& old_path, const std::vector<MovedFile>& moved,
                                              const std::set<std::string>& rewritten, const fs::path& batch,
                                              bool& batch_needed) {
    std::vector<PathMove> moves;
    for (const MovedFile& file : moved) {
        if (!is_md_path(file.old_path) && !has_extension_ignoring_case(file.old_path, "canvas")) continue;
        fs::path old_history = note_history_dir(vault_root, file.old_path);
        fs::path new_history = note_history_dir(vault_root, file.new_path);
        if (TRY(platform::stat_path(new_history, false))) {
            // An earlier note's history at the new place is kept in the archive, never overwritten.
            batch_needed = true;
            fs::path name = new_history.filename();
            if (name.empty()) return fail(std::string(MISSING_HISTORY_DIRECTORY_NAME));
            moves.push_back(PathMove{new_history, batch / name});
        }
        if (rewritten.contains(file.old_path) || TRY(platform::stat_path(old_history, false))) {
            moves.push_back(PathMove{old_history, new_history});
        }
    }
    moves.push_back(PathMove{old_path, new_path});
    return moves;
}

// Another program saved the note between the comparison and the swap, and the swap handed its text
// back in `displaced`. Swapping again returns that text to the note; should that fail, the text
// becomes the note's newest version and the undo puts it back. The run stops either way.
Status keep_foreign_save(const fs::path& vault_root, const NoteRewrite& rewrite, const fs::path& displaced,
                         std::vector<WrittenNote>& written, const std::string& after_digest) {
    const std::string changed = rewrite.rel_path + std::string(CHANGED_DURING_RENAME);
    if (platform::rename_exchange(displaced, rewrite.note_path) == 0) {
        auto ours = platform::read_whole_file(displaced);
        if (ours.ok() && *ours == rewrite.rewritten) {
            ::unlink(displaced.c_str());
        } else {
            // A still later save reached the note in between: it is kept as a version.
            (void)adopt_history_version(vault_root, rewrite.rel_path, displaced);
        }
        return fail(changed);
    }
    auto foreign = platform::read_whole_file(displaced);
    if (foreign.ok() && adopt_history_version(vault_root, rewrite.rel_path, displaced)) {
        written.push_back(WrittenNote{rewrite.note_path, rewrite.rel_path, *foreign, sha256_hex(*foreign),
                                      after_digest, std::nullopt});
    }
    return fail(changed);
}

// Writes one planned rewrite after checking that the note still holds the text it was planned from.
// The rewritten text swaps places with the note, so that a save another program makes just after
// the check is caught rather than overwritten.
Status write_rewrite(const fs::path& vault_root, const NoteRewrite& rewrite, size_t index,
                     const std::string& before_digest, const std::string& after_digest,
                     std::vector<WrittenNote>& written) {
    std::string current = TRY(platform::read_whole_file(rewrite.note_path));
    // Another program changed the note after it was planned: its change must not be lost.
    if (current != rewrite.original) return fail(rewrite.rel_path + std::string(CHANGED_DURING_RENAME));
    fs::path note = TRY(resolve_vault_path(vault_root, rewrite.rel_path));
    TRY(save_history_snapshot(vault_root, rewrite.rel_path, note, std::nullopt));
    // The version just kept is the newest; the undo checks its text before it renames it back.
    std::optional<fs::path> version;
    if (auto versions = history_version_files(vault_root, rewrite.rel_path);
        versions.ok() && !versions->empty())
        version = versions->front();
    TRY(check_fault(MoveStep::RewriteWrite, index));
    std::optional<fs::path> displaced = TRY(write_atomic_exchanging(rewrite.note_path, rewrite.rewritten));
    if (displaced) {
        auto held = platform::read_whole_file(*displaced);
        if (!held.ok() || *held != rewrite.original) {
            return keep_foreign_save(vault_root, rewrite, *displaced, written, after_digest);
        }
        ::unlink(displaced->c_str());
    }
    written.push_back(WrittenNote{rewrite.note_path, rewrite.rel_path, rewrite.original, before_digest,
                                  after_digest, version});
    return {};
}

// Writes the planned rewrites, then moves the histories and the entry. `written` receives every
// note rewritten, for the caller's undo; `recorded` tells whether a record of the run was written,
// and `undo_failed` whether reversing the renames failed somewhere.
Status apply_entry_move(const std::vector<NoteRewrite>& rewrites, const fs::path& vault_root,
                        std::vector<WrittenNote>& written, const fs::path& new_path, const fs::path& old_path,
                        const std::vector<MovedFile>& moved, std::optional<RenameLock>& rename_lock,
                        bool& recorded, bool& undo_failed) {
    fs::path batch = TRY(new_history_archive_batch_dir(vault_root));
    bool batch_needed = false;
    std::set<std::string> rewritten;
    for (const NoteRewrite& rewrite : rewrites) rewritten.insert(rewrite.rel_path);
    std::vector<PathMove> moves =
        TRY(plan_path_moves(vault_root, new_path, old_path, moved, rewritten, batch, batch_needed));

    std::vector<std::pair<std::string, std::string>> digests;
    digests.reserve(rewrites.size());
    for (const NoteRewrite& rewrite : rewrites)
        digests.emplace_back(sha256_hex(rewrite.original), sha256_hex(rewrite.rewritten));
    // A single rename cannot be caught halfway; anything more is recorded before it starts.
    if (!rewrites.empty() || moves.size() > 1) {
        RenamePlan plan;
        plan.old_path = vault_relative_path(vault_root, old_path);
        plan.new_path = vault_relative_path(vault_root, new_path);
        for (size_t i = 0; i < rewrites.size(); ++i)
            plan.rewrites.push_back(
                PlannedRewrite{rewrites[i].rel_path, digests[i].first, digests[i].second});
        for (const PathMove& move : moves)
            plan.moves.push_back(PlannedMove{vault_relative_path(vault_root, move.from),
                                             vault_relative_path(vault_root, move.to)});
        // The lock keeps another program that opens the vault from taking the record for a killed
        // run's; a record that such a run left is dealt with first, so that this one never replaces it.
        rename_lock = TRY(lock_vault_renames(vault_root, true));
        (void)recover_rename_locked(vault_root);
        TRY(write_rename_plan(vault_root, plan));
        recorded = true;
    }

    for (size_t i = 0; i < rewrites.size(); ++i) {
        TRY(write_rewrite(vault_root, rewrites[i], i, digests[i].first, digests[i].second, written));
    }
    if (new_path.has_parent_path()) {
        if (auto made = platform::create_directories(new_path.parent_path()); !made) {
            return fail(std::string(FAILED_TO_CREATE_TARGET_DIR) + made.message());
        }
    }
    if (batch_needed) TRY(platform::create_directories(batch));
    return run_path_moves(moves, undo_failed);
}

// Puts back the notes already rewritten, last first, each only while it still holds the rename's
// text: a note that another program changed since keeps that change. Appends to `message` every
// note that could not be put back and, on one line, the notes left as changed.
bool undo_rewrites(const fs::path& vault_root, const std::vector<WrittenNote>& written,
                   std::string& message) {
    bool failed = false;
    std::vector<std::string> left;
    for (size_t i = written.size(), undo_index = 0; i-- > 0; ++undo_index) {
        const WrittenNote& note = written[i];
        Status hooked = check_fault(MoveStep::UndoRewrite, undo_index);
        NoteRestore restored{RestoreOutcome::Failed, hooked.ok() ? std::string() : hooked.message()};
        if (hooked) {
            restored = restore_rewritten_note(vault_root,
                                              RewrittenNote{note.note_path, note.rel_path, note.before_digest,
                                                            note.after_digest, note.version, note.original});
        }
        if (restored.outcome == RestoreOutcome::Left) left.insert(left.begin(), note.rel_path);
        if (restored.outcome != RestoreOutcome::Failed) continue;
        failed = true;
        message += "\n" + std::string(CANNOT_RESTORE) + display_path(note.note_path) + ": " + restored.error;
    }
    if (!left.empty()) {
        message += "\n" + std::string(NOTES_LEFT_AS_CHANGED);
        for (size_t i = 0; i < left.size(); ++i) message += (i ? ", " : "") + left[i];
    }
    return failed;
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
    // A record left by a run that was killed is dealt with before this run looks at the files.
    if (!preview_only) (void)recover_interrupted_rename_here(vault_root);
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
    std::optional<RenameLock> rename_lock;
    bool recorded = false;
    bool undo_failed = false;
    Status applied = apply_entry_move(rewrites, vault_root, written, new_path, old_path, moved, rename_lock,
                                      recorded, undo_failed);
    if (applied) {
        record_local_deletions(vault_root, entries.files, entries.folders);
        record_local_creations(vault_root, new_files, new_folders);
        if (recorded) remove_rename_plan(vault_root);
        return affected;
    }
    std::string message = applied.message();
    if (undo_rewrites(vault_root, written, message)) undo_failed = true;
    // A run whose undo is complete leaves nothing to recover; otherwise the record stays, and the
    // next opening of the vault puts back what can still be put back.
    if (recorded && !undo_failed) remove_rename_plan(vault_root);
    return fail(std::move(message));
}

void set_move_fault_hook_for_tests(MoveFaultHook hook) {
    std::lock_guard lock(hook_mutex());
    installed_hook() = std::move(hook);
}

}  // namespace lumaret::vault
