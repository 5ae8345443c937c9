#pragma once

// The built-in demo notes that earlier versions placed in new vaults. The application never writes
// them any more; the table only serves to recognise untouched copies, which opening a vault removes
// and the synchronisation's scan leaves out. A copy counts as untouched only when its path and its
// text (line ends and surrounding white space aside) are exactly those of a row.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret::vault {

struct DemoEntry {
    std::string_view path;  // vault-relative, "/"-separated
    std::string_view text;  // "\n" line ends
};

// The ten demo notes in clean-up order.
extern const std::array<DemoEntry, 10> DEMO_ENTRIES;
// A second, shorter text of the welcome note; recognised, but not a row of the clean-up loop.
extern const DemoEntry DEMO_WELCOME_SHORT;

// "\r\n" becomes "\n", then Unicode white space is trimmed at both ends.
std::string normalize_demo_text(std::string_view text);
// Whether some demo row (the short welcome text included) has this path and normalised text.
bool find_demo_note(std::string_view rel_path, std::string_view normalized_text);
// The untouched test: "\" in the path reads as "/", the bytes must be valid UTF-8, and the
// normalised text must be a demo row's text under the same path.
bool is_untouched_demo_note(std::string_view rel_path, std::string_view file_bytes);

// What the clean-up removed, as vault-relative paths.
struct DemoCleanup {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Removes untouched demo notes from a vault and then those of their folders that became empty.
// Anything that cannot be resolved, read or removed is left alone silently. Takes no lock.
DemoCleanup remove_untouched_demo_notes(const std::filesystem::path& vault);

}  // namespace lumaret::vault
