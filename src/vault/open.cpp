#include "vault/open.h"

#include "common/text.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "settings/settings_file.h"
#include "vault/demo_notes.h"
#include "vault/open_repair.h"
#include "vault/tree.h"
#include "vault/watcher.h"

namespace lumaret::vault {

namespace fs = std::filesystem;

namespace {

bool is_existing_folder(const fs::path& folder) {
    auto stamp = platform::stat_path(folder, true);
    return stamp.ok() && stamp->has_value() && (*stamp)->kind == platform::EntryKind::Directory;
}

}  // namespace

Result<OpenedVault> activate_vault(AppState& state, const std::string& path) {
    // One activation at a time: the active vault and the watcher are replaced one after the other,
    // and two overlapping opens could otherwise leave one vault active with the other's watcher.
    auto activation = state.begin_activation();
    const fs::path folder(path);
    // A process killed inside a rename or a save may have left work half done; it is put right
    // before anything reads the vault.
    repair_vault_on_open(folder);
    if (!is_existing_folder(folder)) {
        return fail(std::string(VAULT_FOLDER_DOES_NOT_EXIST) + path);
    }
    remove_untouched_demo_notes(folder);

    // The watcher starts before the listing, so that nothing that changes while the tree is read
    // goes unreported. A watcher that cannot start leaves the vault without change events.
    std::unique_ptr<VaultWatcher> watcher = VaultWatcher::start(folder, path);
    auto tree = list_tree_entries(folder, folder);
    if (!tree.ok()) {
        if (watcher) {
            watcher->stop();
        }
        return std::move(tree).error();
    }

    if (Status stored = state.set_active(make_active_vault(path)); !stored.ok()) {
        if (watcher) {
            watcher->stop();
        }
        return std::move(stored).error();
    }
    TRY(state.replace_watcher(std::move(watcher)));

    // The recent vaults are a convenience: a settings file that cannot be read or written leaves
    // them unchanged and never fails the open.
    (void)settings::record_recent_vault(path);

    return OpenedVault{path, settings::recent_vault_name(path), std::move(*tree), std::nullopt};
}

Result<OpenedVault> create_vault(AppState& state, const std::string& path) {
    if (Status created = platform::create_directories(fs::path(path)); !created.ok()) {
        return fail(std::string(FAILED_TO_CREATE_VAULT_FOLDER) + created.message());
    }
    return activate_vault(state, path);
}

Result<std::string> default_vault_dir() {
    auto data = platform::data_dir();
    if (!data.ok()) {
        return fail(std::string(CANNOT_RESOLVE_APP_DATA_DIR) + data.message());
    }
    fs::path folder = *data / DEFAULT_VAULT_FOLDER_NAME;
    if (Status created = platform::create_directories(folder); !created.ok()) {
        return fail(std::string(CANNOT_CREATE_DEFAULT_VAULT_DIR) + created.message());
    }
    return text::to_valid_utf8(folder.native());
}

}  // namespace lumaret::vault
