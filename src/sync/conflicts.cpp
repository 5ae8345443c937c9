#include "sync/conflicts.h"

#include <array>
#include <optional>

#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/paths.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;

constexpr size_t CONFLICT_ID_LENGTH = 32;
constexpr std::array<std::string_view, 2> COPY_MARKERS = {" (conflict ", " (external "};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_id(std::string_view id) {
    if (id.size() != CONFLICT_ID_LENGTH) {
        return false;
    }
    for (char c : id) {
        if (!is_hex_digit(c)) {
            return false;
        }
    }
    return true;
}

// Conflict paths are kept portable and free of roots, drives and dot-names, so that a hand-edited
// registry can never point outside the vault or into the application's folders.
bool valid_conflict_path(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    for (char c : path) {
        if (c == '\0' || c == ':' || c == '\\') {
            return false;
        }
    }
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        std::string_view segment =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (segment.empty() || segment.front() == '.' || segment.back() == ' ' || segment.back() == '.') {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::string_view parent_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view file_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of a file name; none when the name has no "." past its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

bool valid_copy_stem(std::string_view copy_stem, std::string_view original_stem) {
    if (copy_stem.size() <= original_stem.size() ||
        copy_stem.substr(0, original_stem.size()) != original_stem) {
        return false;
    }
    std::string_view rest = copy_stem.substr(original_stem.size());
    for (std::string_view marker : COPY_MARKERS) {
        if (rest.size() <= marker.size() + 1 || rest.substr(0, marker.size()) != marker ||
            rest.back() != ')') {
            continue;
        }
        std::string_view run = rest.substr(marker.size(), rest.size() - marker.size() - 1);
        bool ok = !run.empty();
        for (char c : run) {
            ok = ok && ((c >= '0' && c <= '9') || c == ' ' || c == '-');
        }
        if (ok) {
            return true;
        }
    }
    return false;
}

// Whether a guarded path names an existing regular file; a missing path or a folder is not one.
Result<bool> is_existing_file(const fs::path& path) {
    auto stamp = platform::stat_path(path, false);
    if (!stamp.ok()) {
        return fail(path.string() + ": " + stamp.message());
    }
    return stamp->has_value() && (*stamp)->kind == platform::EntryKind::File;
}

// 16 random bytes read as one little-endian 128-bit number, written as 32 lower-case digits.
Result<std::string> new_conflict_id() {
    std::array<uint8_t, 16> bytes{};
    TRY(platform::fill_random(bytes));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string id;
    id.reserve(CONFLICT_ID_LENGTH);
    for (size_t i = bytes.size(); i-- > 0;) {
        id += DIGITS[bytes[i] >> 4];
        id += DIGITS[bytes[i] & 0x0f];
    }
    return id;
}

}  // namespace

Result<fs::path> vault_dot_folder(const fs::path& vault) {
    auto stamp = platform::stat_path(vault, true);
    if (!stamp.ok() || !stamp->has_value() || (*stamp)->kind != platform::EntryKind::Directory) {
        return fail(std::string(VAULT_DIRECTORY_UNAVAILABLE));
    }
    fs::path dot = vault / vault::APP_DIR_NAME;
    TRY(vault::refuse_linked_path(dot));
    return dot;
}

Result<fs::path> conflicts_file_path(const fs::path& vault) {
    fs::path file = TRY(vault_dot_folder(vault)) / CONFLICTS_FILE_NAME;
    TRY(vault::refuse_linked_path(file));
    return file;
}

Status validate_conflict_entry(const SyncConflict& entry) {
    if (!valid_id(entry.id) || !valid_conflict_path(entry.original) || !valid_conflict_path(entry.copy) ||
        !vault::is_known_vault_file(fs::path(entry.original), true) ||
        parent_of(entry.original) != parent_of(entry.copy) ||
        extension_of(file_name_of(entry.original)) != extension_of(file_name_of(entry.copy))) {
        return fail(std::string(INVALID_CONFLICT_ENTRY));
    }
    std::string_view original_stem = stem_of(file_name_of(entry.original));
    if (original_stem.empty() || !text::is_valid_utf8(original_stem)) {
        return fail(std::string(MISSING_NOTE_NAME));
    }
    std::string_view copy_stem = stem_of(file_name_of(entry.copy));
    if (!text::is_valid_utf8(copy_stem) || !valid_copy_stem(copy_stem, original_stem)) {
        return fail(std::string(INVALID_CONFLICT_COPY_NAME));
    }
    return {};
}

Result<std::vector<SyncConflict>> read_conflict_list(const fs::path& vault) {
    fs::path file = TRY(conflicts_file_path(vault));
    auto stamp = platform::stat_path(file, false);
    if (!stamp.ok()) {
        return fail(std::string(CANNOT_READ_CONFLICTS) + stamp.message());
    }
    if (!stamp->has_value()) {
        return std::vector<SyncConflict>{};
    }
    auto bytes = platform::read_whole_file(file);
    if (!bytes.ok()) {
        return fail(std::string(CANNOT_READ_CONFLICTS) + bytes.message());
    }
    auto entries = json::read_text<std::vector<SyncConflict>>(*bytes);
    if (!entries.ok()) {
        return fail(std::string(INVALID_CONFLICT_REGISTRY) + entries.message());
    }
    std::set<std::string_view> ids;
    std::set<std::string_view> copies;
    for (const SyncConflict& entry : *entries) {
        TRY(validate_conflict_entry(entry));
        if (!ids.insert(entry.id).second || !copies.insert(entry.copy).second) {
            return fail(std::string(DUPLICATE_CONFLICT_ENTRY));
        }
    }
    return std::move(*entries);
}

Status write_conflict_list(const fs::path& vault, const std::vector<SyncConflict>& entries) {
    fs::path file = TRY(conflicts_file_path(vault));
    fs::path dot = TRY(vault_dot_folder(vault));
    TRY(platform::create_directories(dot));
    return vault::write_atomic(file, json::write_pretty(entries));
}

Result<fs::path> resolve_conflict_path(const fs::path& vault, std::string_view rel_path) {
    fs::path guarded = TRY(vault::resolve_vault_path(vault, rel_path));
    // Every level is tested, not only the file: a linked folder on the way would let the registry
    // name a file outside the vault.
    fs::path level = vault;
    size_t start = 0;
    while (start <= rel_path.size()) {
        size_t end = rel_path.find('/', start);
        std::string_view segment =
            rel_path.substr(start, end == std::string_view::npos ? rel_path.npos : end - start);
        if (!segment.empty()) {
            level /= std::string(segment);
            TRY(vault::refuse_linked_path(level));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return guarded;
}

Status register_conflict(const fs::path& vault, const std::string& original, const std::string& copy) {
    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    SyncConflict entry{TRY(new_conflict_id()), original, copy, now_unix_ms()};
    TRY(validate_conflict_entry(entry));
    for (const std::string* rel : {&entry.original, &entry.copy}) {
        fs::path path = TRY(resolve_conflict_path(vault, *rel));
        if (!TRY(is_existing_file(path))) {
            return fail(std::string(BOTH_VERSIONS_MUST_EXIST));
        }
    }
    for (const SyncConflict& existing : entries) {
        if (existing.copy == entry.copy || existing.id == entry.id) {
            return fail(std::string(CONFLICT_ALREADY_REGISTERED));
        }
    }
    entries.push_back(std::move(entry));
    return write_conflict_list(vault, entries);
}

Result<std::set<std::string>> conflict_paths(const fs::path& vault) {
    std::vector<SyncConflict> entries = TRY(read_conflict_list(vault));
    std::set<std::string> paths;
    for (SyncConflict& entry : entries) {
        paths.insert(std::move(entry.original));
        paths.insert(std::move(entry.copy));
    }
    return paths;
}

}  // namespace lumaret::sync

namespace lumaret::sync {

Result<std::set<std::string>> conflict_paths_locked(const std::filesystem::path& vault) {
    vault::FileOpsGuard guard = TRY(vault::lock_file_operations());
    return conflict_paths(vault);
}

}  // namespace lumaret::sync
