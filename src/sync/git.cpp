#include "sync/git.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/encoding.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/process.h"
#include "sync/busy.h"
#include "sync/conflicts.h"
#include "sync/shared.h"

namespace lumaret::sync {

namespace fs = std::filesystem;
using platform::process::Command;
using platform::process::EnvVar;
using settings::VaultSyncConfig;

namespace {

constexpr std::string_view DEFAULT_BRANCH = "main";
constexpr std::string_view DEFAULT_USERNAME = "x-access-token";
constexpr std::string_view DEFAULT_AUTHOR_NAME = "Lumaret";
// The dot-folder (and a file of that name) at the top, in any letter case. Written as patterns rather
// than the plain name: git add fails with "The following paths are ignored" when an exclusion names
// an ignored folder literally, which the dot-folder is under the default .gitignore.
constexpr std::string_view EXCLUDE_DOT_FOLDER = ":(top,icase,exclude,glob)[.]lumaret";
constexpr std::string_view EXCLUDE_DOT_FOLDER_CONTENT = ":(top,icase,exclude,glob)[.]lumaret/**";
constexpr std::string_view EXCLUDE_TEMP_FILES = ":(top,icase,exclude,glob)**/.lumaret-*.tmp";
constexpr std::string_view DOT_FOLDER_PATHSPEC = ":(top,icase).lumaret";
constexpr size_t GIT_OUTPUT_LIMIT = size_t{64} << 20;

std::mutex timeouts_mutex;
GitTimeouts configured_timeouts;

std::string trimmed(std::string_view text) {
    return std::string(text::trim(text));
}

std::string or_default(std::string_view text, std::string_view fallback) {
    std::string value = trimmed(text);
    return value.empty() ? std::string(fallback) : value;
}

// Variables that would point git at another repository than the vault's own; a program started
// from inside a git hook, for one, inherits them.
const std::vector<std::string> REPOSITORY_VARIABLES = {"GIT_DIR",
                                                       "GIT_WORK_TREE",
                                                       "GIT_INDEX_FILE",
                                                       "GIT_OBJECT_DIRECTORY",
                                                       "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                       "GIT_COMMON_DIR",
                                                       "GIT_NAMESPACE",
                                                       "GIT_PREFIX",
                                                       "SSH_ASKPASS"};

struct Credentials {
    std::string config_key;  // http.<remote URL>.extraHeader
    std::string header;      // Authorization: Basic ...
};

// The header is offered only to the calls that talk to the remote, with a token that is not blank
// and an address that git reaches over http or https.
std::optional<Credentials> credentials_for(const VaultSyncConfig& settings) {
    std::string token = trimmed(settings.git_token);
    const std::string& url = settings.git_remote_url;
    if (token.empty() || !(url.starts_with("http://") || url.starts_with("https://"))) return std::nullopt;
    Credentials c;
    c.header = "Authorization: Basic " +
               base64_encode(or_default(settings.git_username, DEFAULT_USERNAME) + ":" + token);
    // Scoped to the remote's address, so that a redirect to another host does not carry it.
    c.config_key = "http." + trimmed(url) + ".extraHeader";
    return c;
}

// The credentials go after any configuration entries that the user's own environment passes.
std::vector<EnvVar> credential_environment(const Credentials& c) {
    unsigned long index = 0;
    if (const char* count = std::getenv("GIT_CONFIG_COUNT")) {
        std::string_view text = count;
        unsigned long parsed = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (ec == std::errc() && end == text.data() + text.size() && parsed < 1000) index = parsed;
    }
    std::string n = std::to_string(index);
    return {{"GIT_CONFIG_COUNT", std::to_string(index + 1)},
            {"GIT_CONFIG_KEY_" + n, c.config_key},
            {"GIT_CONFIG_VALUE_" + n, c.header}};
}

void replace_all(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
}

// Whatever git prints, the token and its header never leave this module.
std::string redact(std::string text, const VaultSyncConfig& settings) {
    std::string token = trimmed(settings.git_token);
    if (token.empty()) return text;
    replace_all(text, base64_encode(or_default(settings.git_username, DEFAULT_USERNAME) + ":" + token));
    replace_all(text, token);
    return text;
}

std::string decode(std::string_view bytes, const VaultSyncConfig& settings) {
    return redact(trimmed(text::to_valid_utf8(bytes)), settings);
}

std::chrono::seconds timeout_for(std::string_view subcommand) {
    GitTimeouts limits = git_timeouts();
    if (subcommand == "ls-remote") return limits.ls_remote;
    if (subcommand == "pull" || subcommand == "push") return limits.transfer;
    return limits.local;
}

// One finished git call: its exit code and both streams, decoded and trimmed.
struct GitRun {
    std::string subcommand;
    int exit_code = 0;
    int signal = 0;
    std::string out;
    std::string err;

    bool ok() const { return exit_code == 0 && signal == 0; }
    // The text of a failed call: git's error, else its output, else a sentence of ours, so that no
    // failure is ever reported without words.
    std::string failure_text() const {
        if (!err.empty()) return err;
        if (!out.empty()) return out;
        if (signal != 0) return "git " + subcommand + " was ended by signal " + std::to_string(signal);
        return "git " + subcommand + " failed with exit code " + std::to_string(exit_code);
    }
};

// Runs git and reports how it ended; only a failure to start, a time-out or an overflowing output
// are errors here.
Result<GitRun> run_git_call(const fs::path& vault, const VaultSyncConfig& settings,
                            const std::vector<std::string>& args, bool with_credentials) {
    Command command;
    command.program = "git";
    command.args = args;
    command.working_dir = vault;
    command.max_output = GIT_OUTPUT_LIMIT;
    command.unset_env = REPOSITORY_VARIABLES;
    // git must never wait for an answer that nobody can give: no terminal prompt, and an empty
    // GIT_ASKPASS, which git takes over core.askPass and SSH_ASKPASS, so that no dialog appears.
    // A credential manager that could open a window of its own is told not to.
    command.set_env = {{"GIT_TERMINAL_PROMPT", "0"},
                       {"GIT_ASKPASS", ""},
                       {"SSH_ASKPASS_REQUIRE", "never"},
                       {"GCM_INTERACTIVE", "never"}};
    if (std::getenv("GIT_SSH_COMMAND") == nullptr && std::getenv("GIT_SSH") == nullptr) {
        command.set_env.push_back({"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"});
    }
    if (with_credentials) {
        if (auto credentials = credentials_for(settings)) {
            // A plain-http address of another computer would carry the token in the clear.
            TRY(platform::http::check_credentials_allowed(trimmed(settings.git_remote_url)));
            auto variables = credential_environment(*credentials);
            command.set_env.insert(command.set_env.end(), variables.begin(), variables.end());
        }
    }
    std::string subcommand = args.empty() ? std::string() : args.front();
    auto limit = timeout_for(subcommand);
    command.timeout = limit;

    auto done = platform::process::run(command);
    if (!done.ok()) return fail(std::string(GIT_START_FAILED) + done.message());
    if (done->timed_out) {
        return fail("git " + subcommand + " timed out after " + std::to_string(limit.count()) + " s");
    }
    if (done->out_truncated || done->err_truncated) {
        return fail("git " + subcommand + " printed more than 64 MiB");
    }
    GitRun run;
    run.subcommand = subcommand;
    run.exit_code = done->exit_code;
    run.signal = done->signal;
    run.out = decode(done->out, settings);
    run.err = decode(done->err, settings);
    return run;
}

Result<std::string> git(const fs::path& vault, const VaultSyncConfig& settings, std::vector<std::string> args,
                        bool with_credentials = false) {
    return run_git(vault, settings, args, with_credentials);
}

bool has_entry(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Refuses settings that git would read as options, before any git call: a URL such as
// "--upload-pack=..." would otherwise run a command of its choosing.
Status check_remote_url(const std::string& url) {
    if (url.empty()) return fail(std::string(GIT_REMOTE_URL_EMPTY));
    if (url.starts_with("-")) return fail(std::string(GIT_REMOTE_URL_DASH));
    return {};
}

Status check_branch(const fs::path& vault, const VaultSyncConfig& settings, const std::string& branch) {
    if (branch.starts_with("-")) return fail(std::string(GIT_INVALID_BRANCH) + branch);
    auto checked = TRY(run_git_call(vault, settings, {"check-ref-format", "refs/heads/" + branch}, false));
    if (!checked.ok()) return fail(std::string(GIT_INVALID_BRANCH) + branch);
    return {};
}

// A token for a plain-http remote on another computer is refused before git starts at all.
Status check_credentials(const VaultSyncConfig& settings) {
    if (!credentials_for(settings)) return {};
    return platform::http::check_credentials_allowed(trimmed(settings.git_remote_url));
}

Status guard_dot_folder_untracked(const fs::path& vault, const VaultSyncConfig& settings) {
    auto tracked =
        TRY(git(vault, settings, {"ls-files", "--cached", "--", std::string(DOT_FOLDER_PATHSPEC)}));
    auto staged =
        TRY(git(vault, settings,
                {"diff", "--cached", "--name-only", "--no-renames", "--", std::string(DOT_FOLDER_PATHSPEC)}));
    if (!tracked.empty() || !staged.empty()) return fail(std::string(GIT_DOT_FOLDER_TRACKED));
    return {};
}

// Commits that are about to be published and ever touched the dot-folder stop the push, even when
// a later commit removed those files again: the history would still carry them.
Status guard_outgoing_commits(const fs::path& vault, const VaultSyncConfig& settings,
                              const std::optional<std::string>& remote_base, const std::string& local_head) {
    std::string range = remote_base ? *remote_base + ".." + local_head : local_head;
    auto newest = TRY(
        git(vault, settings,
            {"rev-list", "--full-history", "--max-count=1", range, "--", std::string(DOT_FOLDER_PATHSPEC)}));
    if (!newest.empty()) {
        return fail("Git sync stopped: outgoing commit " + newest +
                    " includes .lumaret history or trash. Review local commits before publishing.");
    }
    return {};
}

// Written only when the vault has none: an exclusive create never replaces the user's own file, even
// one that appeared a moment ago.
Status write_default_gitignore(const fs::path& vault) {
    const fs::path path = vault / ".gitignore";
    auto created = platform::create_new_file(path);
    if (!created.ok()) {
        if (created.message() == os_error_text(EEXIST)) return {};
        return fail(std::string(GIT_CANNOT_CREATE_GITIGNORE) + created.message());
    }
    Status written = platform::write_all(created->get(), GIT_DEFAULT_GITIGNORE);
    if (written.ok()) written = created->close();
    if (!written.ok()) {
        // A half-written file would stay forever, since an existing one is never touched again.
        ::unlink(path.c_str());
        return fail(std::string(GIT_CANNOT_CREATE_GITIGNORE) + written.message());
    }
    return {};
}

std::string first_word(std::string_view text) {
    size_t end = text.find_first_of(" \t\r\n");
    return std::string(text.substr(0, end));
}

// The steps after the busy entry and the conflict check.
Result<SyncResult> git_sync_steps(const fs::path& vault, const VaultSyncConfig& settings) {
    const std::string url = trimmed(settings.git_remote_url);
    TRY(check_remote_url(url));
    const std::string branch = or_default(settings.git_branch, DEFAULT_BRANCH);
    if (branch.starts_with("-")) return fail(std::string(GIT_INVALID_BRANCH) + branch);
    TRY(check_credentials(settings));
    TRY(check_branch(vault, settings, branch));

    if (!has_entry(vault / ".git")) TRY(git(vault, settings, {"init", "-b", branch}));

    auto current = TRY(run_git_call(vault, settings, {"symbolic-ref", "--quiet", "--short", "HEAD"}, false));
    if (!current.ok()) {
        // On a detached head git fails without a word.
        if (current.out.empty() && current.err.empty() && current.exit_code == 1) {
            return fail("Git sync requires branch " + branch + ". Currently on a detached HEAD.");
        }
        return fail(current.failure_text());
    }
    if (current.out != branch) {
        return fail("Git sync requires branch " + branch + ". Currently on " + current.out + ".");
    }

    TRY(guard_dot_folder_untracked(vault, settings));
    TRY(write_default_gitignore(vault));

    (void)git(vault, settings,
              {"config", "--", "user.name", or_default(settings.git_author_name, DEFAULT_AUTHOR_NAME)});
    (void)git(vault, settings,
              {"config", "--", "user.email", or_default(settings.git_author_email, GIT_PLACEHOLDER_EMAIL)});

    auto origin = git(vault, settings, {"remote", "get-url", "--", "origin"});
    if (!origin.ok()) {
        TRY(git(vault, settings, {"remote", "add", "--", "origin", url}));
    } else if (*origin != url) {
        TRY(git(vault, settings, {"remote", "set-url", "--", "origin", url}));
    }

    SyncResult result;
    result.ok = true;
    result.provider = "git";
    const std::vector<std::string> scope = {"--", ".", std::string(EXCLUDE_DOT_FOLDER),
                                            std::string(EXCLUDE_DOT_FOLDER_CONTENT),
                                            std::string(EXCLUDE_TEMP_FILES)};
    std::vector<std::string> status_args = {"status", "--porcelain"};
    status_args.insert(status_args.end(), scope.begin(), scope.end());
    auto status = TRY(git(vault, settings, status_args));
    if (!status.empty()) {
        result.uploaded = count_status_lines(status);
        std::vector<std::string> add_args = {"add", "-A"};
        add_args.insert(add_args.end(), scope.begin(), scope.end());
        TRY(git(vault, settings, add_args));
        TRY(guard_dot_folder_untracked(vault, settings));
        std::string message = "Lumaret sync: " + format_local_time(now_unix_ms_signed(), "%Y-%m-%d %H:%M:%S");
        TRY(git(vault, settings, {"commit", "-m", message}));
    }

    std::optional<std::string> head_before;
    if (auto head = git(vault, settings, {"rev-parse", "HEAD"}); head.ok()) head_before = *head;

    auto remote_head =
        TRY(git(vault, settings, {"ls-remote", "--heads", "--", "origin", "refs/heads/" + branch}, true));
    if (!remote_head.empty()) {
        auto pulled = git(vault, settings, {"pull", "--rebase", "--autostash", "--", "origin", branch}, true);
        if (!pulled.ok()) {
            (void)git(vault, settings, {"rebase", "--abort"});
            return fail(std::string(GIT_REBASE_CONFLICT) + pulled.message());
        }
        if (head_before) {
            auto head_after = git(vault, settings, {"rev-parse", "HEAD"});
            if (head_after.ok() && *head_after != *head_before) {
                auto changed = git(vault, settings, {"diff", "--name-only", *head_before, *head_after, "--"});
                if (changed.ok()) result.downloaded = count_status_lines(*changed);
            }
        }
    }

    TRY(guard_dot_folder_untracked(vault, settings));
    auto local_head = TRY(git(vault, settings, {"rev-parse", "--verify", "HEAD"}));
    std::optional<std::string> remote_base;
    if (!remote_head.empty()) remote_base = first_word(remote_head);
    TRY(guard_outgoing_commits(vault, settings, remote_base, local_head));
    TRY(git(vault, settings,
            {"push", "--no-follow-tags", "--", "origin", local_head + ":refs/heads/" + branch}, true));

    result.message = "Git sync complete (\u2191" + std::to_string(result.uploaded) + " \u2193" +
                     std::to_string(result.downloaded) + ")";
    result.synced_at_ms = now_ms();
    return result;
}

}  // namespace

void set_git_timeouts_for_tests(const GitTimeouts& timeouts) {
    std::lock_guard lock(timeouts_mutex);
    configured_timeouts = timeouts;
}

GitTimeouts git_timeouts() {
    std::lock_guard lock(timeouts_mutex);
    return configured_timeouts;
}

Result<std::string> run_git(const fs::path& vault, const VaultSyncConfig& settings,
                            const std::vector<std::string>& args, bool with_credentials) {
    auto done = TRY(run_git_call(vault, settings, args, with_credentials));
    if (!done.ok()) return fail(done.failure_text());
    return std::move(done.out);
}

size_t count_status_lines(std::string_view text) {
    size_t count = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (!text::trim(text.substr(0, end)).empty()) ++count;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return count;
}

Result<SyncResult> git_sync_run(const fs::path& vault, const VaultSyncConfig& settings) {
    auto busy = TRY(acquire_vault_busy(vault.string()));
    auto conflicts = TRY(conflict_paths_locked(vault));
    if (!conflicts.empty()) return fail(std::string(GIT_RESOLVE_CONFLICTS_FIRST));
    return git_sync_steps(vault, settings);
}

std::vector<SyncHistoryEntry> parse_git_history(std::string_view log_output) {
    std::vector<SyncHistoryEntry> entries;
    while (!log_output.empty()) {
        size_t end = log_output.find('\n');
        std::string_view line = log_output.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        size_t first = line.find('\t');
        size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second != std::string_view::npos) {
            entries.push_back({std::string(line.substr(0, first)),
                               std::string(line.substr(first + 1, second - first - 1)),
                               std::string(line.substr(second + 1))});
        }
        if (end == std::string_view::npos) break;
        log_output.remove_prefix(end + 1);
    }
    return entries;
}

std::vector<SyncHistoryEntry> git_history(const fs::path& vault, const VaultSyncConfig& settings) {
    if (!has_entry(vault / ".git")) return {};
    auto log =
        run_git(vault, settings, {"log", "-n", "15", "--pretty=format:%h\t%ad\t%s", "--date=short"}, false);
    if (!log.ok()) return {};
    return parse_git_history(*log);
}

Result<std::string> git_check_connection(const fs::path& vault, const VaultSyncConfig& settings) {
    const std::string url = trimmed(settings.git_remote_url);
    TRY(check_remote_url(url));
    const std::string branch = or_default(settings.git_branch, DEFAULT_BRANCH);
    if (branch.starts_with("-")) return fail(std::string(GIT_INVALID_BRANCH) + branch);
    TRY(check_credentials(settings));
    auto version = TRY(run_git(vault, settings, {"--version"}, false));
    TRY(check_branch(vault, settings, branch));
    TRY(run_git(vault, settings, {"ls-remote", "--", url}, true));
    return "Git OK (" + version + ")";
}

}  // namespace lumaret::sync
