#include "vault/notes.h"

#include <sys/stat.h>

#include "common/os_error.h"
#include "common/text.h"
#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/history.h"
#include "vault/paths.h"
#include "vault/sync_hooks.h"

namespace lumaret::vault {

namespace {

std::string prefixed(std::string_view prefix, std::string_view text) {
    std::string out(prefix);
    out += text;
    return out;
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Status create_parent_of(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return {};
    if (auto made = platform::create_directories(parent); !made) {
        return fail(prefixed(FAILED_TO_CREATE_PARENT_DIR, made.message()));
    }
    return {};
}

// The name `create_note` gives the file: the path as sent when it ends in ".md" or ".canvas"
// (any case), otherwise the path with ".md" appended.
std::string note_file_name(std::string_view rel_path) {
    std::string lower = text::to_lower(rel_path);
    if (lower.ends_with(".md") || lower.ends_with(".canvas")) return std::string(rel_path);
    return std::string(rel_path) + ".md";
}

}  // namespace

uint64_t file_modified_ms(const std::filesystem::path& path) {
    auto stamp = platform::stat_path(path, true);
    if (!stamp || !stamp->has_value()) return 0;
    return (*stamp)->modified_ms();
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::string bytes = TRY(platform::read_whole_file(path));
    if (!text::is_valid_utf8(bytes)) return fail(std::string(INVALID_UTF8_STREAM));
    return bytes;
}

Result<NoteContent> read_note_file(const std::filesystem::path& vault_root, std::string_view rel_path) {
    std::filesystem::path note = TRY(resolve_vault_path(vault_root, rel_path));
    auto content = read_utf8_file(note);
    if (!content) return fail(prefixed(FAILED_TO_READ_NOTE, content.message()));
    NoteContent out;
    out.path = vault_relative_path(vault_root, note);
    out.content = std::move(content).value();
    out.modified_ms = file_modified_ms(note);
    return out;
}

Result<uint64_t> write_note_file(const std::filesystem::path& vault_root, std::string_view rel_path,
                                 std::string_view text) {
    std::filesystem::path note = TRY(resolve_vault_path(vault_root, rel_path));
    TRY(create_parent_of(note));
    // A note that does not exist yet has nothing to keep, and a history that cannot be written must
    // not cost the user the save itself.
    (void)save_history_snapshot(vault_root, rel_path, note, text);
    TRY(write_atomic(note, text));
    record_local_write(vault_root, vault_relative_path(vault_root, note));
    return file_modified_ms(note);
}

Result<uint64_t> write_note_locked(const std::filesystem::path& vault_root, std::string_view rel_path,
                                   std::string_view text) {
    FileOpsGuard guard = TRY(lock_file_operations());
    return write_note_file(vault_root, rel_path, text);
}

Result<NoteContent> create_note_file_locked(const std::filesystem::path& vault_root,
                                            std::string_view rel_path,
                                            const std::optional<std::string>& content) {
    std::string name = note_file_name(rel_path);
    std::filesystem::path note = TRY(resolve_vault_path(vault_root, name));
    if (entry_exists(note)) return fail(std::string(FILE_ALREADY_EXISTS));
    TRY(create_parent_of(note));
    std::string text;
    if (content) {
        text = *content;
    } else if (text::to_lower(name).ends_with(".canvas")) {
        text = EMPTY_CANVAS;
    }
    if (auto written = write_atomic(note, text, WriteMode::CreateNew); !written) {
        // Another program may have created the file since the test above; it is kept as it is.
        if (entry_exists(note)) return fail(std::string(FILE_ALREADY_EXISTS));
        return std::move(written).error();
    }
    std::string rel = vault_relative_path(vault_root, note);
    record_local_creations(vault_root, {rel}, {});
    NoteContent out;
    out.path = std::move(rel);
    out.content = std::move(text);
    out.modified_ms = file_modified_ms(note);
    return out;
}

Result<NoteContent> create_note_file(const std::filesystem::path& vault_root, std::string_view rel_path,
                                     const std::optional<std::string>& content) {
    FileOpsGuard guard = TRY(lock_file_operations());
    return create_note_file_locked(vault_root, rel_path, content);
}

Status create_folder_dir(const std::filesystem::path& vault_root, std::string_view rel_path) {
    std::filesystem::path folder = TRY(resolve_vault_path(vault_root, rel_path));
    if (auto made = platform::create_directories(folder); !made) {
        return fail(prefixed(FAILED_TO_CREATE_FOLDER, made.message()));
    }
    // The folder itself is made without the lock, but recording it loads, changes and saves the sync
    // state: unlocked, that could fall between a synchronisation's final comparison and its save, or
    // between two other recorders, and lose a change. A lock that cannot be taken is poisoned, and
    // then no other recorder or commit runs either, so recording alone is safe.
    auto guard = lock_file_operations();
    record_local_creations(vault_root, {}, {vault_relative_path(vault_root, folder)});
    return {};
}

}  // namespace lumaret::vault
