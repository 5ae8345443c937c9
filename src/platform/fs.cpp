/*
 * Turns Linux file calls into values that hold either a result or the system's error. A read opens
 * the path, tests the type on the open descriptor and then loops over that descriptor up to its
 * end or a limit. Stamps and walks share one mapping from mode bits to a kind. A walk keeps a
 * stack of open folders and at most one folder waiting to be entered, so the caller can still skip
 * it between two calls. Error text comes from errno, so it is built before another call can change
 * it.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/os_error.h"
#include "common/time.h"

namespace lumaret::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

Status UniqueFd::close() {
    // Ownership is given up before the close, so the destructor cannot close the same number again
    // after another open has reused it.
    int fd = release();
    if (fd < 0) {
        return {};
    }
    // On Linux the descriptor is gone even when close reports EINTR, so that case counts as closed
    // and is not retried.
    if (::close(fd) != 0 && errno != EINTR) {
        return fail(last_os_error_text());
    }
    return {};
}

uint64_t FileStamp::modified_ms() const {
    return unix_ms_from_parts(mtime.sec, mtime.nsec);
}

EntryKind kind_from_mode(uint32_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

EntryKind kind_from_dirent(int dirfd, const dirent* d) {
    switch (d->d_type) {
        case DT_REG:
            return EntryKind::File;
        case DT_DIR:
            return EntryKind::Directory;
        case DT_LNK:
            return EntryKind::Symlink;
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Other;
    }
    struct stat st {};
    // An entry deleted since it was listed becomes Other and not an error, so a walk yields it and
    // never enters it.
    if (::fstatat(dirfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::Other;
    }
    return kind_from_mode(st.st_mode);
}

namespace {

constexpr unsigned STAMP_MASK =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

FileStamp stamp_from(const struct statx& sx) {
    FileStamp s;
    // Major and minor get 32 bits each, so device numbers cannot collide: major 8 and minor 1 give
    // 0x800000001.
    s.dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    s.ino = sx.stx_ino;
    s.size = sx.stx_size;
    s.mode = sx.stx_mode;
    s.kind = kind_from_mode(sx.stx_mode);
    s.mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    s.ctime = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    // The reply's mask tells which fields were filled in; without this test an absent birth time
    // would look like a real time of 0.
    if (sx.stx_mask & STATX_BTIME) {
        s.btime = Timespec{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    }
    return s;
}

bool is_missing(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR;
}

}  // namespace

Result<std::optional<FileStamp>> stat_path(const std::filesystem::path& path, bool follow_links) {
    struct statx sx {};
    int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STAMP_MASK, &sx) != 0) {
        if (is_missing(errno)) {
            return std::optional<FileStamp>{};
        }
        return fail(last_os_error_text());
    }
    return std::optional<FileStamp>{stamp_from(sx)};
}

Result<FileStamp> stat_fd(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STAMP_MASK, &sx) != 0) {
        return fail(last_os_error_text());
    }
    return stamp_from(sx);
}

// The type is tested on the open descriptor and not on the path beforehand, so the file tested is
// the file read even if the name is replaced in between. Each early return closes the descriptor
// through UniqueFd.
Result<UniqueFd> open_regular_for_read(const std::filesystem::path& path, bool no_follow) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type test below then
    // refuses it before anything is read.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        return fail(last_os_error_text());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(last_os_error_text());
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(std::string(NOT_A_REGULAR_FILE));
    }
    // The current flags are read first so that only O_NONBLOCK is cleared.
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) {
        ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

Result<std::string> read_all_from(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

Result<std::optional<std::string>> read_file_limited(UniqueFd file, uint64_t limit) {
    std::string out;
    char buffer[65536];
    // Reading at most limit + 1 bytes tells "exactly at the limit" from "over it" without reading
    // an oversized file whole.
    uint64_t cap = limit == UINT64_MAX ? UINT64_MAX : limit + 1;
    // With limit 10 the cap is 11: a file of 10 bytes gives 10, the next read of 1 byte finds the
    // end, and the text is returned. A file of 50 bytes stops at 11 and gives nullopt. For
    // UINT64_MAX, adding one would wrap the cap to 0 and nothing would be read.
    while (out.size() < cap) {
        uint64_t want = std::min<uint64_t>(sizeof buffer, cap - out.size());
        ssize_t n = ::read(file.get(), buffer, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR) continue;
            // The text is built before the close, which could overwrite errno.
            std::string text = last_os_error_text();
            file.reset();
            return fail(std::move(text));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    file.reset();
    if (out.size() > limit) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{std::move(out)};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd = TRY(open_regular_for_read(path));
    return read_all_from(fd.get());
}

Status create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        return fail(os_error_text(ec));
    }
    return {};
}

Status fsync_directory(const std::filesystem::path& path) {
    // A bare file name has an empty parent path, which cannot be opened, so the empty path stands
    // for the current folder.
    UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return fail(last_os_error_text());
    }
    if (::fsync(fd.get()) != 0) {
        return fail(last_os_error_text());
    }
    return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(last_os_error_text());
    }
    return {};
}

int rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool is_exchange_unsupported(int error_number) {
    return error_number == EINVAL || error_number == EOPNOTSUPP || error_number == ENOSYS;
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path) {
    // O_EXCL makes the existence test and the creation one step, so of two callers racing for a
    // name only one gets the file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) {
        return fail(last_os_error_text());
    }
    return fd;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        // If 4 of 10 bytes were taken, the view shrinks to the last 6. After a later error the
        // file keeps what was already written.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// ---- DirWalk ----

namespace {

// A folder being read. Destroying a Frame does not close its stream; State does that at the
// folder's end or when the walk is destroyed.
struct Frame {
    DIR* dir = nullptr;
    std::filesystem::path path;
    int depth = 0;
};

}  // namespace

struct DirWalk::State {
    std::filesystem::path root;
    bool root_done = false;
    std::vector<Frame> stack;
    // The folder yielded last, entered at the next call unless `skip_children` is called first.
    std::optional<WalkEntry> pending;
    // Borrowed from the stream on top of the stack. It stays open long enough because a pending
    // folder is entered or dropped before that stream is read further or closed.
    int pending_parent_fd = AT_FDCWD;

    ~State() {
        for (Frame& f : stack) {
            closedir(f.dir);
        }
    }

    std::optional<Result<WalkEntry>> enter_pending() {
        // Pending is cleared before the open, so a folder that cannot be opened is reported once
        // and the walk then continues with its parent's next entry.
        WalkEntry entry = std::move(*pending);
        pending.reset();
        int fd;
        if (entry.depth == 0) {
            // The root is followed when it is a link, as the caller named it.
            fd = ::open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            // Below the root a folder that became a link since it was listed is not followed.
            fd = ::openat(pending_parent_fd, entry.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            return Result<WalkEntry>(fail(path_error_text(entry.path, errno)));
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            // fdopendir takes over the descriptor only on success, so it is closed here, after
            // errno has been saved from that close.
            int error_number = errno;
            ::close(fd);
            return Result<WalkEntry>(fail(path_error_text(entry.path, error_number)));
        }
        stack.push_back(Frame{dir, entry.path, entry.depth});
        return std::nullopt;
    }
};

DirWalk::DirWalk(std::filesystem::path root) : state_(std::make_unique<State>()) {
    state_->root = std::move(root);
}
DirWalk::~DirWalk() = default;
DirWalk::DirWalk(DirWalk&&) noexcept = default;
DirWalk& DirWalk::operator=(DirWalk&&) noexcept = default;

void DirWalk::skip_children() {
    state_->pending.reset();
}

// For a root that lists folder a, holding file x, and then file b, the calls give the root, a, x,
// b and nullopt. Calling skip_children right after a leaves out x.
std::optional<Result<WalkEntry>> DirWalk::next() {
    State& s = *state_;
    if (!s.root_done) {
        s.root_done = true;
        struct stat st {};
        // If this fails the stack stays empty, so the call after the error ends the walk.
        if (::stat(s.root.c_str(), &st) != 0) {
            return Result<WalkEntry>(fail(path_error_text(s.root, errno)));
        }
        WalkEntry root{s.root, s.root.filename().native(), 0, kind_from_mode(st.st_mode)};
        if (root.kind == EntryKind::Directory) {
            s.pending = root;
        }
        return Result<WalkEntry>(std::move(root));
    }
    if (s.pending) {
        if (auto error = s.enter_pending()) {
            return error;
        }
    }
    while (!s.stack.empty()) {
        Frame& top = s.stack.back();
        // readdir returns null both at the end and on failure, and only a failure changes errno,
        // so it must be 0 beforehand.
        errno = 0;
        dirent* d = readdir(top.dir);
        if (d == nullptr) {
            int error_number = errno;
            // The path is copied because top refers into the stack and dies with the pop.
            std::filesystem::path failed = top.path;
            closedir(top.dir);
            s.stack.pop_back();
            if (error_number != 0) {
                return Result<WalkEntry>(fail(path_error_text(failed, error_number)));
            }
            continue;
        }
        std::string_view name = d->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        int dirfd = ::dirfd(top.dir);
        WalkEntry entry{top.path / d->d_name, std::string(name), top.depth + 1, kind_from_dirent(dirfd, d)};
        if (entry.kind == EntryKind::Directory) {
            s.pending = entry;
            s.pending_parent_fd = dirfd;
        }
        return Result<WalkEntry>(std::move(entry));
    }
    return std::nullopt;
}

}  // namespace lumaret::platform
