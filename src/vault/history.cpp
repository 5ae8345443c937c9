#include "vault/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "common/digest.h"
#include "common/encoding.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace lumaret::vault {

namespace {

std::string joined(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

std::string joined(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    std::string out(a);
    out += b;
    out += c;
    out += d;
    return out;
}

// The stem of a name whose extension is exactly "bak" (lower case); none otherwise. A name like
// ".bak" has no extension at all.
std::optional<std::string_view> bak_stem(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot) != HISTORY_EXTENSION)
        return std::nullopt;
    return name.substr(0, dot);
}

struct Version {
    std::string name;
    uint64_t timestamp = 0;
};

// The folder's names in listing order, or the system's error for the opening (`open_failed` set)
// or for a read in between. The folder is listed through its handle, which stays the caller's.
struct Listing {
    std::vector<std::string> names;
};

Result<Listing> list_names(int folder_fd, bool& open_failed) {
    open_failed = false;
    int listing_fd = ::dup(folder_fd);
    DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (dir == nullptr) {
        int error_number = errno;
        if (listing_fd >= 0) ::close(listing_fd);
        open_failed = true;
        return fail(os_error_text(error_number));
    }
    Listing out;
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(dir);
        if (d == nullptr) {
            int error_number = errno;
            ::closedir(dir);
            if (error_number != 0) return fail(os_error_text(error_number));
            return out;
        }
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        out.names.emplace_back(name);
    }
}

// The name of a note's folder inside the history root.
std::string history_folder_name(std::string_view rel_path) {
    std::string name = percent_encode(rel_path);
    if (name.size() >= HISTORY_MAX_ENCODED_NAME) {
        name = "sha256-" + sha256_hex(rel_path);
    }
    return name;
}

// Whether an error is the refusal of a link, which is reported as it stands.
bool is_link_refusal(const Error& error) {
    return error.message.starts_with(REFUSING_LINKED_PATH);
}

// Reads a version file of the open history folder. A link in its place is refused, never followed.
Result<std::string> read_version_file(int folder_fd, const std::filesystem::path& folder,
                                      std::string_view name) {
    // The empty name is the folder itself, which is no version.
    if (name.empty()) return fail(os_error_text(EISDIR));
    const std::string component(name);
    platform::UniqueFd fd(
        ::openat(folder_fd, component.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        int error_number = errno;
        struct stat st {};
        if (::fstatat(folder_fd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            return fail(std::string(REFUSING_LINKED_PATH) + display_path(folder / component));
        }
        return fail(os_error_text(error_number));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(platform::NOT_A_REGULAR_FILE));
    return platform::read_all_from(fd.get());
}

Status check_snapshot_id(std::string_view id) {
    // NUL would cut the name short where the kernel reads it, and so name another version.
    TRY(refuse_control_characters(id));
    if (id.find("..") != std::string_view::npos || id.find_first_of("/\\:") != std::string_view::npos) {
        return fail(std::string(INVALID_SNAPSHOT_ID));
    }
    return {};
}

}  // namespace

std::filesystem::path note_history_dir(const std::filesystem::path& vault_root, std::string_view rel_path) {
    return vault_root / std::string(APP_DIR_NAME) / std::string(HISTORY_DIR_NAME) /
           history_folder_name(rel_path);
}

Status save_history_snapshot(const std::filesystem::path& vault_root, std::string_view rel_path,
                             const std::filesystem::path& note_path,
                             std::optional<std::string_view> new_text) {
    auto current = platform::read_whole_file(note_path);
    if (!current) return fail(joined(CANNOT_BACK_UP, rel_path, ": ", current.message()));
    if (new_text && *new_text == *current) return {};

    const std::string name = history_folder_name(rel_path);
    std::filesystem::path folder = note_history_dir(vault_root, rel_path);
    // Versions are never written or pruned through a link at any level: a `.lumaret` or history
    // folder that points elsewhere would have this save write into, and delete from, that folder.
    TRY(refuse_linked_levels(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name}));
    if (auto made = platform::create_directories(folder); !made) {
        return fail(joined(CANNOT_CREATE_HISTORY, rel_path, ": ", made.message()));
    }
    auto folder_fd = open_folder_no_links(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name});
    if (!folder_fd) {
        if (is_link_refusal(folder_fd.error())) return std::move(folder_fd).error();
        return fail(joined(CANNOT_READ_HISTORY, rel_path, ": ", folder_fd.message()));
    }
    bool open_failed = false;
    auto listing = list_names(folder_fd->get(), open_failed);
    if (!listing) {
        if (open_failed) return fail(joined(CANNOT_READ_HISTORY, rel_path, ": ", listing.message()));
        return std::move(listing).error();
    }
    std::vector<Version> versions;
    for (std::string& name : listing->names) {
        auto stem = bak_stem(name);
        if (!stem) continue;
        auto number = parse_u64(*stem);
        if (!number) continue;
        versions.push_back(Version{std::move(name), *number});
    }
    std::stable_sort(versions.begin(), versions.end(),
                     [](const Version& a, const Version& b) { return a.timestamp > b.timestamp; });

    uint64_t now = now_unix_ms();
    uint64_t timestamp = now;
    if (!versions.empty()) {
        uint64_t newest = versions.front().timestamp;
        uint64_t elapsed = newest > now ? 0 : now - newest;
        if (new_text && elapsed < HISTORY_MIN_INTERVAL_MS) return {};
        if (newest == UINT64_MAX) return fail(std::string(INVALID_HISTORY_TIMESTAMP));
        timestamp = std::max(now, newest + 1);
    }

    // A second process saving a version of the same note in the same millisecond picks the same
    // name; the lock that orders saves is per process. So a version never replaces another: it
    // takes the next free millisecond instead.
    std::filesystem::path version_file;
    for (int attempt = 0;; ++attempt) {
        version_file = folder / (std::to_string(timestamp) + std::string(HISTORY_EXTENSION));
        auto written = write_atomic(version_file, *current, WriteMode::CreateNew);
        if (written) break;
        auto taken = platform::stat_path(version_file, false);
        if (attempt >= 1000 || !taken || !*taken || timestamp == UINT64_MAX) return written;
        ++timestamp;
    }
    if (!new_text) {
        std::string back = TRY(platform::read_whole_file(version_file));
        if (back != *current) return fail(joined(BACKUP_VERIFICATION_FAILED, rel_path));
    }
    // The new version and the 24 newest before it stay; a version that cannot be removed now is
    // removed by a later save. Removal goes through the folder's handle, so that it never reaches a
    // folder put in this one's place meanwhile.
    for (size_t i = HISTORY_MAX_VERSIONS - 1; i < versions.size(); ++i) {
        ::unlinkat(folder_fd->get(), versions[i].name.c_str(), 0);
    }
    return {};
}

namespace {

// The versions of a note's history folder, newest first; none when the folder is missing. The
// folder is reached without following a link at any level, as every other history operation is.
Result<std::vector<Version>> sorted_versions(const std::filesystem::path& vault_root,
                                             std::string_view rel_path) {
    const std::string name = history_folder_name(rel_path);
    TRY(refuse_linked_levels(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name}));
    auto exists = TRY(platform::stat_path(note_history_dir(vault_root, rel_path), false));
    if (!exists) return std::vector<Version>{};
    platform::UniqueFd folder_fd =
        TRY(open_folder_no_links(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name}));
    bool open_failed = false;
    Listing listing = TRY(list_names(folder_fd.get(), open_failed));
    std::vector<Version> versions;
    for (std::string& entry : listing.names) {
        auto stem = bak_stem(entry);
        if (!stem) continue;
        auto number = parse_u64(*stem);
        if (!number) continue;
        versions.push_back(Version{std::move(entry), *number});
    }
    std::stable_sort(versions.begin(), versions.end(),
                     [](const Version& a, const Version& b) { return a.timestamp > b.timestamp; });
    return versions;
}

}  // namespace

Result<std::vector<std::filesystem::path>> history_version_files(const std::filesystem::path& vault_root,
                                                                 std::string_view rel_path) {
    std::filesystem::path folder = note_history_dir(vault_root, rel_path);
    std::vector<Version> versions = TRY(sorted_versions(vault_root, rel_path));
    std::vector<std::filesystem::path> out;
    out.reserve(versions.size());
    for (const Version& version : versions) out.push_back(folder / version.name);
    return out;
}

Status adopt_history_version(const std::filesystem::path& vault_root, std::string_view rel_path,
                             const std::filesystem::path& file) {
    std::filesystem::path folder = note_history_dir(vault_root, rel_path);
    // The folder is made only where no level is a link, so that a version never lands outside.
    TRY(refuse_linked_levels(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, history_folder_name(rel_path)}));
    if (auto made = platform::create_directories(folder); !made) {
        return fail(joined(CANNOT_CREATE_HISTORY, rel_path, ": ", made.message()));
    }
    std::vector<Version> versions = TRY(sorted_versions(vault_root, rel_path));
    uint64_t timestamp = now_unix_ms();
    if (!versions.empty()) {
        uint64_t newest = versions.front().timestamp;
        if (newest == UINT64_MAX) return fail(std::string(INVALID_HISTORY_TIMESTAMP));
        timestamp = std::max(timestamp, newest + 1);
    }
    std::filesystem::path version_file =
        folder / (std::to_string(timestamp) + std::string(HISTORY_EXTENSION));
    TRY(platform::rename_no_replace(file, version_file));
    (void)platform::fsync_directory(folder);
    return {};
}

Result<std::filesystem::path> new_history_archive_batch_dir(const std::filesystem::path& vault_root) {
    TRY(refuse_linked_levels(vault_root, {APP_DIR_NAME, HISTORY_ARCHIVE_DIR_NAME}));
    uint64_t number = TRY(platform::random_u64());
    std::string name = std::to_string(now_unix_ms()) + "-" + platform::hex16(number);
    return vault_root / std::string(APP_DIR_NAME) / std::string(HISTORY_ARCHIVE_DIR_NAME) / name;
}

Result<std::vector<SnapshotInfo>> list_note_snapshots(const std::filesystem::path& vault_root,
                                                      std::string_view rel_path) {
    const std::string name = history_folder_name(rel_path);
    TRY(refuse_linked_levels(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name}));
    std::filesystem::path folder = note_history_dir(vault_root, rel_path);
    struct stat folder_stat {};
    if (::stat(folder.c_str(), &folder_stat) != 0) return std::vector<SnapshotInfo>{};
    platform::UniqueFd folder_fd =
        TRY(open_folder_no_links(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name}));
    bool open_failed = false;
    Listing listing = TRY(list_names(folder_fd.get(), open_failed));
    std::vector<SnapshotInfo> out;
    for (const std::string& entry : listing.names) {
        auto stem = bak_stem(entry);
        if (!stem) continue;
        // A link among the versions is not one: reading it would read whatever it points to.
        struct stat st {};
        if (::fstatat(folder_fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        SnapshotInfo info;
        info.id = text::is_valid_utf8(entry) ? entry : std::string();
        info.rel_path = std::string(rel_path);
        info.timestamp_ms = parse_u64(*stem).value_or(0);
        info.size_bytes = static_cast<uint64_t>(st.st_size);
        out.push_back(std::move(info));
    }
    std::stable_sort(out.begin(), out.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) {
        return a.timestamp_ms > b.timestamp_ms;
    });
    return out;
}

Result<std::string> read_note_snapshot(const std::filesystem::path& vault_root, std::string_view rel_path,
                                       std::string_view snapshot_id) {
    TRY(check_snapshot_id(snapshot_id));
    const std::string name = history_folder_name(rel_path);
    TRY(refuse_linked_levels(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name}));
    auto folder_fd = open_folder_no_links(vault_root, {APP_DIR_NAME, HISTORY_DIR_NAME, name});
    if (!folder_fd) {
        if (is_link_refusal(folder_fd.error())) return std::move(folder_fd).error();
        return fail(joined(FAILED_TO_READ_SNAPSHOT, folder_fd.message()));
    }
    auto bytes = read_version_file(folder_fd->get(), note_history_dir(vault_root, rel_path), snapshot_id);
    if (!bytes) {
        if (is_link_refusal(bytes.error())) return std::move(bytes).error();
        return fail(joined(FAILED_TO_READ_SNAPSHOT, bytes.message()));
    }
    if (!text::is_valid_utf8(*bytes)) return fail(joined(FAILED_TO_READ_SNAPSHOT, INVALID_UTF8_STREAM));
    return std::move(bytes).value();
}

Result<NoteContent> restore_note_snapshot(const std::filesystem::path& vault_root, std::string_view rel_path,
                                          std::string_view snapshot_id) {
    FileOpsGuard guard = TRY(lock_file_operations());
    std::string text = TRY(read_note_snapshot(vault_root, rel_path, snapshot_id));
    std::filesystem::path note = TRY(resolve_vault_path(vault_root, rel_path));
    TRY(save_history_snapshot(vault_root, rel_path, note, std::nullopt));
    uint64_t modified = TRY(write_note_file(vault_root, rel_path, text));
    NoteContent out;
    out.path = std::string(rel_path);
    out.content = std::move(text);
    out.modified_ms = modified;
    return out;
}

}  // namespace lumaret::vault
