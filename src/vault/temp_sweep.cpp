#include "vault/temp_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "platform/paths.h"
#include "vault/atomic_write.h"

namespace lumaret::vault {

namespace {

uint64_t modified_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Sweeps the open folder `dir_fd` (which it closes). Every name is looked at relative to that
// descriptor, so a folder swapped for a link while the sweep runs can never lead it elsewhere.
size_t sweep_folder(int dir_fd, uint64_t cutoff_ms, int depth_left) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    size_t removed = 0;
    std::vector<std::string> folders;
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        // The listing's own type spares a stat for almost every entry; only candidates and
        // entries of unknown type are looked at more closely.
        if (d->d_type == DT_DIR) {
            if (depth_left != 0) folders.emplace_back(name);
            continue;
        }
        if (d->d_type != DT_UNKNOWN && d->d_type != DT_REG) continue;
        if (d->d_type == DT_REG && !is_atomic_temp_name(name)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth_left != 0) folders.emplace_back(name);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !is_atomic_temp_name(name)) continue;
        // A file written in the future by a wrong clock counts as young, never as old.
        if (modified_ms(st) > cutoff_ms) continue;
        if (::unlinkat(dir_fd, d->d_name, 0) == 0) ++removed;
    }
    for (const std::string& name : folders) {
        int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            removed += sweep_folder(child, cutoff_ms, depth_left < 0 ? depth_left : depth_left - 1);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

size_t sweep_atomic_temp_files(const std::filesystem::path& root, uint64_t min_age_ms, int max_depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t now = now_unix_ms();
    uint64_t cutoff = now > min_age_ms ? now - min_age_ms : 0;
    return sweep_folder(fd, cutoff, max_depth);
}

size_t sweep_app_temp_files() {
    size_t removed = 0;
    for (auto folder : {platform::config_dir(), platform::local_data_dir(), platform::data_dir()}) {
        if (folder)
            removed += sweep_atomic_temp_files(*folder, TEMP_SWEEP_MIN_AGE_MS, APP_FOLDER_SWEEP_DEPTH);
    }
    return removed;
}

}  // namespace lumaret::vault
