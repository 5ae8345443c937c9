#pragma once

// The checked write: saves a note that the editor based on a known earlier text. When the file on
// disk has meanwhile become something that is neither that text nor the text being saved, the disk
// version is kept beside the note as a conflict copy "{stem} (external {ms}).{ext}", registered in
// the vault's conflict registry, and only then is the new text written. Runs under the checked-write
// lock, which lets it go ahead during a backup while the note still holds the expected text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumaret::vault {

inline constexpr std::string_view CONFLICT_COPY_ALREADY_EXISTS = "Conflict copy already exists";

// The conflict copy's file name for a note's file name at a time: "{stem} (external {ms}).{ext}",
// with "Note" for a missing stem and "md" for a missing extension.
std::string conflict_copy_name(std::string_view file_name, uint64_t unix_ms);

using UnixMsClock = uint64_t (*)();

// Writes `content` to the note `rel_path` of `vault`. With `expected` given and a disk text that
// equals neither `expected` nor `content`, the disk text goes to a conflict copy first; the result
// is then the copy's vault-relative path, otherwise none. `clock` stamps the copy's name.
Result<std::optional<std::string>> write_checked_note(const std::filesystem::path& vault,
                                                      std::string_view rel_path, std::string_view content,
                                                      const std::optional<std::string>& expected,
                                                      UnixMsClock clock = nullptr);

}  // namespace lumaret::vault
