#pragma once

// The vault that the rename crash tests and their child program share: a hub note linked from
// many notes, with a history of its own and an older history already at the new name, so that a
// rename of it rewrites links, archives a history and carries one along.

#include <filesystem>
#include <string>

#include "support/files.h"
#include "vault/history.h"

namespace lumaret::vault_testing {

inline constexpr const char* HUB = "hub.md";
inline constexpr const char* HUB_RENAMED = "hub2.md";

inline std::string linking_note_path(int i) {
    return "d/n" + std::to_string(i) + ".md";
}

// A note's text before the rename; `target` is the link target it carries.
inline std::string linking_note_text(int i, const std::string& target = "hub") {
    return "Note " + std::to_string(i) + " links [[" + target + "]] and [[" + target + "|the hub]].\n" +
           std::string(200 + i % 50, 'x') + "\n";
}

inline void write_hub_vault(const std::filesystem::path& vault, int notes) {
    test_support::write_file(vault / HUB, "the hub\n");
    test_support::write_file(vault::note_history_dir(vault, HUB) / "1000.bak", "the hub, earlier\n");
    test_support::write_file(vault::note_history_dir(vault, HUB_RENAMED) / "500.bak", "a deleted hub2\n");
    for (int i = 0; i < notes; ++i)
        test_support::write_file(vault / linking_note_path(i), linking_note_text(i));
}

}  // namespace lumaret::vault_testing
