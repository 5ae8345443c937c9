/*
 * Runs the two repairs in a fixed order, rename recovery before the temporary-file sweep, and
 * discards both results so that neither can stop the caller.
 */
#include "vault/open_repair.h"

#include "platform/fs.h"
#include "vault/rename_plan.h"
#include "vault/temp_sweep.h"

namespace lumaret::vault {

void repair_vault_on_open(const std::filesystem::path& vault_root) {
    auto stamp = platform::stat_path(vault_root, true);
    if (!stamp.ok() || !stamp->has_value() || (*stamp)->kind != platform::EntryKind::Directory) return;
    (void)recover_interrupted_rename(vault_root);
    (void)sweep_atomic_temp_files(vault_root);
}

}  // namespace lumaret::vault
