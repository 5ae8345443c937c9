#pragma once

// The application state: which vault is open (the active vault) and the change watcher of that
// vault, each behind its own mutex. One instance lives for the whole process (`app_state()`); both
// parts are empty at start and only activation writes them. Nothing ever closes a vault.
//
// Activation holds a third mutex of its own across its whole run, so that two opens that overlap
// finish one after the other: otherwise the active vault of one open could end up paired with the
// watcher of the other. The two parts themselves are still locked one after the other, never both
// at once, `active` first.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/poison.h"
#include "common/result.h"
#include "vault/watcher.h"

namespace lumaret::vault {

// The vault last activated: the path text exactly as the front-end sent it and the folder's
// canonical form (absolute, links resolved).
struct ActiveVault {
    std::string path;
    std::filesystem::path canonical;

    bool operator==(const ActiveVault&) const = default;
};

// The active vault for `path`, or none when the path cannot be resolved to a canonical form.
std::optional<ActiveVault> make_active_vault(std::string_view path);

// True when `path` is the active vault's path byte for byte and resolves to the same canonical
// path; false with no active vault or when the resolution fails. The caller holds the `active`
// mutex (see `AppState::is_active`).
bool is_active_vault(const std::optional<ActiveVault>& active, std::string_view path);

class AppState {
public:
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    // `is_active_vault` under the `active` mutex; fails with the poisoned-lock text when an earlier
    // holder failed inside it.
    Result<bool> is_active(std::string_view path) const;
    // A copy of the active vault, taken under its mutex.
    Result<std::optional<ActiveVault>> active() const;

    // Runs `body` with the active vault while holding its mutex, so that no open replaces the vault
    // until `body` returns; `body` returns a `Result`, and a poisoned mutex fails with its text.
    template <typename F>
    auto while_active(F&& body) const -> decltype(body(std::declval<const std::optional<ActiveVault>&>())) {
        std::lock_guard lock(active_lock_.mutex);
        if (active_lock_.poisoned) return fail(std::string(POISONED_LOCK));
        PoisonOnUnwind poison(active_lock_.poisoned);
        return body(active_);
    }

    // Replaces the active vault (none included).
    Status set_active(std::optional<ActiveVault> vault);
    // Installs a new watcher (none included) and stops the one it replaces. When the mutex is
    // poisoned the new watcher is stopped and the poisoned-lock text returned.
    Status replace_watcher(std::unique_ptr<VaultWatcher> watcher);
    // The vault path text of the running watcher; none without one. For diagnostics and tests.
    Result<std::optional<std::string>> watcher_vault_path() const;

    // Held by activation for its whole run.
    std::unique_lock<std::mutex> begin_activation() { return std::unique_lock(activation_); }

    // Tests: marks a part as left behind by a failed holder.
    enum class Part : uint8_t { Active, Watcher };
    void poison_for_tests(Part part);

private:
    struct Guarded {
        mutable std::mutex mutex;
        mutable bool poisoned = false;
    };

    Guarded active_lock_;
    std::optional<ActiveVault> active_;
    Guarded watcher_lock_;
    std::unique_ptr<VaultWatcher> watcher_;
    std::mutex activation_;

    template <typename F>
    static auto with(const Guarded& part, F&& body) -> decltype(body());
};

// The process-wide state, created empty on first use.
AppState& app_state();

}  // namespace lumaret::vault
