#pragma once

// The change watcher of the open vault. A recursive inotify watch (one watch per visible folder)
// sets a shared changed flag; a debounce thread looks at the flag every 250 ms and, when it was
// set, emits one "vault-changed" event with the vault path text. Changes inside dot-named folders
// (`.lumaret`, `.git`, any hidden folder) and to dot-named files are not reported.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace lumaret::vault {

inline constexpr const char* VAULT_CHANGED_EVENT = "vault-changed";
inline constexpr auto DEBOUNCE_INTERVAL = std::chrono::milliseconds(250);

// One report of the platform watch: a change with the paths it touched, an access that changed
// nothing, or an error of the watch itself.
struct WatchNotice {
    enum class Kind : uint8_t { Change, Access, Error };
    Kind kind = Kind::Change;
    std::vector<std::filesystem::path> paths;
    // Notifications were lost (the kernel queue overflowed) and the folder must be re-read.
    bool rescan = false;
};

using WatchCallback = std::function<void(const WatchNotice&)>;

// A recursive watch of one folder on inotify. Every folder below the root whose name does not
// begin with "." gets a watch of its own; folders are added and dropped as they appear, move and
// vanish. Links are never followed. Notices go to the callback on the watch's own thread;
// destroying the watch stops them (the destructor returns once the thread has ended).
class TreeWatch {
public:
    // Arms the watch on `root` and every visible folder below it, then starts the reader thread.
    // Fails when the root cannot be watched or the watch limit is reached while arming; a folder
    // below the root that may not be read stays unwatched.
    static Result<std::unique_ptr<TreeWatch>> start(std::filesystem::path root, WatchCallback callback);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // How many folders are watched right now.
    size_t watched_folders() const { return watched_.load(); }

private:
    TreeWatch(std::filesystem::path root, WatchCallback callback, int inotify_fd, int wake_fd);
    // Adds watches for `folder` and every visible folder below it. Folders that vanish during the
    // walk or may not be read are skipped; any other failure is returned as the errno value.
    int add_tree(const std::string& folder, std::unordered_map<int, std::string>& into);
    void drop_subtree(const std::string& folder);
    void rescan();
    void run();
    void handle_buffer(const char* data, size_t size);

    std::string root_;
    WatchCallback callback_;
    int inotify_fd_;
    int wake_fd_;
    // Folder of each watch descriptor. Only the reader thread touches it once running.
    std::unordered_map<int, std::string> folders_;
    std::atomic<size_t> watched_{0};
    pthread_t thread_{};
    bool thread_running_ = false;
};

// Decides whether one notice counts as a change of the vault and sets `changed` if so: errors and
// lost notifications count, accesses do not, and a change counts unless every path it names lies
// below a dot-named component inside the vault folder. Only compares path components.
void handle_vault_watch_event(const std::filesystem::path& vault_folder, const WatchNotice& notice,
                              std::atomic<bool>& changed);

// The running watcher of one vault: its tree watch and its debounce thread.
class VaultWatcher {
public:
    // Starts watching `folder`; `vault_path_text` is the payload of every event, exactly as the
    // front-end sent it. Returns null when the watch cannot be created or armed: the vault then
    // opens without change events.
    static std::unique_ptr<VaultWatcher> start(const std::filesystem::path& folder,
                                               std::string vault_path_text);
    // Stops (see `stop`).
    ~VaultWatcher();
    VaultWatcher(const VaultWatcher&) = delete;
    VaultWatcher& operator=(const VaultWatcher&) = delete;

    // Sets the stop flag, ends the watch and waits for the debounce thread, so that nothing is
    // emitted for this vault once it returns. Safe to call twice.
    void stop();

    const std::string& vault_path() const { return vault_path_; }
    size_t watched_folders() const;

private:
    struct Flags {
        std::atomic<bool> changed{false};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable wake;
    };

    VaultWatcher(std::string vault_path, std::shared_ptr<Flags> flags);
    static void change_debounce_loop(std::shared_ptr<Flags> flags, std::string vault_path);

    std::string vault_path_;
    std::shared_ptr<Flags> flags_;
    std::unique_ptr<TreeWatch> watch_;
    pthread_t debounce_{};
    bool debounce_running_ = false;
};

}  // namespace lumaret::vault
