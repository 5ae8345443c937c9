#pragma once

// The vault inventory: every visible regular file of a vault as a sorted list of vault-relative
// paths, for the front-end's vault tools. Entries whose names begin with "." are left out with all
// below them; links are neither listed nor followed; FIFOs, sockets and devices are not files. It
// takes no lock and writes nothing, and only reads directory listings.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumaret::inventory {

inline constexpr std::string_view VAULT_FOLDER_NOT_AVAILABLE = "Vault folder is not available";

// The relative paths in ascending byte order; the first walk error fails the call.
Result<std::vector<std::string>> list_vault_files(const std::filesystem::path& vault);

}  // namespace lumaret::inventory
