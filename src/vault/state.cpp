/*
 * Keeps the open vault and its watcher, each behind its own mutex. The accessors here hand a
 * lambda to `with`, which locks the part, refuses it once it is poisoned and otherwise runs the
 * lambda under the lock. Vault paths are compared through `canonical_form`, so a check of the same
 * path text also asks the disk.
 */
#include "vault/state.h"

#include <system_error>

#include "common/poison.h"

namespace lumaret::vault {

namespace fs = std::filesystem;

namespace {

// `fs::canonical` needs the path to exist, so a missing folder yields none.
std::optional<fs::path> canonical_form(std::string_view path) {
    std::error_code error;
    fs::path resolved = fs::canonical(fs::path(path), error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace

std::optional<ActiveVault> make_active_vault(std::string_view path) {
    // Any canonical absolute local path counts; there are no share or device forms to refuse here.
    auto canonical = canonical_form(path);
    if (!canonical || !canonical->is_absolute()) {
        return std::nullopt;
    }
    return ActiveVault{std::string(path), std::move(*canonical)};
}

bool is_active_vault(const std::optional<ActiveVault>& active, std::string_view path) {
    if (!active || active->path != path) {
        return false;
    }
    // Resolved anew on each call: the same text may lead elsewhere once a link in it has changed,
    // and then the answer is false.
    auto canonical = canonical_form(path);
    return canonical && *canonical == active->canonical;
}

template <typename F>
auto AppState::with(const Guarded& part, F&& body) -> decltype(body()) {
    // `poison` is declared after the lock and so is destroyed before it: a flag it sets is written
    // while the mutex is still held.
    std::lock_guard lock(part.mutex);
    if (part.poisoned) {
        return fail(std::string(POISONED_LOCK));
    }
    PoisonOnUnwind poison(part.poisoned);
    return body();
}

AppState::~AppState() {
    // The watcher's threads must not outlive the state that owns them.
    if (watcher_) {
        watcher_->stop();
    }
}

Result<bool> AppState::is_active(std::string_view path) const {
    return with(active_lock_, [&]() -> Result<bool> { return is_active_vault(active_, path); });
}

Result<std::optional<ActiveVault>> AppState::active() const {
    return with(active_lock_, [&]() -> Result<std::optional<ActiveVault>> { return active_; });
}

Status AppState::set_active(std::optional<ActiveVault> vault) {
    return with(active_lock_, [&]() -> Status {
        active_ = std::move(vault);
        return {};
    });
}

Status AppState::replace_watcher(std::unique_ptr<VaultWatcher> watcher) {
    // The lambda moves from `watcher` by reference and only if it runs, so a non-null pointer
    // afterwards tells that `with` refused.
    Status status = with(watcher_lock_, [&]() -> Status {
        if (watcher_) {
            watcher_->stop();
        }
        watcher_ = std::move(watcher);
        return {};
    });
    if (watcher) {
        // Not installed: the poisoned part refused it, and a watcher nobody owns must not keep
        // emitting events.
        watcher->stop();
    }
    return status;
}

Result<std::optional<std::string>> AppState::watcher_vault_path() const {
    return with(watcher_lock_, [&]() -> Result<std::optional<std::string>> {
        if (!watcher_) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(watcher_->vault_path());
    });
}

void AppState::poison_for_tests(Part part) {
    const Guarded& guarded = part == Part::Active ? active_lock_ : watcher_lock_;
    std::lock_guard lock(guarded.mutex);
    guarded.poisoned = true;
}

AppState& app_state() {
    static AppState state;
    return state;
}

}  // namespace lumaret::vault
