#include "vault/rename_plan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "common/digest.h"
#include "common/os_error.h"
#include "common/time.h"
#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault/entries.h"
#include "vault/file_lock.h"
#include "vault/history.h"
#include "vault/paths.h"
#include "vault/sync_hooks.h"
#include "vault/trash.h"

namespace lumaret::vault {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LINE_PREFIX = "lumaret: ";
constexpr std::string_view NO_VERSION_HOLDS_TEXT = "no history version holds its text from before the rename";
constexpr std::string_view HISTORY_PREFIX = ".lumaret/history/";
constexpr std::string_view HISTORY_ARCHIVE_PREFIX = ".lumaret/history-archive/";

fs::path app_dir(const fs::path& vault_root) {
    return vault_root / std::string(APP_DIR_NAME);
}

bool is_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A vault-relative path in exactly the form the rename writes: accepted by the path guard, not the
// vault itself, and unchanged by the relative form, so that no spelling can reach anything else.
bool is_plain_rel_path(const fs::path& vault_root, const std::string& rel) {
    if (rel.empty()) return false;
    auto resolved = resolve_vault_path(vault_root, rel);
    return resolved.ok() && vault_relative_path(vault_root, *resolved) == rel;
}

bool is_history_path(const fs::path& vault_root, const std::string& rel) {
    bool below = (rel.starts_with(HISTORY_PREFIX) && rel.size() > HISTORY_PREFIX.size()) ||
                 (rel.starts_with(HISTORY_ARCHIVE_PREFIX) && rel.size() > HISTORY_ARCHIVE_PREFIX.size());
    return below && is_plain_rel_path(vault_root, rel);
}

bool is_inside_app_dir(const std::string& rel) {
    return rel == APP_DIR_NAME || (rel.starts_with(APP_DIR_NAME) && rel[APP_DIR_NAME.size()] == '/');
}

Status check_plan(const fs::path& vault_root, const RenamePlan& plan) {
    if (plan.format != RENAME_PLAN_FORMAT) {
        return fail("unknown record format " + std::to_string(plan.format));
    }
    for (const std::string* entry : {&plan.old_path, &plan.new_path}) {
        if (!is_plain_rel_path(vault_root, *entry) || is_inside_app_dir(*entry)) {
            return fail("invalid entry path \"" + *entry + "\"");
        }
    }
    if (plan.old_path == plan.new_path) return fail(std::string("the old and the new path are the same"));
    for (const PlannedRewrite& rewrite : plan.rewrites) {
        if (!is_plain_rel_path(vault_root, rewrite.path) || is_inside_app_dir(rewrite.path) ||
            !has_md_extension(fs::path(rewrite.path))) {
            return fail("invalid note path \"" + rewrite.path + "\"");
        }
        if (!is_digest(rewrite.before) || !is_digest(rewrite.after)) {
            return fail("invalid digest for \"" + rewrite.path + "\"");
        }
    }
    if (plan.moves.empty() || plan.moves.back() != PlannedMove{plan.old_path, plan.new_path}) {
        return fail(std::string("the last move is not the entry's"));
    }
    for (size_t i = 0; i + 1 < plan.moves.size(); ++i) {
        const PlannedMove& move = plan.moves[i];
        if (!is_history_path(vault_root, move.from) || !is_history_path(vault_root, move.to)) {
            return fail("invalid history move \"" + move.from + "\" -> \"" + move.to + "\"");
        }
    }
    return {};
}

void report(const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

std::string run_name(const fs::path& vault_root, const RenamePlan& plan) {
    return "the interrupted rename of " + plan.old_path + " to " + plan.new_path + " in " +
           display_path(vault_root);
}

// Renames the damaged record aside under a name no later run reads.
std::string set_aside(const fs::path& vault_root, const std::string& reason) {
    const fs::path record = rename_plan_path(vault_root);
    uint64_t stamp = now_unix_ms();
    for (int attempt = 0; attempt < 16; ++attempt, ++stamp) {
        fs::path aside =
            app_dir(vault_root) / (std::string(DAMAGED_RENAME_PLAN_PREFIX) + std::to_string(stamp) + ".json");
        Status moved = platform::rename_no_replace(record, aside);
        if (moved) {
            (void)platform::fsync_directory(app_dir(vault_root));
            return std::string(LINE_PREFIX) + "set aside a damaged rename record as " + display_path(aside) +
                   " without acting on it: " + reason;
        }
        if (moved.message().find("(os error 17)") == std::string::npos) {
            return std::string(LINE_PREFIX) + "found a damaged rename record " + display_path(record) + " (" +
                   reason + ") and could not set it aside: " + moved.message();
        }
    }
    return std::string(LINE_PREFIX) + "found a damaged rename record " + display_path(record) + " (" +
           reason + ") and could not set it aside";
}

// Which of the paths that the planned renames touch exist, keyed by vault-relative path.
using Presence = std::map<std::string, bool>;

// What the paths looked like before the first rename: each rename's source existed and its target
// did not, where an earlier rename of the plan does not decide it. (A history folder that the run
// itself makes, by keeping a version before a rewrite, exists by the time any rename runs.)
Presence presence_before_moves(const RenamePlan& plan) {
    Presence before;
    for (const PlannedMove& move : plan.moves) {
        before.emplace(move.from, true);
        before.emplace(move.to, false);
    }
    return before;
}

Presence after_moves(Presence presence, const RenamePlan& plan, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        presence[plan.moves[i].from] = false;
        presence[plan.moves[i].to] = true;
    }
    return presence;
}

Result<Presence> presence_on_disk(const fs::path& vault_root, const RenamePlan& plan) {
    Presence now;
    for (const PlannedMove& move : plan.moves) {
        for (const std::string* rel : {&move.from, &move.to}) {
            if (now.contains(*rel)) continue;
            fs::path path = TRY(resolve_vault_path(vault_root, *rel));
            now[*rel] = TRY(platform::stat_path(path, false)).has_value();
        }
    }
    return now;
}

// How many of the planned renames were made, when what is on disk is exactly the state after that
// many; none when it matches no such state (something else changed the entries meanwhile).
std::optional<size_t> moves_made(const RenamePlan& plan, const Presence& now) {
    const Presence before = presence_before_moves(plan);
    for (size_t count = 0; count <= plan.moves.size(); ++count) {
        if (after_moves(before, plan, count) == now) return count;
    }
    return std::nullopt;
}

bool note_holds(const fs::path& vault_root, const std::string& rel, const std::string& digest) {
    auto note = resolve_vault_path(vault_root, rel);
    if (!note) return false;
    auto text = platform::read_whole_file(*note);
    return text.ok() && sha256_hex(*text) == digest;
}

// What the finished run would have told the synchronisation: the files and folders now at the new
// place, and where they were before.
void record_finished_move(const fs::path& vault_root, const RenamePlan& plan) {
    auto new_entry = resolve_vault_path(vault_root, plan.new_path);
    if (!new_entry) return;
    auto found = collect_entry_paths(vault_root, *new_entry);
    if (!found) return;
    EntryPaths old_entries;
    for (const std::string& file : found->files)
        old_entries.files.push_back(rebase_path_prefix(plan.new_path, plan.old_path, file));
    for (const std::string& folder : found->folders)
        old_entries.folders.push_back(rebase_path_prefix(plan.new_path, plan.old_path, folder));
    record_local_deletions(vault_root, old_entries.files, old_entries.folders);
    record_local_creations(vault_root, found->files, found->folders);
}

// Makes the renames from `first` on, in order; the first failure stops it and says how many were
// made in all.
Status finish_moves(const fs::path& vault_root, const RenamePlan& plan, size_t first, size_t& made) {
    made = first;
    for (size_t i = first; i < plan.moves.size(); ++i) {
        fs::path from = TRY(resolve_vault_path(vault_root, plan.moves[i].from));
        fs::path to = TRY(resolve_vault_path(vault_root, plan.moves[i].to));
        if (to.has_parent_path()) TRY(platform::create_directories(to.parent_path()));
        if (auto moved = platform::rename_no_replace(from, to); !moved) {
            return fail(std::string(CANNOT_RENAME) + display_path(from) + ": " + moved.message());
        }
        made = i + 1;
    }
    return {};
}

std::string joined_list(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// Reverses the `made` renames, last first, and puts back the notes that still hold the rename's
// text. Without a count (the entries match no planned state) no rename is touched. The record is
// removed only when nothing failed, so that a later opening tries again.
std::string undo_run(const fs::path& vault_root, const RenamePlan& plan, std::optional<size_t> made,
                     const std::string& why) {
    std::vector<std::string> failures;
    if (!made)
        failures.push_back("the entry and its histories match no planned state and were left as they are");
    for (size_t i = made.value_or(0); i-- > 0;) {
        auto from = resolve_vault_path(vault_root, plan.moves[i].from);
        auto to = resolve_vault_path(vault_root, plan.moves[i].to);
        if (!from || !to) continue;
        if (auto back = platform::rename_no_replace(*to, *from); !back) {
            failures.push_back("could not move " + plan.moves[i].to + " back: " + back.message());
            break;
        }
    }
    size_t restored = 0;
    std::vector<std::string> left;
    for (const PlannedRewrite& rewrite : plan.rewrites) {
        auto note = resolve_vault_path(vault_root, rewrite.path);
        if (!note) continue;
        NoteRestore outcome = restore_rewritten_note(
            vault_root,
            RewrittenNote{*note, rewrite.path, rewrite.before, rewrite.after, std::nullopt, std::nullopt});
        switch (outcome.outcome) {
            case RestoreOutcome::Restored:
                ++restored;
                break;
            case RestoreOutcome::Untouched:
                break;
            case RestoreOutcome::Left:
                left.push_back(rewrite.path);
                break;
            case RestoreOutcome::Failed:
                failures.push_back("could not restore " + rewrite.path + ": " + outcome.error);
                break;
        }
    }
    std::string line = std::string(LINE_PREFIX) + "undid " + run_name(vault_root, plan) + " (" + why +
                       "): " + std::to_string(restored) + " notes restored from their history";
    if (!left.empty()) line += "; kept as changed since the rename: " + joined_list(left);
    if (!failures.empty()) {
        line += "; " + joined_list(failures) + "; the record stays for the next opening";
    } else {
        remove_rename_plan(vault_root);
    }
    return line;
}

std::string finished_line(const fs::path& vault_root, const RenamePlan& plan, const std::string& what) {
    record_finished_move(vault_root, plan);
    remove_rename_plan(vault_root);
    return std::string(LINE_PREFIX) + "finished " + run_name(vault_root, plan) + ": " + what;
}

std::string act_on(const fs::path& vault_root, const RenamePlan& plan) {
    auto now = presence_on_disk(vault_root, plan);
    if (!now) {
        return std::string(LINE_PREFIX) + "left " + run_name(vault_root, plan) +
               " as it is, because its state cannot be read: " + now.message();
    }
    // The entry moves last: once it is at its new place, only the bookkeeping may be missing.
    if (!now->at(plan.old_path) && now->at(plan.new_path)) {
        return finished_line(vault_root, plan, "the move was complete");
    }
    const std::optional<size_t> made = moves_made(plan, *now);
    bool all_written = true;
    for (const PlannedRewrite& rewrite : plan.rewrites) {
        if (!note_holds(vault_root, rewrite.path, rewrite.after)) {
            all_written = false;
            break;
        }
    }
    if (!all_written) {
        // The renames start only after the last rewrite, so with one missing none was made, unless
        // the run's own undo had begun; then the entries tell how far it got.
        return undo_run(vault_root, plan, made ? made : std::optional<size_t>(0),
                        "not every link rewrite was written");
    }
    if (!made) return undo_run(vault_root, plan, made, "the entry or a history is not where planned");
    size_t done = *made;
    if (Status finished = finish_moves(vault_root, plan, *made, done); !finished) {
        return undo_run(vault_root, plan, done, "finishing failed: " + finished.message());
    }
    return finished_line(
        vault_root, plan,
        std::to_string(plan.rewrites.size()) + " notes had their links rewritten, the move is done");
}

}  // namespace

fs::path rename_plan_path(const fs::path& vault_root) {
    return app_dir(vault_root) / std::string(RENAME_PLAN_FILE_NAME);
}

Result<RenamePlan> parse_rename_plan(const fs::path& vault_root, std::string_view text) {
    RenamePlan plan = TRY(json::read_text<RenamePlan>(text));
    TRY(check_plan(vault_root, plan));
    return plan;
}

Status write_rename_plan(const fs::path& vault_root, const RenamePlan& plan) {
    if (::mkdir(app_dir(vault_root).c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(path_error_text(app_dir(vault_root), errno));
    }
    return write_atomic(rename_plan_path(vault_root), json::write(plan));
}

void remove_rename_plan(const fs::path& vault_root) {
    if (::unlink(rename_plan_path(vault_root).c_str()) == 0) {
        (void)platform::fsync_directory(app_dir(vault_root));
    }
}

RenameLock::RenameLock(RenameLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

RenameLock& RenameLock::operator=(RenameLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

RenameLock::~RenameLock() {
    release();
}

void RenameLock::release() {
    if (fd_ < 0) return;
    // Removing the file while still holding the lock is what keeps this safe: whoever opened the old
    // file meanwhile sees, once it gets the lock, that the name no longer leads to it, and starts over.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

Result<std::optional<RenameLock>> lock_vault_renames(const fs::path& vault_root, bool wait) {
    const fs::path folder = app_dir(vault_root);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(path_error_text(folder, errno));
    }
    const fs::path path = folder / std::string(RENAME_LOCK_FILE_NAME);
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) return fail(path_error_text(path, errno));
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            int error_number = errno;
            ::close(fd);
            if (error_number == EWOULDBLOCK) return std::optional<RenameLock>();
            // Without such locks there is nothing to exclude with; the run goes on unguarded.
            if (error_number == ENOLCK || error_number == EOPNOTSUPP || error_number == EINVAL) {
                return std::optional<RenameLock>(RenameLock());
            }
            return fail(path_error_text(path, error_number));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return std::optional<RenameLock>(RenameLock(fd, path));
        }
        // The holder before us removed the file after we opened it: lock the one now there.
        ::close(fd);
    }
}

std::optional<std::string> recover_rename_locked(const fs::path& vault_root) {
    const fs::path record = rename_plan_path(vault_root);
    auto stamp = platform::stat_path(record, false);
    if (stamp.ok() && !stamp->has_value()) return std::nullopt;
    std::string line;
    if (!stamp.ok()) {
        line = std::string(LINE_PREFIX) + "could not look at the rename record " + display_path(record) +
               ": " + stamp.message();
    } else if ((*stamp)->kind != platform::EntryKind::File) {
        line = set_aside(vault_root, "not a regular file");
    } else {
        auto file = platform::open_regular_for_read(record, true);
        auto text = file ? platform::read_file_limited(std::move(file).value(), MAX_RENAME_PLAN_BYTES)
                         : Result<std::optional<std::string>>(std::move(file).error());
        if (!text) {
            line = std::string(LINE_PREFIX) + "could not read the rename record " + display_path(record) +
                   ": " + text.message();
        } else if (!text->has_value()) {
            line = set_aside(vault_root, "larger than any record the rename writes");
        } else if (auto plan = parse_rename_plan(vault_root, **text); !plan) {
            line = set_aside(vault_root, plan.message());
        } else {
            line = act_on(vault_root, *plan);
        }
    }
    report(line);
    return line;
}

std::optional<std::string> recover_interrupted_rename(const fs::path& vault_root) {
    // Most vaults have no record: looking costs one stat, and no lock is taken for it.
    auto stamp = platform::stat_path(rename_plan_path(vault_root), false);
    if (stamp.ok() && !stamp->has_value()) return std::nullopt;
    auto guard = lock_file_operations();
    if (!guard) {
        std::string line = std::string(LINE_PREFIX) + "could not recover an interrupted rename in " +
                           display_path(vault_root) + ": " + guard.message();
        report(line);
        return line;
    }
    return recover_interrupted_rename_here(vault_root);
}

std::optional<std::string> recover_interrupted_rename_here(const fs::path& vault_root) {
    auto stamp = platform::stat_path(rename_plan_path(vault_root), false);
    if (stamp.ok() && !stamp->has_value()) return std::nullopt;
    auto lock = lock_vault_renames(vault_root, false);
    if (!lock) {
        std::string line = std::string(LINE_PREFIX) + "could not recover an interrupted rename in " +
                           display_path(vault_root) + ": " + lock.message();
        report(line);
        return line;
    }
    // Another program holds the lock: its run is alive and removes its own record.
    if (!lock->has_value()) return std::nullopt;
    return recover_rename_locked(vault_root);
}

NoteRestore restore_rewritten_note(const fs::path& vault_root, const RewrittenNote& note) {
    auto current = platform::read_whole_file(note.note);
    if (!current) return {RestoreOutcome::Failed, current.message()};
    const std::string digest = sha256_hex(*current);
    if (digest != note.after) {
        return {digest == note.before ? RestoreOutcome::Untouched : RestoreOutcome::Left, {}};
    }

    auto holds_before = [&](const fs::path& file) {
        auto bytes = platform::read_whole_file(file);
        return bytes.ok() && sha256_hex(*bytes) == note.before;
    };
    std::optional<fs::path> version;
    if (note.version && holds_before(*note.version)) {
        version = note.version;
    } else if (auto versions = history_version_files(vault_root, note.rel_path); versions.ok()) {
        for (const fs::path& file : *versions) {
            if (holds_before(file)) {
                version = file;
                break;
            }
        }
    }
    if (!version) {
        if (!note.before_text) return {RestoreOutcome::Failed, std::string(NO_VERSION_HOLDS_TEXT)};
        // No version to rename back: the one way left is a copy of the text.
        Status written = write_atomic(note.note, *note.before_text);
        if (!written) return {RestoreOutcome::Failed, written.message()};
        return {RestoreOutcome::Restored, {}};
    }

    // The version takes over the note's permissions, as a rewritten file would.
    struct stat note_stat {};
    if (::stat(note.note.c_str(), &note_stat) == 0) ::chmod(version->c_str(), note_stat.st_mode & 07777);
    const fs::path folder = note.note.parent_path();
    int swapped = platform::rename_exchange(*version, note.note);
    if (swapped != 0 && platform::is_exchange_unsupported(swapped)) {
        if (::rename(version->c_str(), note.note.c_str()) != 0) {
            return {RestoreOutcome::Failed, last_os_error_text()};
        }
        (void)platform::fsync_directory(folder);
        return {RestoreOutcome::Restored, {}};
    }
    if (swapped != 0) return {RestoreOutcome::Failed, os_error_text(swapped)};

    // The version's name now holds what the note held at the swap: normally the rename's text,
    // which is no longer needed.
    auto displaced = platform::read_whole_file(*version);
    if (displaced.ok() && sha256_hex(*displaced) == note.after) {
        ::unlink(version->c_str());
        (void)platform::fsync_directory(folder);
        (void)platform::fsync_directory(version->parent_path());
        return {RestoreOutcome::Restored, {}};
    }
    // Another program saved the note between the comparison and the swap: its text goes back into
    // the note, and the version the rename kept returns to the history.
    int back = platform::rename_exchange(*version, note.note);
    if (back != 0) {
        return {RestoreOutcome::Failed,
                "another program saved it meanwhile; its text is kept in the history as " +
                    display_path(*version) + " (" + os_error_text(back) + ")"};
    }
    return {RestoreOutcome::Left, {}};
}

}  // namespace lumaret::vault
