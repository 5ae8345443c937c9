#pragma once

// The one way the application replaces a file of its own: the bytes go into a fresh temporary file
// in the target's folder (".lumaret-" + 16 lower-case hexadecimal digits + ".tmp"), are flushed to
// disk and then renamed over the target, so a reader sees the old file or the new one and never a
// half-written one. The folder is flushed after the rename so the new name survives a power cut.
//
// The target's folder must exist; nothing here creates folders or checks paths (callers resolve them
// first). An existing target's permission bits pass to the new file; a read-only target (no write
// bit at all) is never replaced. Every failure reads "{target}: {system error}", leaves the target as
// it was and removes the temporary file. Nothing here takes a lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace lumaret::vault {

inline constexpr std::string_view MISSING_DESTINATION_DIRECTORY = "Missing destination directory";
// The system text for a read-only target, after "{target}: ".
inline constexpr std::string_view PERMISSION_DENIED = "permission denied";
inline constexpr std::string_view TEMP_PREFIX = ".lumaret-";
inline constexpr std::string_view TEMP_SUFFIX = ".tmp";

Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// How the finished temporary file takes the target's place: `Replace` renames over whatever is
// there; `CreateNew` renames only when nothing exists at the target (renameat2 RENAME_NOREPLACE), so
// a file that appeared meanwhile is never replaced; it then fails with "{target}: File exists (os
// error 17)".
enum class WriteMode : uint8_t { Replace, CreateNew };
Status write_atomic(const std::filesystem::path& target, std::string_view bytes, WriteMode mode);

// Writes like `write_atomic`, but the new file and the target swap places in one step (renameat2
// with RENAME_EXCHANGE), so whatever the target held at that very instant is kept rather than
// replaced: the answer names the temporary path that now holds it, and the caller decides what
// becomes of that file (it has the temporary-file form, so a crash leaves it to the sweep). The
// target must exist. Where the file system cannot swap, the target is replaced as `write_atomic`
// does and the answer is none.
Result<std::optional<std::filesystem::path>> write_atomic_exchanging(const std::filesystem::path& target,
                                                                     std::string_view bytes);

// True for a name of the temporary-file form, so that scans can leave a crashed write's leftovers alone.
bool is_atomic_temp_name(std::string_view name);

}  // namespace lumaret::vault
