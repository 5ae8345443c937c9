/*
 * Turns one open vault file into a SHA-256 fingerprint, or into a too-large result for an
 * attachment over the cap. Markdown and canvas files are read whole; other files go through a
 * chunked hash. Above a size threshold, a stamp built from the file's times lets the caller's
 * earlier digest stand in for a read. Stat and read share one descriptor, so a path replaced
 * midway cannot mix two files in one digest.
 */
#include "sync/file_scan.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/ascii.h"
#include "common/digest.h"
#include "common/os_error.h"
#include "sync/shared.h"
#include "vault/demo_notes.h"

namespace lumaret::sync {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t EPOCH_GAP_SECONDS = 11'644'473'600;
constexpr int64_t TICKS_PER_SECOND = 10'000'000;

// Only the last path component counts: "a/b.MD" matches, while "dir.md/file" does not.
bool is_note_or_canvas(std::string_view rel_path) {
    const size_t slash = rel_path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot + 1);
    return equals_ignoring_ascii_case(ext, "md") || equals_ignoring_ascii_case(ext, "canvas");
}

Result<platform::FileStamp> stat_open(const FileScanSeams& seams, int fd) {
    auto stat = seams.stat ? seams.stat(fd) : platform::stat_fd(fd);
    if (!stat) return stat;
    // Only regular files are fingerprinted; one that turned into something else is a change.
    if (stat->kind != platform::EntryKind::File) return fail(std::string(FILE_CHANGED_DURING_SCAN));
    return stat;
}

// Reads to the end in fixed chunks; the count read, or TooLarge when a cap is given and passed.
struct Hashed {
    // Stays empty when `too_large` is set, because the hash is then never finished.
    std::string sha;
    uint64_t bytes = 0;
    bool too_large = false;
};

Result<Hashed> hash_stream(int fd, std::optional<uint64_t> cap, const FileScanSeams& seams) {
    Sha256Hasher hasher;
    std::vector<char> buffer(SCAN_CHUNK_BYTES);
    Hashed out;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the call before any byte was read, so repeating it loses
            // nothing.
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) break;
        if (seams.on_read) seams.on_read(static_cast<size_t>(n));
        out.bytes += static_cast<uint64_t>(n);
        // Checked on the bytes really read, since the file may have grown after its size was
        // taken. Exactly 67,108,864 bytes still pass; one more stops the read.
        if (cap && out.bytes > *cap) {
            out.too_large = true;
            return out;
        }
        hasher.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    out.sha = hasher.finish_hex();
    return out;
}

// Leaves out `hashed_at`, which tells when the digest was made and not which file state it belongs
// to.
bool same_identity(const Stamp& a, const Stamp& b) {
    return a.size == b.size && a.changed == b.changed && a.modified == b.modified && a.identity == b.identity;
}

}  // namespace

// One second and 250 ns after the Unix epoch gives 11,644,473,601 * 10,000,000 + 2 =
// 116,444,736,010,000,002; the odd 50 ns are dropped.
int64_t file_time_from_unix(const platform::Timespec& t) {
    return (t.sec + EPOCH_GAP_SECONDS) * TICKS_PER_SECOND + static_cast<int64_t>(t.nsec / 100);
}

std::optional<Stamp> stamp_from_stat(const platform::FileStamp& stat, uint64_t size, uint64_t now) {
    if (!stat.btime) return std::nullopt;
    const int64_t changed = file_time_from_unix(stat.ctime);
    // The test runs on 100-ns ticks, so a change time 0 to 99 ns past a full second also counts as
    // whole.
    if (changed <= 0 || changed % TICKS_PER_SECOND == 0) return std::nullopt;
    // `identity` is unsigned, so a birth time before 1601 becomes 0 instead of wrapping.
    const int64_t created = file_time_from_unix(*stat.btime);
    return Stamp{size, changed, file_time_from_unix(stat.mtime),
                 created < 0 ? 0 : static_cast<uint64_t>(created), now};
}

Result<FingerprintOutcome> fingerprint_file(const std::filesystem::path& full_path, std::string_view rel_path,
                                            const std::optional<Stamp>& previous_stamp,
                                            const std::optional<std::string>& previous_sha,
                                            const FileScanSeams& seams) {
    // FIFOs, sockets and devices are refused before anything reads from them.
    platform::UniqueFd file = TRY(platform::open_regular_for_read(full_path));
    const platform::FileStamp before = TRY(stat_open(seams, file.get()));

    // Notes get no stamp at any size, so each scan reads them again; the demo check needs the full
    // bytes as well.
    if (is_note_or_canvas(rel_path)) {
        std::string bytes = TRY(platform::read_all_from(file.get()));
        if (seams.on_read) seams.on_read(bytes.size());
        FileFingerprint print;
        print.sha = sha256_hex(bytes);
        print.untouched_demo = vault::is_untouched_demo_note(rel_path, bytes);
        return FingerprintOutcome(std::move(print));
    }

    const uint64_t size = before.size;
    const bool attachment = is_attachment_path(rel_path);
    if (attachment && size > SCAN_ATTACHMENT_CAP_BYTES) return FingerprintOutcome(TooLarge{});
    const uint64_t now = seams.now_ms ? seams.now_ms() : now_ms();

    std::optional<Stamp> candidate;
    if (size >= STAMP_THRESHOLD_BYTES) {
        candidate = stamp_from_stat(before, size, now);
        // A stamp dated later than the present clock is not reused, and neither is one exactly
        // 86,400,000 ms old.
        if (candidate && previous_stamp && previous_sha && same_identity(*candidate, *previous_stamp) &&
            now >= previous_stamp->hashed_at && now - previous_stamp->hashed_at < STAMP_LIFETIME_MS) {
            // The window counts from the real hashing, so the old `hashed_at` is kept.
            FileFingerprint reused;
            reused.stamp = *candidate;
            reused.stamp->hashed_at = previous_stamp->hashed_at;
            reused.sha = *previous_sha;
            return FingerprintOutcome(std::move(reused));
        }
    }

    const std::optional<uint64_t> cap =
        attachment ? std::optional<uint64_t>(SCAN_ATTACHMENT_CAP_BYTES) : std::nullopt;
    Hashed hashed = TRY(hash_stream(file.get(), cap, seams));
    if (hashed.too_large) return FingerprintOutcome(TooLarge{});
    // For files without a candidate stamp this is the only check for a change during the read.
    if (hashed.bytes != size) return fail(std::string(FILE_CHANGED_DURING_SCAN));

    FileFingerprint print;
    print.sha = std::move(hashed.sha);
    if (candidate) {
        // A rewrite of equal length passes the byte count, but it moves the change time, which
        // this second stat compares.
        const platform::FileStamp after = TRY(stat_open(seams, file.get()));
        auto again = stamp_from_stat(after, after.size, now);
        if (!again || !same_identity(*again, *candidate)) return fail(std::string(FILE_CHANGED_DURING_SCAN));
        print.stamp = *again;
    }
    return FingerprintOutcome(std::move(print));
}

}  // namespace lumaret::sync
