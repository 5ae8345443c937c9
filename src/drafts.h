#pragma once

// The draft store: the text of an open note or canvas that the user changed but has not saved yet,
// kept outside the vault so that the change survives a crash or a failed save.
//
// Layout, each level below the one before it:
//   local data dir (canonical) / .lumaret-drafts-v1 / {vault hash} / {draft id}.bin
// where the vault hash is the SHA-256 of the canonical vault path (64 lower-case hex digits) and
// the draft id is 32 ASCII hex digits chosen by the caller, kept in the letter case it came in. A
// draft file holds the compact JSON of `Draft`, protected for the current user and nothing else.
// A draft's revision is the SHA-256 of its file's bytes as stored; callers receive revisions only
// from `write_draft` and `list_draft_files` and hand them back to `finish_draft_file`.
//
// Every operation works on the vault it is given; the commands check first that this vault is the
// active one and run all draft operations one at a time (`run_draft_operation`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "settings/replies.h"

namespace lumaret {

// One stored draft. `vault` is the vault hash, not the vault path; `updated` is signed Unix
// milliseconds.
struct Draft {
    std::string vault;
    std::string id;
    std::string path;
    std::string content;
    int64_t updated = 0;
    bool operator==(const Draft&) const = default;
};

template <>
struct json::Record<Draft> {
    static constexpr std::string_view name = "Draft";
    static constexpr auto fields = std::make_tuple(json::field("vault", &Draft::vault, json::REQUIRED),
                                                   json::field("id", &Draft::id, json::REQUIRED),
                                                   json::field("path", &Draft::path, json::REQUIRED),
                                                   json::field("content", &Draft::content, json::REQUIRED),
                                                   json::field("updated", &Draft::updated, json::REQUIRED));
};

}  // namespace lumaret

namespace lumaret::drafts {

inline constexpr std::string_view DRAFT_STORE_DIR_NAME = ".lumaret-drafts-v1";
inline constexpr std::string_view DRAFT_FILE_EXTENSION = ".bin";

inline constexpr std::string_view VAULT_CHANGED = "Vault changed";
inline constexpr std::string_view DRAFT_STORAGE_OVERLAPS_VAULT = "Draft storage overlaps vault";
inline constexpr std::string_view INVALID_DRAFT_DIRECTORY = "Invalid draft directory";
inline constexpr std::string_view INVALID_DRAFT_ID = "Invalid draft id";
inline constexpr std::string_view INVALID_DRAFT_PATH = "Invalid draft path";
inline constexpr std::string_view DRAFT_BELONGS_ELSEWHERE = "Draft belongs to another file or vault";
inline constexpr std::string_view DRAFT_CHANGED = "Draft changed";
inline constexpr std::string_view RECOVERY_COPY_DIFFERS =
    "Recovery copy already exists with different content";
inline constexpr std::string_view RECOVERED_PREFIX = "Recovered-";

// Where one vault's drafts live, found once per operation.
struct DraftDir {
    std::filesystem::path dir;              // the vault folder inside the store
    std::filesystem::path canonical_vault;  // the vault's canonical path
    std::string vault_hash;
};

// A draft as read back, with the revision of the bytes it was read from.
struct StoredDraft {
    Draft draft;
    std::string revision;
};

// The draft store's folder for a vault below `base` (the local data directory), made when absent.
// Refuses a store that lies inside the vault or a vault inside the store, and linked or non-folder
// store levels.
Result<DraftDir> draft_dir_for_vault(const std::filesystem::path& base, std::string_view vault_path);

// The file of draft `id` after the id check and the linked-path check.
Result<std::filesystem::path> draft_file_path(const DraftDir& dir, std::string_view id);

// A draft's note path: "/"-separated non-empty segments that do not begin with ".", no NUL, ":" or
// backslash, ending in ".md" or ".canvas" in any ASCII case.
Status check_draft_path(std::string_view path);

// Stores (or replaces) a draft and answers its new revision. Never reads an earlier draft or the note.
Result<std::string> write_draft(const DraftDir& dir, std::string_view id, std::string_view rel_path,
                                std::string_view content);

// Reads and checks one stored draft.
Result<StoredDraft> read_draft_file(const DraftDir& dir, std::string_view id);

// The vault's drafts, newest first; files that cannot be read as drafts are only counted.
Result<DraftList> list_draft_files(const DraftDir& dir);

// Removes a draft that is still at `revision`. With `restore`, first writes the draft's text as a
// new file "Recovered-{updated}-{id prefix}.{md|canvas}" in the vault's top folder and answers that
// name. A draft that no longer exists answers none and changes nothing.
Result<std::optional<std::string>> finish_draft_file(const DraftDir& dir, std::string_view id,
                                                     std::string_view revision, bool restore);

// The frame of every draft command: takes the drafts mutex, checks that `vault_path` is the active
// vault ("Vault changed"), finds the vault's draft folder below `base` and runs `operation` on it,
// all under the mutex. A poisoned mutex answers the poisoned-lock text from then on.
using DraftOperation = std::function<Result<std::string>(const DraftDir&)>;
Result<std::string> run_draft_operation(const std::filesystem::path& base, std::string_view vault_path,
                                        const DraftOperation& operation);

// Tests: marks the drafts mutex as left behind by a failed holder.
void poison_drafts_lock_for_tests();
// Tests: clears that mark again, so that later tests in the same process can use the store.
void reset_drafts_lock_for_tests();

}  // namespace lumaret::drafts
