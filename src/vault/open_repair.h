#pragma once

// What opening a vault repairs of the work that a killed process left behind in it.

#include <filesystem>

namespace lumaret::vault {

// Finishes or undoes a rename whose record is still in the vault (one line on standard error says
// which), then sweeps the atomic write's old temporary files from all of the vault's folders. A
// folder that does not exist is left alone. Never fails: the opening goes on whatever happens here.
void repair_vault_on_open(const std::filesystem::path& vault_root);

}  // namespace lumaret::vault
