#pragma once

// The Linux file layer under the vault store, the index, the synchronisation and the backups.
//
// Rules that every caller relies on:
//   * Only regular files count as files. FIFOs, sockets and devices are reported as `Other` and are
//     never opened for reading (opening a FIFO would block the reader forever).
//   * Walks never follow links below their root; a link is reported as `Symlink` with its own type.
//   * Errors are the system's sentence, "message (os error N)", without the path: callers that name
//     the file build "{path}: {text}" (see common/os_error.h).

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumaret::platform {

// Text for a file that exists but is not a regular file (a folder, FIFO, socket or device).
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes now and reports the close error (writes can fail late on some file systems).
    Status close();

private:
    int fd_ = -1;
};

enum class EntryKind : uint8_t { File, Directory, Symlink, Other };

struct Timespec {
    int64_t sec = 0;
    uint32_t nsec = 0;
    bool operator==(const Timespec&) const = default;
};

// A file's identity and change times from statx.
struct FileStamp {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t size = 0;
    uint32_t mode = 0;  // st_mode: type and permission bits
    EntryKind kind = EntryKind::Other;
    Timespec mtime;
    Timespec ctime;
    std::optional<Timespec> btime;  // only where the file system records it

    // The last-write time in Unix milliseconds; 0 before 1970.
    uint64_t modified_ms() const;
    bool operator==(const FileStamp&) const = default;
};

// statx of a path; `follow_links` decides whether a final link is followed. A missing path (ENOENT,
// or ENOTDIR for a parent that is a file) is `std::nullopt`, any other failure an error.
Result<std::optional<FileStamp>> stat_path(const std::filesystem::path& path, bool follow_links);
// statx of an open file.
Result<FileStamp> stat_fd(int fd);
// The kind of a file from its mode bits.
EntryKind kind_from_mode(uint32_t mode);
// The kind of what a directory entry of the open folder `dirfd` names, read without following
// links: its listed type (DT_*), or an fstatat where the listing gives none.
EntryKind kind_from_dirent(int dirfd, const dirent* d);

// Opens a regular file for reading. A folder or special file fails with NOT_A_REGULAR_FILE and is
// never left open; a final link is followed unless `no_follow` is set (then it fails with ELOOP).
Result<UniqueFd> open_regular_for_read(const std::filesystem::path& path, bool no_follow = false);

// Reads an open file to its end, but never more than `limit` + 1 bytes. The file is closed in every
// case. The value is the bytes, or `std::nullopt` when the file holds more than `limit` bytes.
Result<std::optional<std::string>> read_file_limited(UniqueFd file, uint64_t limit);
// Reads a whole regular file.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Reads the rest of an open file from its current position; the file stays open.
Result<std::string> read_all_from(int fd);

// Creates a folder and its missing parents; an existing folder is no error.
Status create_directories(const std::filesystem::path& path);
// Flushes a folder's entries (after a rename into it). Errors are reported; callers decide.
Status fsync_directory(const std::filesystem::path& path);
// Renames without replacing anything (renameat2 with RENAME_NOREPLACE): an existing target fails
// with EEXIST and stays as it was.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two existing entries in one step (renameat2 with RENAME_EXCHANGE): each name then names what
// the other named, so neither is ever lost. Answers 0 or the system's error number: EINVAL or
// EOPNOTSUPP (see `is_exchange_unsupported`) where the file system cannot swap, ENOENT when either
// is missing.
int rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether a failed `rename_exchange` means the file system has no such operation.
bool is_exchange_unsupported(int error_number);
// Creates a new file that must not exist yet (O_EXCL), mode 0666 less the umask, open for writing.
Result<UniqueFd> create_new_file(const std::filesystem::path& path);
// Writes every byte, retrying short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// One entry of a directory walk.
struct WalkEntry {
    std::filesystem::path path;  // the root joined with the names below it
    std::string name;            // the final name's bytes (the root's own final name at depth 0)
    int depth = 0;               // 0 for the root
    EntryKind kind = EntryKind::Other;
};

// A depth-first walk that yields the root first, then each folder's entries in the order the file
// system lists them, entering a folder right after yielding it. A root that is a link to a folder is
// followed; links below it are yielded as `Symlink` and never entered. An error (a folder that cannot
// be opened or read) is yielded as an error and the walk goes on after it.
class DirWalk {
public:
    explicit DirWalk(std::filesystem::path root);
    ~DirWalk();
    DirWalk(DirWalk&&) noexcept;
    DirWalk& operator=(DirWalk&&) noexcept;
    DirWalk(const DirWalk&) = delete;
    DirWalk& operator=(const DirWalk&) = delete;

    // The next entry, an error, or `std::nullopt` at the end.
    std::optional<Result<WalkEntry>> next();
    // Do not enter the folder that `next` yielded last.
    void skip_children();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumaret::platform
