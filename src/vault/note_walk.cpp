#include "vault/note_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/os_error.h"
#include "common/time.h"
#include "platform/fs.h"
#include "vault/paths.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;

std::string join_relative(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string rel;
    rel.reserve(folder.size() + 1 + name.size());
    rel.append(folder).push_back('/');
    rel.append(name);
    return rel;
}

// A folder to list. Below the root it is opened through its parent's handle by its own name, never
// by `path`, which only names it in the skipped list: a path text put together on the way down can
// be read otherwise by the kernel (a NUL in the root ends it early), and the walk would then list
// another folder at every level without end.
struct Folder {
    fs::path path;
    std::string rel_path;                        // "" for the root
    std::shared_ptr<platform::UniqueFd> parent;  // none for the root
    std::string name;                            // the name in the parent
};

// Opens a folder to list: the root as the caller named it (a link included), a folder below it
// through its parent's handle and never through a link. -1 with errno set on failure.
int open_folder(const Folder& folder) {
    if (!folder.parent) return open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return openat(folder.parent->get(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Folder child_folder(const Folder& folder, const std::shared_ptr<platform::UniqueFd>& handle,
                    std::string_view name) {
    return Folder{folder.path / name, join_relative(folder.rel_path, name), handle, std::string(name)};
}

// Closes a directory stream on every way out.
class DirStream {
public:
    explicit DirStream(DIR* dir) : dir_(dir) {}
    ~DirStream() {
        if (dir_) closedir(dir_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// What one folder adds to the walk; committed only when its listing completes, so that a fall-back
// to the ordinary listing never duplicates or loses entries.
struct FolderListing {
    std::vector<Folder> folders;
    std::vector<WalkedNote> notes;
};

constexpr unsigned STATX_WANTED =
    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

NativeStamp stamp_from_statx(const struct statx& st) {
    NativeStamp stamp;
    if (st.stx_mask & STATX_BTIME)
        stamp.device = static_cast<uint64_t>(ticks_from_unix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec));
    stamp.id = st.stx_ino;
    stamp.changed = ticks_from_unix(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec);
    stamp.modified = ticks_from_unix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    stamp.size = st.stx_size;
    return stamp;
}

// The bulk listing: one pass over the folder's entries, with a statx relative to the open folder for
// each note (and for entries whose type the listing does not give). Returns false when the folder
// must go to the ordinary listing instead.
bool bulk_list(const Folder& folder, uint64_t scan_start_ms, FolderListing& out) {
    auto handle = std::make_shared<platform::UniqueFd>(open_folder(folder));
    if (!handle->valid()) return false;
    // The listing reads through a copy of the handle; the handle itself stays open for the
    // sub-folders, which are opened through it.
    const int listing_fd = dup(handle->get());
    if (listing_fd < 0) return false;
    DirStream dir(fdopendir(listing_fd));
    if (!dir.get()) {
        close(listing_fd);
        return false;
    }
    const int fd = handle->get();
    while (true) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            return errno == 0;
        }
        const std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.') continue;
        unsigned char type = entry->d_type;
        if (type == DT_LNK) continue;
        if (type == DT_DIR) {
            out.folders.push_back(child_folder(folder, handle, name));
            continue;
        }
        if (type != DT_REG && type != DT_UNKNOWN) continue;  // FIFOs, sockets and devices are no notes
        if (type == DT_REG && !is_note_file_name(name)) continue;

        struct statx st {};
        if (statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_WANTED, &st) != 0) {
            if (errno == ENOENT) continue;  // removed since the listing named it
            return false;
        }
        if (S_ISDIR(st.stx_mode)) {
            out.folders.push_back(child_folder(folder, handle, name));
            continue;
        }
        if (!S_ISREG(st.stx_mode) || !is_note_file_name(name)) continue;
        const NativeStamp stamp = stamp_from_statx(st);
        WalkedNote note;
        note.rel_path = join_relative(folder.rel_path, name);
        note.modified_ms = unix_ms_from_ticks(stamp.modified);
        if (is_trustworthy_stamp(stamp, scan_start_ms)) note.stamp = stamp;
        out.notes.push_back(std::move(note));
    }
}

// Records skipped folders from any of the walk's threads.
class SkipRecorder {
public:
    SkipRecorder(SkippedNotes& skipped, const fs::path& root) : skipped_(skipped), root_(root) {}
    void record(const fs::path& path) {
        std::lock_guard lock(mutex_);
        record_skipped_note(skipped_, root_, path);
    }

private:
    std::mutex mutex_;
    SkippedNotes& skipped_;
    const fs::path& root_;
};

// The ordinary listing: one stat per entry, relative to the open folder; its notes never carry a
// stamp. A folder that cannot be opened fails the listing only when it is the root; below it, it is
// recorded as skipped.
Status ordinary_list(const Folder& folder, SkipRecorder& skips, FolderListing& out) {
    const bool is_root = !folder.parent;
    auto handle = std::make_shared<platform::UniqueFd>(open_folder(folder));
    if (!handle->valid()) {
        const int error_number = errno;
        if (is_root) return fail(std::string(CANNOT_LIST_VAULT) + os_error_text(error_number));
        // A folder below the root that became a link since its parent was listed is not entered.
        if (error_number != ELOOP) skips.record(folder.path);
        return {};
    }
    const int listing_fd = dup(handle->get());
    DirStream dir(listing_fd < 0 ? nullptr : fdopendir(listing_fd));
    if (!dir.get()) {
        const int error_number = errno;
        if (listing_fd >= 0) close(listing_fd);
        if (is_root) return fail(std::string(CANNOT_LIST_VAULT) + os_error_text(error_number));
        skips.record(folder.path);
        return {};
    }
    while (true) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0) skips.record(folder.path);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.') continue;
        struct stat st {};
        if (fstatat(handle->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) skips.record(folder.path);  // else removed meanwhile
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            out.folders.push_back(child_folder(folder, handle, name));
        } else if (S_ISREG(st.st_mode) && is_note_file_name(name)) {
            out.notes.push_back(WalkedNote{join_relative(folder.rel_path, name), std::nullopt,
                                           unix_ms_from_parts(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
        }
    }
    return {};
}

// The folders still to be listed, shared by the walk's threads. A thread that finds the stack
// empty waits while other threads may still add subfolders; the walk ends when no folder is left
// and no thread is listing one.
class FolderStack {
public:
    explicit FolderStack(std::vector<Folder> folders) : folders_(std::move(folders)) {}

    std::optional<Folder> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !folders_.empty() || busy_ == 0; });
        if (folders_.empty()) return std::nullopt;
        ++busy_;
        Folder folder = std::move(folders_.back());
        folders_.pop_back();
        return folder;
    }

    void finish(std::vector<Folder>& found) {
        std::lock_guard lock(mutex_);
        for (auto& folder : found) folders_.push_back(std::move(folder));
        --busy_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Folder> folders_;
    size_t busy_ = 0;
};

class Walk {
public:
    Walk(const fs::path& root, SkippedNotes& skipped, const WalkOptions& options)
        : root_(root),
          options_(options),
          scan_start_ms_(options.scan_start_ms ? *options.scan_start_ms : now_unix_ms()),
          skips_(skipped, root) {}

    Result<std::vector<WalkedNote>> run() {
        // The root is listed first and alone: only its failure fails the walk.
        FolderListing top;
        TRY(list(Folder{root_, std::string()}, top));
        std::vector<WalkedNote> notes = std::move(top.notes);
        const bool has_folders = !top.folders.empty();
        FolderStack stack(std::move(top.folders));

        std::mutex found_mutex;
        std::vector<std::vector<WalkedNote>> found;
        // A vault without subfolders has nothing to share out.
        const unsigned threads = has_folders ? options_.threads : 1;
        run_on_threads(threads, [&] {
            std::vector<WalkedNote> mine;
            drain(stack, mine);
            std::lock_guard lock(found_mutex);
            found.push_back(std::move(mine));
        });

        size_t total = notes.size();
        for (const auto& part : found) total += part.size();
        notes.reserve(total);
        for (auto& part : found) {
            for (auto& note : part) notes.push_back(std::move(note));
        }
        return notes;
    }

private:
    // Lists one folder: the bulk listing when it works, else the ordinary one. A folder's results
    // are committed only when its listing completes, so a fall-back never duplicates or loses entries.
    Status list(const Folder& folder, FolderListing& out) {
        if (options_.listing == WalkListing::Bulk && bulk_list(folder, scan_start_ms_, out)) return {};
        out = FolderListing{};
        return ordinary_list(folder, skips_, out);
    }

    void drain(FolderStack& stack, std::vector<WalkedNote>& notes) {
        while (auto folder = stack.take()) {
            FolderListing listed;
            // The folder is handed back even on a fault, or the other threads would wait for it.
            struct Finish {
                FolderStack& stack;
                FolderListing& listed;
                ~Finish() { stack.finish(listed.folders); }
            } finish{stack, listed};
            (void)list(*folder, listed);  // below the root a listing records its failures itself
            for (auto& note : listed.notes) notes.push_back(std::move(note));
        }
    }

    const fs::path& root_;
    const WalkOptions& options_;
    const uint64_t scan_start_ms_;
    SkipRecorder skips_;
};

}  // namespace

void record_skipped_note(SkippedNotes& skipped, const fs::path& root, const fs::path& path) {
    ++skipped.count;
    if (skipped.files.size() >= MAX_SKIPPED_FILES) return;
    std::string rel = vault_relative_path(root, path);
    skipped.files.push_back(rel.empty() ? std::string(".") : std::move(rel));
}

bool is_note_file_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot != 3) return false;
    const char m = name[dot + 1];
    const char d = name[dot + 2];
    return (m == 'm' || m == 'M') && (d == 'd' || d == 'D');
}

bool is_trustworthy_stamp(const NativeStamp& stamp, uint64_t scan_start_ms) {
    if (stamp.changed % TICKS_PER_SECOND == 0) return false;
    if (stamp.changed <= 0) return false;
    if (stamp.id == 0) return false;
    return unix_ms_from_ticks(stamp.changed) + STAMP_SETTLE_MS < scan_start_ms;
}

uint64_t unix_ms_from_ticks(int64_t ticks) {
    if (ticks <= TICKS_1601_TO_1970) return 0;
    return static_cast<uint64_t>(ticks - TICKS_1601_TO_1970) / 10000;
}

int64_t ticks_from_unix(int64_t seconds, uint32_t nanoseconds) {
    // Saturates instead of wrapping for times no clock will reach.
    int64_t ticks = 0;
    if (__builtin_mul_overflow(seconds, TICKS_PER_SECOND, &ticks) ||
        __builtin_add_overflow(ticks, static_cast<int64_t>(nanoseconds / 100) + TICKS_1601_TO_1970, &ticks)) {
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    }
    return ticks;
}

void run_on_threads(unsigned threads, const std::function<void()>& body) {
    std::mutex fault_mutex;
    std::exception_ptr fault;
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back([&] {
                try {
                    body();
                } catch (...) {
                    std::lock_guard lock(fault_mutex);
                    if (!fault) fault = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    // Helpers are joined on every way out, a fault of the calling thread included.
    struct Joiner {
        std::vector<std::thread>& helpers;
        ~Joiner() {
            for (auto& helper : helpers) helper.join();
        }
    } joiner{helpers};
    body();
    for (auto& helper : helpers) helper.join();
    helpers.clear();
    if (fault) std::rethrow_exception(fault);
}

Result<std::vector<WalkedNote>> walk_vault_notes(const fs::path& root, SkippedNotes& skipped,
                                                 const WalkOptions& options) {
    Walk walk(root, skipped, options);
    return walk.run();
}

}  // namespace lumaret::vault
