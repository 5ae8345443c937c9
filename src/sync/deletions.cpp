#include "sync/deletions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

#include "sync/tombstones.h"
#include "vault/paths.h"
#include "vault/trash.h"

namespace lumaret::sync {

namespace {

std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The local file must still be what the scan saw (or still be absent), under the lock.
Status verify_local(const std::filesystem::path& full, const std::map<std::string, FileFingerprint>& scanned,
                    const std::string& path) {
    auto guard = lock_vault_files();
    if (!guard) return std::move(guard).error();
    const auto it = scanned.find(path);
    const std::optional<std::string> sha =
        it == scanned.end() ? std::nullopt : std::optional<std::string>(it->second.sha);
    auto checked = read_local_verified(full, sha);
    if (!checked) return std::move(checked).error();
    return {};
}

}  // namespace

bool remove_empty_vault_folder(const std::filesystem::path& vault, std::string_view rel_path) {
    if (!vault::resolve_vault_path(vault, rel_path).ok()) return false;
    const auto parts = split_components(rel_path);
    for (const auto& part : parts) {
        if (part.empty() || part.front() == '.') return false;
    }
    auto current = std::make_unique<Fd>(::open(vault.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current->get() < 0) return false;
    // Each level is opened below the previous one without following a link, so a link anywhere on
    // the way makes the candidate unreachable rather than redirecting the removal.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = std::make_unique<Fd>(
            ::openat(current->get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next->get() < 0) return false;
        current = std::move(next);
    }
    // Removing a directory entry only succeeds for an empty folder; a link there is not a folder.
    return ::unlinkat(current->get(), parts.back().c_str(), AT_REMOVEDIR) == 0;
}

Result<size_t> apply_deletions(DeletionPlan& plan, const std::filesystem::path& vault,
                               WebDavConnection& connection, const VaultSyncConfig& config,
                               const std::map<std::string, FileFingerprint>& scanned,
                               const RemoteTombstones& pushed) {
    for (const auto& [path, tag] : plan.remote) {
        if (pushed.files.count(path) == 0) return fail(std::string(TOMBSTONES_CHANGED));
    }
    for (const auto& [path, tag] : plan.remote) {
        auto full = vault::resolve_vault_path(vault, path);
        if (!full) return std::move(full).error();
        if (auto verified = verify_local(*full, scanned, path); !verified) return std::move(verified).error();
        if (auto deleted = webdav_delete_file(connection, config, path, tag); !deleted) {
            return std::move(deleted).error();
        }
        const auto it = scanned.find(path);
        if (it == scanned.end() || !it->second.untouched_demo) continue;
        auto guard = lock_vault_files();
        if (!guard) return std::move(guard).error();
        auto checked = read_local_verified(*full, it->second.sha);
        if (!checked) return std::move(checked).error();
        if (auto trashed = vault::move_to_trash(vault, path, plan.time); !trashed)
            return std::move(trashed).error();
        plan.trashed.push_back(path);
    }

    std::set<std::string> candidates;
    for (const auto& [dir, time] : pushed.dirs) candidates.insert(dir);
    for (const auto& path : plan.trashed) {
        for (auto& ancestor : path_ancestors(path)) candidates.insert(std::move(ancestor));
    }
    std::vector<std::string> ordered(candidates.begin(), candidates.end());
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        const auto depth_a = std::count(a.begin(), a.end(), '/');
        const auto depth_b = std::count(b.begin(), b.end(), '/');
        if (depth_a != depth_b) return depth_a > depth_b;
        return a > b;
    });
    // Only the folders the log names are deletions of their own; a folder that trashing a file left
    // empty is part of that file's deletion and is not counted again.
    size_t removed = 0;
    for (const auto& folder : ordered) {
        if (remove_empty_vault_folder(vault, folder) && pushed.dirs.contains(folder)) ++removed;
    }
    return plan.remote.size() + removed;
}

}  // namespace lumaret::sync
