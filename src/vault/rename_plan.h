#pragma once

// The record that lets a rename or move survive being killed halfway.
//
// Before rename and move rewrites its first note (or moves a history folder), it writes a small
// record of its plan into the vault's `.lumaret` folder: the old and new path, one line per note it
// rewrites (the SHA-256 digests of the note's text before and after) and the renames it will carry
// out, in order. The record is removed once the move, the history carry-over and the
// synchronisation's bookkeeping are done. A record found when a vault opens therefore belongs to a
// run that was killed: when every planned rewrite is on disk and the old entry is still in place,
// the run is finished; otherwise what it did is undone, rewritten notes being put back from their
// history versions only while they still hold the rename's text. One line on standard error says
// what was done. A record that cannot be read is renamed aside and reported, never acted on.
//
// A cross-process lock on the vault (`flock` on `.lumaret/rename.lock`) is held by a run for as long
// as its record exists, so that a second program opening the same vault never mistakes a live
// run's record for a killed one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lumaret::vault {

inline constexpr std::string_view RENAME_PLAN_FILE_NAME = "rename-plan.json";
inline constexpr std::string_view RENAME_LOCK_FILE_NAME = "rename.lock";
// A damaged record is renamed to "rename-plan.damaged-{unix ms}.json" beside it.
inline constexpr std::string_view DAMAGED_RENAME_PLAN_PREFIX = "rename-plan.damaged-";
inline constexpr uint32_t RENAME_PLAN_FORMAT = 1;
// A record larger than this is damaged: even a vault of a million linking notes stays below it.
inline constexpr uint64_t MAX_RENAME_PLAN_BYTES = 256ull << 20;

// Appended to the error of a failed run whose undo left notes that changed after the rename wrote
// them: "{prefix}{rel}, {rel}, ...". They keep their new text; the version the rename kept of each
// stays in its history.
inline constexpr std::string_view NOTES_LEFT_AS_CHANGED =
    "Changed since the rename wrote them, so kept as they are: ";

// One planned note rewrite: the note's vault-relative path before the move and the digests (64
// lower-case hexadecimal digits) of its text before and after.
struct PlannedRewrite {
    std::string path;
    std::string before;
    std::string after;
    bool operator==(const PlannedRewrite&) const = default;
};

// One planned rename, vault-relative: a history folder, or last of all the entry itself.
struct PlannedMove {
    std::string from;
    std::string to;
    bool operator==(const PlannedMove&) const = default;
};

struct RenamePlan {
    uint32_t format = RENAME_PLAN_FORMAT;
    std::string old_path;
    std::string new_path;
    std::vector<PlannedRewrite> rewrites;
    std::vector<PlannedMove> moves;
    bool operator==(const RenamePlan&) const = default;
};

}  // namespace lumaret::vault

namespace lumaret {

template <>
struct json::Record<vault::PlannedRewrite> {
    static constexpr std::string_view name = "PlannedRewrite";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &vault::PlannedRewrite::path, json::REQUIRED),
                        json::field("before", &vault::PlannedRewrite::before, json::REQUIRED),
                        json::field("after", &vault::PlannedRewrite::after, json::REQUIRED));
};

template <>
struct json::Record<vault::PlannedMove> {
    static constexpr std::string_view name = "PlannedMove";
    static constexpr auto fields =
        std::make_tuple(json::field("from", &vault::PlannedMove::from, json::REQUIRED),
                        json::field("to", &vault::PlannedMove::to, json::REQUIRED));
};

template <>
struct json::Record<vault::RenamePlan> {
    static constexpr std::string_view name = "RenamePlan";
    static constexpr auto fields =
        std::make_tuple(json::field("format", &vault::RenamePlan::format, json::REQUIRED),
                        json::field("old_path", &vault::RenamePlan::old_path, json::REQUIRED),
                        json::field("new_path", &vault::RenamePlan::new_path, json::REQUIRED),
                        json::field("rewrites", &vault::RenamePlan::rewrites, json::REQUIRED),
                        json::field("moves", &vault::RenamePlan::moves, json::REQUIRED));
};

}  // namespace lumaret

namespace lumaret::vault {

// `.lumaret/rename-plan.json` of a vault.
std::filesystem::path rename_plan_path(const std::filesystem::path& vault_root);

// Reads a record by the strict rules of stored documents and checks that it can only ever name
// notes, history folders and the entry inside the vault; the reason when it cannot be used.
Result<RenamePlan> parse_rename_plan(const std::filesystem::path& vault_root, std::string_view text);

// Writes the record with the atomic write (creating `.lumaret` when needed).
Status write_rename_plan(const std::filesystem::path& vault_root, const RenamePlan& plan);
// Removes the record; a failure leaves it for the next opening, which then finds the run done.
void remove_rename_plan(const std::filesystem::path& vault_root);

// A hold on a vault's rename lock. The lock file is removed when the hold ends, so a vault keeps
// no trace of it between runs.
class RenameLock {
public:
    RenameLock() = default;
    RenameLock(RenameLock&& other) noexcept;
    RenameLock& operator=(RenameLock&& other) noexcept;
    RenameLock(const RenameLock&) = delete;
    RenameLock& operator=(const RenameLock&) = delete;
    ~RenameLock();

    bool held() const { return fd_ >= 0; }

private:
    friend Result<std::optional<RenameLock>> lock_vault_renames(const std::filesystem::path&, bool);
    RenameLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void release();

    int fd_ = -1;
    std::filesystem::path path_;
};

// Takes the vault's rename lock, waiting for another program's run with `wait`, otherwise
// answering none while it is held elsewhere. A file system without such locks gives an empty hold,
// which excludes nothing.
Result<std::optional<RenameLock>> lock_vault_renames(const std::filesystem::path& vault_root, bool wait);

// Finishes or undoes a run whose record is still there, for a caller that holds the
// file-operations lock and the vault's rename lock. Answers the line that says what was done, or
// none when there was no record.
std::optional<std::string> recover_rename_locked(const std::filesystem::path& vault_root);

// What opening a vault does about a killed run: when a record is there and no other program holds
// the vault's rename lock, takes the file-operations lock and recovers it. Answers the line written
// to standard error (none when there was nothing to do). Never fails the opening.
std::optional<std::string> recover_interrupted_rename(const std::filesystem::path& vault_root);

// The same for a caller that already holds the file-operations lock (a rename about to plan).
std::optional<std::string> recover_interrupted_rename_here(const std::filesystem::path& vault_root);

// ---- Shared with the undo of a failed run ----

// A note that the rename rewrote, as its undo sees it.
struct RewrittenNote {
    std::filesystem::path note;  // where it lies now
    std::string rel_path;        // names its history folder
    std::string before;          // digest of the text to put back
    std::string after;           // digest of the text the rename wrote
    // A version that probably holds the text to put back (checked before use).
    std::optional<std::filesystem::path> version;
    // The text to put back, for a copy when no version holds it; none in a recovery.
    std::optional<std::string> before_text;
};

enum class RestoreOutcome : uint8_t {
    Restored,   // the note holds its text from before the rename again
    Untouched,  // it already held that text: the rename never wrote it
    Left,       // it changed after the rename wrote it and keeps that change
    Failed,     // it could not be put back; `error` says why
};

struct NoteRestore {
    RestoreOutcome outcome = RestoreOutcome::Failed;
    std::string error;
};

// Puts a rewritten note's earlier text back, but only while the note still holds exactly the
// rename's text. The note and the history version swap places in one step, so nothing is copied
// and a save that another program makes at that moment is kept (swapped straight back, its note
// left as that program wrote it). Runs under the file-operations lock.
NoteRestore restore_rewritten_note(const std::filesystem::path& vault_root, const RewrittenNote& note);

}  // namespace lumaret::vault
