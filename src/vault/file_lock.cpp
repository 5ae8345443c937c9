#include "vault/file_lock.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "common/os_error.h"
#include "vault/paths.h"

namespace lumaret::vault {

namespace {

struct PinRegistry {
    std::optional<std::filesystem::path> root;
    std::map<std::string, platform::UniqueFd> pinned;  // canonical path -> open read handle
};

struct LockState {
    FairMutex gate;
    std::atomic<bool> gate_poisoned{false};
    FairMutex registry_mutex;
    std::atomic<bool> registry_poisoned{false};
    PinRegistry registry;  // guarded by registry_mutex
};

LockState& state() {
    static LockState s;
    return s;
}

Error poisoned() {
    return fail(std::string(POISONED_LOCK));
}

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Tries to pin the current version of `target` for the running backup. Called with the registry
// held and a root set. Any problem with the target only answers false.
bool pin_for_checked_write(PinRegistry& registry, const std::filesystem::path& target,
                           std::string_view expected) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(target, ec);
    if (ec || !lies_under(canonical, *registry.root)) return false;
    if (!refuse_linked_path(target).ok()) return false;
    // The handle that read the expected text becomes the pin, so the pinned version is exactly the
    // one that was compared.
    auto opened = platform::open_regular_for_read(canonical);
    if (!opened) return false;
    platform::UniqueFd fd = std::move(opened).value();
    auto bytes = platform::read_all_from(fd.get());
    if (!bytes || *bytes != expected) return false;
    const std::string& key = canonical.native();
    if (registry.pinned.count(key) != 0) return true;
    if (registry.pinned.size() >= MAX_PINNED_FILES) return false;
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return false;
    registry.pinned[key] = std::move(fd);
    return true;
}

}  // namespace

FileOpsGuard::FileOpsGuard(std::unique_lock<FairMutex> gate, std::unique_lock<FairMutex> registry)
    : gate_(std::move(gate)), registry_(std::move(registry)) {}

FileOpsGuard& FileOpsGuard::operator=(FileOpsGuard&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        registry_ = std::move(other.registry_);
        unwind_ = other.unwind_;
    }
    return *this;
}

FileOpsGuard::~FileOpsGuard() {
    release();
}

void FileOpsGuard::release() {
    bool failed_inside = unwind_.unwinding();
    if (registry_.owns_lock()) {
        if (failed_inside) state().registry_poisoned = true;
        registry_.unlock();
    }
    if (gate_.owns_lock()) {
        if (failed_inside) state().gate_poisoned = true;
        gate_.unlock();
    }
}

BackupPinningGuard::BackupPinningGuard(std::unique_lock<FairMutex> gate) : gate_(std::move(gate)) {}

BackupPinningGuard& BackupPinningGuard::operator=(BackupPinningGuard&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        unwind_ = other.unwind_;
    }
    return *this;
}

BackupPinningGuard::~BackupPinningGuard() {
    release();
}

void BackupPinningGuard::release() {
    if (!gate_.owns_lock()) return;
    end_backup_pinning();
    if (unwind_.unwinding()) state().gate_poisoned = true;
    gate_.unlock();
}

Result<FileOpsGuard> lock_file_operations() {
    LockState& s = state();
    std::unique_lock gate(s.gate);
    if (s.gate_poisoned) return poisoned();
    std::unique_lock registry(s.registry_mutex);
    if (s.registry_poisoned) return poisoned();
    return FileOpsGuard(std::move(gate), std::move(registry));
}

Result<FileOpsGuard> lock_for_checked_write(const std::filesystem::path& target,
                                            const std::optional<std::string_view>& expected) {
    LockState& s = state();
    {
        std::unique_lock registry(s.registry_mutex);
        if (s.registry_poisoned) return poisoned();
        if (!s.registry.root) {
            return FileOpsGuard(std::unique_lock<FairMutex>(), std::move(registry));
        }
        if (expected && pin_for_checked_write(s.registry, target, *expected)) {
            return FileOpsGuard(std::unique_lock<FairMutex>(), std::move(registry));
        }
    }
    // The registry is released before waiting for the gate: the gate is never taken while holding it.
    return lock_file_operations();
}

Result<BackupPinningGuard> begin_backup_pinning(const std::filesystem::path& canonical_root) {
    LockState& s = state();
    std::unique_lock gate(s.gate);
    if (s.gate_poisoned) return poisoned();
    {
        std::unique_lock registry(s.registry_mutex);
        if (s.registry_poisoned) return poisoned();
        s.registry.root = canonical_root;
        s.registry.pinned.clear();
    }
    return BackupPinningGuard(std::move(gate));
}

Result<platform::UniqueFd> open_for_backup(const std::filesystem::path& path) {
    LockState& s = state();
    std::unique_lock registry(s.registry_mutex);
    if (s.registry_poisoned) return poisoned();
    if (s.registry.root) {
        auto found = s.registry.pinned.find(path.native());
        if (found != s.registry.pinned.end()) {
            platform::UniqueFd fd = std::move(found->second);
            s.registry.pinned.erase(found);
            return fd;
        }
    }
    // The backup copies what is at this name, never what a final link points to: O_NOFOLLOW makes a
    // link that replaced the file fail, O_NONBLOCK keeps a FIFO from blocking the open, and the
    // fstat check refuses anything but a regular file before a byte is read.
    auto opened = platform::open_regular_for_read(path, /*no_follow=*/true);
    if (!opened) return fail(path_message(path, opened.message()));
    return std::move(opened).value();
}

void end_backup_pinning() {
    LockState& s = state();
    std::unique_lock registry(s.registry_mutex);
    s.registry.root.reset();
    s.registry.pinned.clear();
}

size_t pinned_file_count() {
    LockState& s = state();
    std::unique_lock registry(s.registry_mutex);
    return s.registry.pinned.size();
}

size_t file_operations_waiting() {
    LockState& s = state();
    return s.gate.waiting() + s.registry_mutex.waiting();
}

}  // namespace lumaret::vault
