#include "vault/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/json.h"
#include "common/os_error.h"
#include "lib/events.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;

// Everything that changes a folder's entries or a file's content or metadata. Reads and opens are
// left out on purpose: reading a note must not make the front-end re-read the vault.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Large enough for several hundred events per read; inotify never splits one event across reads.
constexpr size_t READ_BUFFER_SIZE = 64 * 1024;

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

bool is_inside(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// A folder that vanished or was replaced while we walked is not an arming failure: its parent's
// watch reports the removal. Nor is one we may not read: the application cannot list it either,
// and the rest of the vault is still worth watching. Running out of watches or memory is one.
bool skippable(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP ||
           error_number == EACCES || error_number == EPERM;
}

// Threads are started through pthreads so that a failure to start one (resource exhaustion) comes
// back as a value instead of an exception.
struct ThreadStart {
    std::function<void()> body;
    const char* name;
};

void* thread_entry(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    pthread_setname_np(pthread_self(), start->name);
    start->body();
    return nullptr;
}

bool start_thread(pthread_t& out, const char* name, std::function<void()> body) {
    auto* start = new ThreadStart{std::move(body), name};
    if (pthread_create(&out, nullptr, thread_entry, start) != 0) {
        delete start;
        return false;
    }
    return true;
}

// The components of a path that matter for comparison: empty and "." parts carry no meaning.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".") {
            continue;
        }
        out.push_back(text);
    }
    return out;
}

// The root as the watch keeps it: trailing separators dropped, so that every path it reports is
// the root, "/" and the names below it.
std::string normalised_root(const fs::path& root) {
    std::string text = root.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

// ---- TreeWatch ----

TreeWatch::TreeWatch(fs::path root, WatchCallback callback, int inotify_fd, int wake_fd)
    : root_(normalised_root(root)),
      callback_(std::move(callback)),
      inotify_fd_(inotify_fd),
      wake_fd_(wake_fd) {}

Result<std::unique_ptr<TreeWatch>> TreeWatch::start(fs::path root, WatchCallback callback) {
    int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
        return fail(std::string("Cannot create the change watch: ") + os_error_text(errno));
    }
    int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        int error_number = errno;
        close(inotify_fd);
        return fail(std::string("Cannot create the change watch: ") + os_error_text(error_number));
    }
    std::unique_ptr<TreeWatch> watch(
        new TreeWatch(std::move(root), std::move(callback), inotify_fd, wake_fd));
    // The root itself must be watchable; a folder below it that vanishes during the walk is not.
    if (inotify_add_watch(inotify_fd, watch->root_.c_str(), WATCH_MASK & ~IN_DONT_FOLLOW) < 0) {
        return fail(std::string("Cannot watch the vault folder: ") + os_error_text(errno));
    }
    if (int error_number = watch->add_tree(watch->root_, watch->folders_); error_number != 0) {
        return fail(std::string("Cannot watch the vault folder: ") + os_error_text(error_number));
    }
    watch->watched_.store(watch->folders_.size());
    TreeWatch* self = watch.get();
    if (!start_thread(watch->thread_, "lumaret-watch", [self] { self->run(); })) {
        return fail("Cannot start the change watch thread");
    }
    watch->thread_running_ = true;
    return watch;
}

TreeWatch::~TreeWatch() {
    if (thread_running_) {
        uint64_t one = 1;
        // The reader polls this descriptor too; a failed write cannot happen for a counter this small.
        [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
        pthread_join(thread_, nullptr);
    }
    close(inotify_fd_);
    close(wake_fd_);
}

namespace {

// A folder still to be watched. Below the folder the walk starts from it is opened through its
// parent's handle by its own name, never by a path text put together on the way down, so that the
// walk lists exactly the folders it found; `path` only names the folder in the events.
struct PendingFolder {
    std::string path;
    std::shared_ptr<int> parent_fd;  // none for the starting folder
    std::string name;
};

std::shared_ptr<int> shared_fd(int fd) {
    return std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
}

// The path by which inotify reaches an open folder: the process's own link to the descriptor, so
// that the watch lands on the folder that was opened and not on whatever its path names by now.
std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

int TreeWatch::add_tree(const std::string& folder, std::unordered_map<int, std::string>& into) {
    std::vector<PendingFolder> pending;
    pending.push_back(PendingFolder{folder, nullptr, {}});
    while (!pending.empty()) {
        PendingFolder next = std::move(pending.back());
        pending.pop_back();
        const std::string& dir = next.path;
        // The vault folder itself may be reached through a link (a vault kept elsewhere); below it
        // links are never followed, as in the tree listing.
        const bool is_root = dir == root_;
        int dir_fd =
            next.parent_fd
                ? openat(*next.parent_fd, next.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
        if (dir_fd < 0) {
            int error_number = errno;
            if (skippable(error_number)) {
                continue;
            }
            return error_number;
        }
        std::shared_ptr<int> handle = shared_fd(dir_fd);
        // The watch goes on before the listing: an entry created after the listing then shows up as
        // an event, and one created before it is found by the listing. Nothing falls in between.
        // The open folder is what is watched; without /proc its path is watched instead, and then
        // without following a link below the vault folder.
        int wd =
            inotify_add_watch(inotify_fd_, descriptor_path(dir_fd).c_str(), WATCH_MASK & ~IN_DONT_FOLLOW);
        if (wd < 0 && errno == ENOENT) {
            wd = inotify_add_watch(inotify_fd_, dir.c_str(),
                                   is_root ? WATCH_MASK & ~IN_DONT_FOLLOW : WATCH_MASK);
        }
        if (wd < 0) {
            int error_number = errno;
            if (skippable(error_number)) {
                continue;
            }
            return error_number;
        }
        into[wd] = dir;
        int listing_fd = dup(dir_fd);
        DIR* listing = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
        if (listing == nullptr) {
            int error_number = errno;
            if (listing_fd >= 0) close(listing_fd);
            return error_number;
        }
        while (const dirent* entry = readdir(listing)) {
            // Dot-named folders (".", "..", `.lumaret`, `.git`, any hidden folder) are never watched.
            if (entry->d_name[0] == '.') {
                continue;
            }
            bool is_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_dir =
                    fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (is_dir) {
                pending.push_back(PendingFolder{join(dir, entry->d_name), handle, entry->d_name});
            }
        }
        closedir(listing);
    }
    return 0;
}

void TreeWatch::drop_subtree(const std::string& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (is_inside(it->second, folder)) {
            inotify_rm_watch(inotify_fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatch::rescan() {
    // After lost notifications the folder set may be stale in both directions: walk again, keep
    // what the walk found (adding a watch twice gives back the same descriptor) and drop the rest.
    std::unordered_map<int, std::string> fresh;
    int error_number = add_tree(root_, fresh);
    if (error_number != 0) {
        for (auto& [wd, folder] : fresh) {
            folders_[wd] = std::move(folder);
        }
        callback_(WatchNotice{WatchNotice::Kind::Error, {}, false});
        return;
    }
    for (const auto& [wd, folder] : folders_) {
        if (!fresh.contains(wd)) {
            inotify_rm_watch(inotify_fd_, wd);
        }
    }
    folders_.swap(fresh);
}

void TreeWatch::run() {
    alignas(inotify_event) static thread_local char buffer[READ_BUFFER_SIZE];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            callback_(WatchNotice{WatchNotice::Kind::Error, {}, false});
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        while (true) {
            ssize_t size = read(inotify_fd_, buffer, sizeof buffer);
            if (size < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    callback_(WatchNotice{WatchNotice::Kind::Error, {}, false});
                    return;
                }
                break;
            }
            handle_buffer(buffer, static_cast<size_t>(size));
        }
        watched_.store(folders_.size());
    }
}

void TreeWatch::handle_buffer(const char* data, size_t size) {
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        const auto* event = reinterpret_cast<const inotify_event*>(data + offset);
        offset += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
            rescan();
            callback_(WatchNotice{WatchNotice::Kind::Change, {}, true});
            continue;
        }
        auto found = folders_.find(event->wd);
        if (found == folders_.end()) {
            // Events still queued for a watch we already dropped.
            continue;
        }
        if (event->mask & IN_IGNORED) {
            folders_.erase(found);
            continue;
        }
        if (event->mask & IN_UNMOUNT) {
            callback_(WatchNotice{WatchNotice::Kind::Error, {}, false});
            continue;
        }
        std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
        std::string path = name.empty() ? found->second : join(found->second, name);
        if ((event->mask & IN_ISDIR) && !name.empty() && name.front() != '.') {
            if (event->mask & IN_MOVED_FROM) {
                // The folder may have left the vault; its watches would report under a stale path.
                drop_subtree(path);
            }
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (add_tree(path, folders_) != 0) {
                    callback_(WatchNotice{WatchNotice::Kind::Error, {}, false});
                }
            }
        }
        callback_(WatchNotice{WatchNotice::Kind::Change, {fs::path(std::move(path))}, false});
    }
}

// ---- The vault's use of the watch ----

void handle_vault_watch_event(const fs::path& vault_folder, const WatchNotice& notice,
                              std::atomic<bool>& changed) {
    if (notice.kind == WatchNotice::Kind::Error || notice.rescan) {
        changed.store(true);
        return;
    }
    if (notice.kind == WatchNotice::Kind::Access) {
        return;
    }
    if (notice.paths.empty()) {
        changed.store(true);
        return;
    }
    const std::vector<std::string> root = components(vault_folder);
    for (const fs::path& path : notice.paths) {
        const std::vector<std::string> parts = components(path);
        if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
            changed.store(true);
            return;
        }
        bool hidden = false;
        for (size_t i = root.size(); i < parts.size(); ++i) {
            if (parts[i].front() == '.') {
                hidden = true;
                break;
            }
        }
        if (!hidden) {
            changed.store(true);
            return;
        }
    }
}

VaultWatcher::VaultWatcher(std::string vault_path, std::shared_ptr<Flags> flags)
    : vault_path_(std::move(vault_path)), flags_(std::move(flags)) {}

std::unique_ptr<VaultWatcher> VaultWatcher::start(const fs::path& folder, std::string vault_path_text) {
    auto flags = std::make_shared<Flags>();
    auto watch = TreeWatch::start(folder, [flags, folder](const WatchNotice& notice) {
        handle_vault_watch_event(folder, notice, flags->changed);
    });
    if (!watch.ok()) {
        return nullptr;
    }
    std::unique_ptr<VaultWatcher> watcher(new VaultWatcher(std::move(vault_path_text), flags));
    watcher->watch_ = std::move(*watch);
    std::string payload = watcher->vault_path_;
    if (!start_thread(watcher->debounce_, "lumaret-debounce",
                      [flags, payload = std::move(payload)] { change_debounce_loop(flags, payload); })) {
        // Without its debounce thread the watch would only fill a flag nobody reads.
        return nullptr;
    }
    watcher->debounce_running_ = true;
    return watcher;
}

VaultWatcher::~VaultWatcher() {
    stop();
}

void VaultWatcher::stop() {
    {
        std::lock_guard lock(flags_->mutex);
        flags_->stop.store(true);
    }
    flags_->wake.notify_all();
    watch_.reset();
    if (debounce_running_) {
        pthread_join(debounce_, nullptr);
        debounce_running_ = false;
    }
}

size_t VaultWatcher::watched_folders() const {
    return watch_ ? watch_->watched_folders() : 0;
}

void VaultWatcher::change_debounce_loop(std::shared_ptr<Flags> flags, std::string vault_path) {
    std::unique_lock lock(flags->mutex);
    while (!flags->stop.load()) {
        // Waiting on the condition instead of sleeping lets `stop` end the thread at once.
        auto tick = std::chrono::steady_clock::now() + DEBOUNCE_INTERVAL;
        if (flags->wake.wait_until(lock, tick, [&] { return flags->stop.load(); })) {
            return;
        }
        if (!flags->changed.exchange(false)) {
            continue;
        }
        if (flags->stop.load()) {
            return;
        }
        lock.unlock();
        emit_event(VAULT_CHANGED_EVENT, json::Value(vault_path));
        lock.lock();
    }
}

}  // namespace lumaret::vault
