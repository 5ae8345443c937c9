/*
 * Provides the path form, the time and the checked file read that the sync code builds on.
 * read_local_verified takes the bytes from read_capped and compares their digest with the scan's,
 * telling apart a file that is absent, changed or unreadable. The clock is process-wide state:
 * now_ms looks for a test clock on each call before it asks the system.
 */
#include "sync/shared.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "common/os_error.h"
#include "platform/fs.h"
#include "vault/paths.h"

namespace lumaret::sync {

namespace {

std::atomic<uint64_t (*)()> test_clock{nullptr};

uint64_t system_now_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // A negative count cast to uint64_t would become a time in the far future: -5 ms would turn
    // into 18446744073709551611.
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(duration_cast<milliseconds>(since).count());
}

std::string changed_during_sync(const std::filesystem::path& path) {
    return display_path(path) + " changed during sync. Retry to merge changes.";
}

std::string cannot_read_during_sync(const std::filesystem::path& path, std::string_view error) {
    return "Cannot read " + display_path(path) + " during sync: " + std::string(error);
}

// Reads the file for `read_local_verified`: the bytes, none when the file does not exist, or the
// error text. An attachment is read through the cap, so that one which grew past it since the scan
// is never loaded whole.
Result<std::optional<std::string>> read_capped(const std::filesystem::path& path) {
    auto opened = platform::open_regular_for_read(path);
    if (!opened) {
        auto exists = platform::stat_path(path, true);
        // Absence needs a stat that succeeds and finds nothing. If the stat fails, or something is
        // there that could not be opened, the error from opening is returned.
        if (exists.ok() && !exists->has_value()) return std::optional<std::string>();
        return std::move(opened).error();
    }
    const std::string name = path.filename().string();
    const bool attachment =
        vault::is_known_vault_file(name, true) && !vault::is_known_vault_file(name, false);
    if (!attachment) {
        std::string bytes = TRY(platform::read_all_from(opened->get()));
        return std::optional<std::string>(std::move(bytes));
    }
    auto limited = TRY(platform::read_file_limited(std::move(*opened), ATTACHMENT_CAP_BYTES));
    // The caller wraps this text as well, so the user sees "Cannot read {path} during sync:
    // Attachment now exceeds 64 MiB".
    if (!limited) return fail(std::string(ATTACHMENT_NOW_EXCEEDS));
    return std::optional<std::string>(std::move(*limited));
}

}  // namespace

Result<vault::FileOpsGuard> lock_vault_files() {
    auto guard = vault::lock_file_operations();
    if (!guard) return fail(std::string(FILE_OPERATIONS_LOCK_FAILED));
    return guard;
}

// "/notes\a.md/" gives "notes/a.md". Repeated slashes inside the path are kept, as are "." and
// "..".
std::string normalize_slashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    const size_t first = out.find_first_not_of('/');
    // Covers the empty path too; without this return, substr would throw on a start past the end.
    if (first == std::string::npos) return {};
    const size_t last = out.find_last_not_of('/');
    return out.substr(first, last - first + 1);
}

std::vector<std::string> path_ancestors(std::string_view path) {
    std::string rest = normalize_slashes(path);
    std::vector<std::string> out;
    for (size_t slash = rest.rfind('/'); slash != std::string::npos; slash = rest.rfind('/')) {
        rest.resize(slash);
        out.push_back(rest);
    }
    return out;
}

uint64_t now_ms() {
    // The pointer is loaded once and called from the local copy, so a reset in between cannot lead
    // to a null call.
    if (auto clock = test_clock.load()) return clock();
    return system_now_ms();
}

void set_clock_for_tests(uint64_t (*clock)()) {
    test_clock.store(clock);
}

bool is_attachment_path(std::string_view rel_path) {
    const std::filesystem::path path(rel_path);
    return vault::is_known_vault_file(path, true) && !vault::is_known_vault_file(path, false);
}

Result<std::optional<std::string>> read_local_verified(const std::filesystem::path& full_path,
                                                       const std::optional<std::string>& scanned_sha) {
    auto read = read_capped(full_path);
    if (!read) return fail(cannot_read_during_sync(full_path, read.message()));
    if (!scanned_sha) {
        // The scan saw no file here: it must still be absent.
        if (!read->has_value()) return std::optional<std::string>();
        return fail(changed_during_sync(full_path));
    }
    if (!read->has_value()) {
        return fail(cannot_read_during_sync(full_path, os_error_text(ENOENT)));
    }
    // The digest is taken over the very bytes that are returned, so no second read can slip in a
    // different content.
    if (sha256_hex(**read) != *scanned_sha) return fail(changed_during_sync(full_path));
    return std::move(read).value();
}

}  // namespace lumaret::sync
