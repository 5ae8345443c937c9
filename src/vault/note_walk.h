#pragma once

// The note walker: lists the Markdown notes of one vault for the note index.
//
// For every note it gives the vault-relative path, the last-write time and, where the file system
// gives a trustworthy identity, a native stamp that lets the index take an earlier parse over
// without opening the file. Each folder is read with one directory listing plus one statx per note
// relative to the open folder, so no note is opened during the walk; a large vault's folders are
// listed on a few threads at once. Links are never followed, dot-names are passed over (the vault's
// own `.lumaret` folder with them), and folders that cannot be read are recorded as skipped; only an
// unreadable vault root fails the walk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/digest.h"
#include "common/result.h"

namespace lumaret::vault {

inline constexpr std::string_view CANNOT_LIST_VAULT = "Cannot list vault: ";

// At most this many skipped paths are kept; the count goes on beyond it.
inline constexpr size_t MAX_SKIPPED_FILES = 100;

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01: stamps keep their times in ticks since 1601,
// the form the stored index cache uses on every platform.
inline constexpr int64_t TICKS_1601_TO_1970 = 116444736000000000;
inline constexpr int64_t TICKS_PER_SECOND = 10000000;
// A change closer than this to the start of the walk may be followed by another one within the same
// timestamp, so such a note is identified by its content instead.
inline constexpr uint64_t STAMP_SETTLE_MS = 20;

// A file's identity as the walk sees it. The name of the first field is historical: it holds the
// file's creation time in ticks (0 where the file system keeps none). `id` is the inode number,
// `changed` and `modified` the change and last-write times in ticks, `size` the size in bytes.
struct NativeStamp {
    uint64_t device = 0;
    uint64_t id = 0;
    int64_t changed = 0;
    int64_t modified = 0;
    uint64_t size = 0;
    bool operator==(const NativeStamp&) const = default;
};

// The stamp under which the index keeps a parsed note: the native stamp of the walk, or the SHA-256
// of the note's bytes for notes without a trustworthy native stamp.
using Version = std::variant<NativeStamp, Sha256Digest>;

// One note found by the walk. Its absolute path is the walk root joined with `rel_path`; it is built
// only for the few notes that are read, not for every note of a rescan.
struct WalkedNote {
    std::string rel_path;              // the folder names and the file name joined with "/", as listed
    std::optional<NativeStamp> stamp;  // only under `is_trustworthy_stamp`
    uint64_t modified_ms = 0;          // last-write time in Unix milliseconds; 0 before 1970
};

// The skipped list of one index scan: the first paths (vault-relative) and the count of all.
struct SkippedNotes {
    std::vector<std::string> files;
    uint64_t count = 0;
};

// Counts one failure and keeps its vault-relative path ("." for the root) while fewer than
// MAX_SKIPPED_FILES are kept.
void record_skipped_note(SkippedNotes& skipped, const std::filesystem::path& root,
                         const std::filesystem::path& path);

// Whether a file name is a note's: the text after its last "." is "md" in any ASCII case.
bool is_note_file_name(std::string_view name);

// Whether a native stamp identifies the file's content well enough to skip reading it: the change
// time has a fraction of a second (whole seconds mean a coarse file system), is after 1601, the file
// id is known, and the change lies more than STAMP_SETTLE_MS before the walk started.
bool is_trustworthy_stamp(const NativeStamp& stamp, uint64_t scan_start_ms);

// Unix milliseconds of a tick time; 0 before 1970.
uint64_t unix_ms_from_ticks(int64_t ticks);
// Ticks of a Unix time given as seconds and nanoseconds (the nanoseconds below 100 are dropped).
int64_t ticks_from_unix(int64_t seconds, uint32_t nanoseconds);

// How a walk lists its folders. Tests use `OrdinaryOnly` to check the fallback listing; it gives
// no stamps.
enum class WalkListing : uint8_t { Bulk, OrdinaryOnly };

struct WalkOptions {
    WalkListing listing = WalkListing::Bulk;
    // The walk's start time for the stamp rule; the clock when none. Tests pass 0 to make every
    // note go without a native stamp.
    std::optional<uint64_t> scan_start_ms;
    // Threads that list folders at once (the calling thread included). Listing is mostly waiting
    // for system calls, so a few threads shorten the walk of a large vault several times over.
    unsigned threads = 1;
};

// Runs `body` on `threads` threads at once, the calling thread among them, and returns when every
// one has finished. Threads that cannot be started are passed over (at worst the calling thread runs
// alone). A fault in a helper thread is raised again on the calling thread, never in the helper,
// where it would end the whole process.
void run_on_threads(unsigned threads, const std::function<void()>& body);

// Walks the vault folder `root` (its canonical path). Returns its notes in no particular order, or
// "Cannot list vault: {system error}" when the root itself cannot be listed; folders below it that
// cannot be listed are added to `skipped`.
Result<std::vector<WalkedNote>> walk_vault_notes(const std::filesystem::path& root, SkippedNotes& skipped,
                                                 const WalkOptions& options = {});

}  // namespace lumaret::vault
