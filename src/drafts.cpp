#include "drafts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/digest.h"
#include "common/os_error.h"
#include "common/poison.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "vault/atomic_write.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/state.h"

namespace lumaret::drafts {

namespace fs = std::filesystem;

namespace {

constexpr size_t DRAFT_ID_LENGTH = 32;
constexpr size_t RECOVERY_ID_PREFIX_LENGTH = 8;

// One mutex serialises every draft operation of every vault, so that no other draft operation
// runs between a finish's first read of a draft and its re-check. A holder that leaves through an
// exception may have left a draft half-handled; the mutex then stays poisoned for the whole run.
struct DraftsLock {
    std::mutex mutex;
    bool poisoned = false;
};

DraftsLock& drafts_lock() {
    static DraftsLock lock;
    return lock;
}

bool is_ascii_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_with_drive(std::string_view segment) {
    return segment.size() >= 2 && is_ascii_letter(segment[0]) && segment[1] == ':';
}

bool is_draft_id(std::string_view id) {
    return id.size() == DRAFT_ID_LENGTH && std::all_of(id.begin(), id.end(), is_ascii_hex);
}

Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) {
        return fail(os_error_text(error));
    }
    return resolved;
}

// Whether `inner` equals `outer` or lies below it, comparing whole components.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    (void)inner_at;
    return outer_end == outer.end();
}

// Makes one level of the store when it is missing and checks that it is a real folder. The store
// holds private data, so the folders it makes are for the owner alone.
Status prepare_store_level(const fs::path& folder) {
    TRY(vault::refuse_linked_path(folder));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (::mkdir(folder.c_str(), 0700) != 0) {
            return fail(last_os_error_text());
        }
    }
    TRY(vault::refuse_linked_path(folder));
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(std::string(INVALID_DRAFT_DIRECTORY));
    }
    return {};
}

std::string recovery_copy_name(const Draft& draft) {
    std::string extension = ascii_lower(draft.path).ends_with(".canvas") ? "canvas" : "md";
    return std::string(RECOVERED_PREFIX) + std::to_string(draft.updated) + "-" +
           draft.id.substr(0, RECOVERY_ID_PREFIX_LENGTH) + "." + extension;
}

// Writes the draft's text as its recovery copy, or accepts an existing file of that name that
// already holds exactly that text (an earlier, interrupted finish made it).
Result<std::string> write_recovery_copy(const DraftDir& dir, const Draft& draft) {
    std::string name = recovery_copy_name(draft);
    fs::path copy = dir.canonical_vault / name;
    TRY(vault::refuse_linked_path(copy));
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) {
        TRY(vault::create_note_file(dir.canonical_vault, name, draft.content));
    }
    std::string written = TRY(platform::read_whole_file(copy));
    if (written != draft.content) {
        return fail(std::string(RECOVERY_COPY_DIFFERS));
    }
    return name;
}

}  // namespace

Result<DraftDir> draft_dir_for_vault(const fs::path& base, std::string_view vault_path) {
    fs::path canonical_vault = TRY(canonical_path(fs::path(vault_path)));
    TRY(platform::create_directories(base));
    fs::path store_root = TRY(canonical_path(base)) / DRAFT_STORE_DIR_NAME;
    if (is_within(store_root, canonical_vault) || is_within(canonical_vault, store_root)) {
        return fail(std::string(DRAFT_STORAGE_OVERLAPS_VAULT));
    }
    std::string vault_hash = sha256_hex(canonical_vault.native());
    fs::path vault_dir = store_root / vault_hash;
    TRY(prepare_store_level(store_root));
    TRY(prepare_store_level(vault_dir));
    return DraftDir{std::move(vault_dir), std::move(canonical_vault), std::move(vault_hash)};
}

Result<fs::path> draft_file_path(const DraftDir& dir, std::string_view id) {
    if (!is_draft_id(id)) {
        return fail(std::string(INVALID_DRAFT_ID));
    }
    fs::path path = dir.dir / (std::string(id) + std::string(DRAFT_FILE_EXTENSION));
    TRY(vault::refuse_linked_path(path));
    return path;
}

Status check_draft_path(std::string_view path) {
    if (path.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos) {
        return fail(std::string(INVALID_DRAFT_PATH));
    }
    std::string_view rest = path;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        // A ":" is an ordinary name character on Linux, so a note may hold one; only the drive
        // form ("C:"), which the vault's path guard refuses for every note, is refused here too.
        if (segment.empty() || segment.front() == '.' || starts_with_drive(segment)) {
            return fail(std::string(INVALID_DRAFT_PATH));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
    }
    // `rest` is now the last segment; its extension is the text after its last ".".
    size_t dot = rest.rfind('.');
    std::string extension = dot == std::string_view::npos ? std::string() : ascii_lower(rest.substr(dot + 1));
    if (extension != "md" && extension != "canvas") {
        return fail(std::string(INVALID_DRAFT_PATH));
    }
    return {};
}

Result<std::string> write_draft(const DraftDir& dir, std::string_view id, std::string_view rel_path,
                                std::string_view content) {
    TRY(check_draft_path(rel_path));
    fs::path path = TRY(draft_file_path(dir, id));
    Draft draft{dir.vault_hash, std::string(id), std::string(rel_path), std::string(content),
                now_unix_ms_signed()};
    std::string protected_bytes = TRY(platform::protect_data(json::write(draft)));
    TRY(vault::write_atomic(path, protected_bytes));
    return sha256_hex(protected_bytes);
}

Result<StoredDraft> read_draft_file(const DraftDir& dir, std::string_view id) {
    fs::path path = TRY(draft_file_path(dir, id));
    std::string bytes = TRY(platform::read_whole_file(path));
    std::string plain = TRY(platform::unprotect_data(bytes));
    Draft draft = TRY(json::read_text<Draft>(plain));
    if (draft.id != id || draft.vault != dir.vault_hash) {
        return fail(std::string(DRAFT_BELONGS_ELSEWHERE));
    }
    TRY(check_draft_path(draft.path));
    return StoredDraft{std::move(draft), sha256_hex(bytes)};
}

Result<DraftList> list_draft_files(const DraftDir& dir) {
    std::error_code error;
    fs::directory_iterator it(dir.dir, error);
    if (error) {
        return fail(os_error_text(error));
    }
    DraftList list;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return fail(os_error_text(error));
        }
        const fs::path& entry = it->path();
        if (entry.extension().native() != DRAFT_FILE_EXTENSION) {
            continue;
        }
        std::string stem = entry.stem().native();
        std::string id = text::is_valid_utf8(stem) ? stem : std::string();
        auto stored = read_draft_file(dir, id);
        if (!stored) {
            ++list.unreadable;
            continue;
        }
        const Draft& draft = stored->draft;
        list.items.push_back(DraftInfo{draft.id, stored->revision, draft.path, draft.updated});
    }
    if (error) {
        return fail(os_error_text(error));
    }
    std::stable_sort(list.items.begin(), list.items.end(),
                     [](const DraftInfo& a, const DraftInfo& b) { return a.updated > b.updated; });
    return list;
}

Result<std::optional<std::string>> finish_draft_file(const DraftDir& dir, std::string_view id,
                                                     std::string_view revision, bool restore) {
    fs::path path = TRY(draft_file_path(dir, id));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::optional<std::string>();
    }
    std::optional<std::string> copy_name;
    if (restore) {
        StoredDraft stored = TRY(read_draft_file(dir, id));
        if (stored.revision != revision) {
            return fail(std::string(DRAFT_CHANGED));
        }
        copy_name = TRY(write_recovery_copy(dir, stored.draft));
    }
    // Without a restore the draft is never parsed: only the raw file's revision counts.
    std::string bytes = TRY(platform::read_whole_file(path));
    if (sha256_hex(bytes) != revision) {
        return fail(std::string(DRAFT_CHANGED));
    }
    if (::unlink(path.c_str()) != 0) {
        return fail(last_os_error_text());
    }
    return copy_name;
}

Result<std::string> run_draft_operation(const fs::path& base, std::string_view vault_path,
                                        const DraftOperation& operation) {
    DraftsLock& lock = drafts_lock();
    std::lock_guard guard(lock.mutex);
    if (lock.poisoned) {
        return fail(std::string(POISONED_LOCK));
    }
    PoisonOnUnwind poison(lock.poisoned);
    bool active = TRY(vault::app_state().is_active(vault_path));
    if (!active) {
        return fail(std::string(VAULT_CHANGED));
    }
    DraftDir dir = TRY(draft_dir_for_vault(base, vault_path));
    return operation(dir);
}

void poison_drafts_lock_for_tests() {
    DraftsLock& lock = drafts_lock();
    std::lock_guard guard(lock.mutex);
    lock.poisoned = true;
}

void reset_drafts_lock_for_tests() {
    DraftsLock& lock = drafts_lock();
    std::lock_guard guard(lock.mutex);
    lock.poisoned = false;
}

}  // namespace lumaret::drafts
