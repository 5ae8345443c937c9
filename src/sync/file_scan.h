#pragma once

// The scan's fingerprint of one vault file: its SHA-256, read in one pass and refused when the file
// changed while it was read. Large files that are not notes also get an identity stamp (size and
// the file system's times), so that the next scans within a day reuse the digest without reading
// the file again while the stamp is unchanged.
//
// On Linux the stamp comes from statx of the open file: `changed` is the ctime, `modified` the
// mtime and `identity` the birth time, each in 100-ns units since 1601-01-01 UTC. A file system
// that keeps no birth time gives no stamp: such files are simply read on every scan.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/result.h"
#include "platform/fs.h"

namespace lumaret::sync {

inline constexpr std::string_view FILE_CHANGED_DURING_SCAN = "File changed during scan. Retry sync.";
inline constexpr size_t SCAN_CHUNK_BYTES = 65'536;
inline constexpr uint64_t STAMP_THRESHOLD_BYTES = 262'144;
inline constexpr uint64_t STAMP_LIFETIME_MS = 86'400'000;
inline constexpr uint64_t SCAN_ATTACHMENT_CAP_BYTES = 67'108'864;

struct Stamp {
    uint64_t size = 0;
    int64_t changed = 0;
    int64_t modified = 0;
    uint64_t identity = 0;
    uint64_t hashed_at = 0;
    bool operator==(const Stamp&) const = default;
};

struct FileFingerprint {
    std::optional<Stamp> stamp;
    std::string sha;
    bool untouched_demo = false;
    bool operator==(const FileFingerprint&) const = default;
};

// An attachment over the cap: the run skips it and reports it.
struct TooLarge {
    bool operator==(const TooLarge&) const = default;
};

using FingerprintOutcome = std::variant<FileFingerprint, TooLarge>;

// Replaceable pieces of the scan, for tests: the wall clock, the statx of the open file, and a
// callback after each chunk read (to count reads or to change the file in the middle of one).
struct FileScanSeams {
    std::function<uint64_t()> now_ms;
    std::function<Result<platform::FileStamp>(int fd)> stat;
    std::function<void(size_t bytes)> on_read;
};

// A time in the stamp's unit: 100-ns intervals since 1601-01-01 UTC.
int64_t file_time_from_unix(const platform::Timespec& t);

// The stamp for an open file of `size` bytes, or none: no birth time, a change time that is not
// positive, or one that is a whole number of seconds (coarse time stamps cannot tell writes apart).
std::optional<Stamp> stamp_from_stat(const platform::FileStamp& stat, uint64_t size, uint64_t now);

// Errors: the system's text, or FILE_CHANGED_DURING_SCAN.
Result<FingerprintOutcome> fingerprint_file(const std::filesystem::path& full_path, std::string_view rel_path,
                                            const std::optional<Stamp>& previous_stamp,
                                            const std::optional<std::string>& previous_sha,
                                            const FileScanSeams& seams = {});

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::Stamp> {
    static constexpr std::string_view name = "Stamp";
    static constexpr std::string_view short_array = "struct Stamp with 5 elements";
    static constexpr auto fields = std::make_tuple(field("size", &sync::Stamp::size, REQUIRED),
                                                   field("changed", &sync::Stamp::changed, REQUIRED),
                                                   field("modified", &sync::Stamp::modified, REQUIRED),
                                                   field("identity", &sync::Stamp::identity, REQUIRED),
                                                   field("hashed_at", &sync::Stamp::hashed_at, REQUIRED));
};

}  // namespace lumaret::json
