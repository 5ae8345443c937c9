#pragma once

// Synchronisation of a vault with a git remote through the git program: commit the local changes,
// rebase onto the remote, push. The vault folder is the working tree; the application's dot-folder
// never enters the repository, and a rebase that stops is aborted and reported, never merged.
//
// Every git call goes through `run_git`, which holds the rules that keep the user safe:
//   * the access token reaches git only through its environment (GIT_CONFIG_COUNT/KEY/VALUE), as an
//     authorisation header scoped to the remote's address, never as an argument that every local
//     user could read in the process list, never in the remote URL or the repository's config;
//   * the header is added only for the calls that talk to the remote, and only to an https remote
//     or one on this computer;
//   * git can never ask anything: no terminal prompt, no askpass helper, ssh in batch mode, and
//     standard input reads /dev/null;
//   * every call has a time-out, after which git and the helpers it started are ended;
//   * an error text never holds the token or its header.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/app_settings.h"
#include "settings/replies.h"

namespace lumaret::sync {

inline constexpr std::string_view GIT_REMOTE_URL_EMPTY = "Git remote URL is empty";
inline constexpr std::string_view GIT_REMOTE_URL_DASH = "Git remote URL must not begin with \"-\"";
inline constexpr std::string_view GIT_INVALID_BRANCH = "Invalid Git branch name: ";
inline constexpr std::string_view GIT_START_FAILED = "Failed to run git (is Git installed?): ";
inline constexpr std::string_view GIT_RESOLVE_CONFLICTS_FIRST =
    "Resolve pending file conflicts before Git sync.";
inline constexpr std::string_view GIT_DOT_FOLDER_TRACKED =
    "Git sync stopped: .lumaret contains tracked or staged files. Keep note history and trash outside the "
    "Git index.";
inline constexpr std::string_view GIT_CANNOT_CREATE_GITIGNORE = "Cannot create .gitignore: ";
inline constexpr std::string_view GIT_REBASE_CONFLICT = "Git rebase conflict: ";

// The `.gitignore` written into a vault that has none (45 bytes).
inline constexpr std::string_view GIT_DEFAULT_GITIGNORE = ".lumaret/\n.lumaret-*.tmp\nThumbs.db\n.DS_Store\n";
// The commit author address when the settings name none.
inline constexpr std::string_view GIT_PLACEHOLDER_EMAIL = "lumaret@localhost";

// How long one git call may take. Local commands are quick; a listing of the remote waits on the
// network; a pull or push may move a whole vault.
struct GitTimeouts {
    std::chrono::seconds local{60};
    std::chrono::seconds ls_remote{120};
    std::chrono::seconds transfer{600};
};
// Tests: shorter limits, so that a hung remote ends the test quickly.
void set_git_timeouts_for_tests(const GitTimeouts& timeouts);
GitTimeouts git_timeouts();

// Runs `git` with `args` in the vault folder and answers its standard output (decoded as UTF-8,
// trimmed). `with_credentials` asks for the authorisation header; it is added only for an http(s)
// remote and a token that is not blank. Errors: GIT_START_FAILED + the system text, "git {sub} timed
// out after {N} s", git's standard error (or standard output when that is empty), or "git {sub}
// failed with exit code {N}" when git said nothing.
Result<std::string> run_git(const std::filesystem::path& vault, const settings::VaultSyncConfig& settings,
                            const std::vector<std::string>& args, bool with_credentials);

// One synchronisation: commit, pull with rebase, push. Takes the vault's sync-busy entry.
Result<SyncResult> git_sync_run(const std::filesystem::path& vault,
                                const settings::VaultSyncConfig& settings);

// The last 15 commits, newest first; no repository or a failing log give an empty list.
std::vector<SyncHistoryEntry> git_history(const std::filesystem::path& vault,
                                          const settings::VaultSyncConfig& settings);
// The history entries of `git log` output in the form "{hash}\t{date}\t{subject}"; lines with fewer
// than two tabs are skipped, and a subject keeps any further tabs.
std::vector<SyncHistoryEntry> parse_git_history(std::string_view log_output);

// "Git OK ({git's version line})" once the remote answered a listing.
Result<std::string> git_check_connection(const std::filesystem::path& vault,
                                         const settings::VaultSyncConfig& settings);

// The lines whose trimmed content is not empty.
size_t count_status_lines(std::string_view text);

}  // namespace lumaret::sync
