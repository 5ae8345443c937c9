/*
 * Takes texts left as files in a folder and appends captured lines to notes. Listing filters and
 * sorts the names, then reads the files in turn until one holds text that is not blank;
 * acknowledging removes that file with its receipt and lists again. A capture works out the note's
 * new text first, lets the receipt check compare digests of the old and new text when a share is
 * involved, and then writes the note. Reading the note, the receipt step and the write share one
 * file-operations guard, and the receipt has to be written before the note.
 */
#include "shares.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "common/digest.h"
#include "common/os_error.h"
#include "common/text.h"
#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace lumaret::shares {

namespace fs = std::filesystem;

namespace {

bool is_share_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_ascii_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_white_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_ascii_white_space(text[i])) ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

// Reads one share as text, or says why it cannot be used.
Result<std::string> read_share_text(const fs::path& file) {
    // Links are refused here as well, because the entry may have been replaced since the listing
    // looked at its type.
    platform::UniqueFd fd = TRY(platform::open_regular_for_read(file, /*no_follow=*/true));
    std::optional<std::string> bytes = TRY(platform::read_file_limited(std::move(fd), MAX_SHARE_TEXT_BYTES));
    // No value means the size limit was exceeded; read errors have already returned through TRY.
    if (!bytes) {
        return fail(std::string(SHARE_TOO_LARGE));
    }
    if (!text::is_valid_utf8(*bytes)) {
        return fail(std::string(vault::INVALID_UTF8_STREAM));
    }
    return std::move(*bytes);
}

// No log file exists; a share that is skipped is named where a user or packager looking at the
// application's output can see it, and the file stays for the user to inspect.
void report_skipped_share(const fs::path& file, std::string_view reason) {
    std::string line =
        "Lumaret skipped pending share " + display_path(file) + ": " + std::string(reason) + "\n";
    std::fputs(line.c_str(), stderr);
}

// "pending_share_a.txt" gives "pending_share_a.txt.receipt". That name does not end in ".txt", so
// is_share_name rejects it and a receipt is not listed as a share.
std::string receipt_name(std::string_view share_id) {
    return std::string(share_id) + std::string(RECEIPT_SUFFIX);
}

bool is_regular_file_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string capture_target_name(std::string_view target_rel_path) {
    std::string target(target_rel_path);
    if (!text::to_lower(target).ends_with(".md")) {
        target += ".md";
    }
    return target;
}

// The note's current text; a missing note is empty.
Result<std::string> current_note_text(const fs::path& note) {
    // A failed stat returns an error instead of passing for a missing note; taken as empty, an
    // existing note would be replaced by the one captured line.
    auto found = TRY(platform::stat_path(note, /*follow_links=*/true));
    if (!found) {
        return std::string();
    }
    return vault::read_utf8_file(note);
}

}  // namespace

bool is_share_name(std::string_view name) {
    if (name.size() > MAX_SHARE_NAME_BYTES) {
        return false;
    }
    if (name == PENDING_SHARE_NAME) {
        return true;
    }
    // A name that passes has at least 18 bytes (14 + 4), so the subtraction below cannot wrap. At
    // exactly 18 the middle is empty and all_of accepts it: "pending_share_.txt" is a share name.
    if (!name.starts_with(PENDING_SHARE_PREFIX) || !name.ends_with(PENDING_SHARE_SUFFIX) ||
        name.size() < PENDING_SHARE_PREFIX.size() + PENDING_SHARE_SUFFIX.size()) {
        return false;
    }
    std::string_view middle = name.substr(
        PENDING_SHARE_PREFIX.size(), name.size() - PENDING_SHARE_PREFIX.size() - PENDING_SHARE_SUFFIX.size());
    return std::all_of(middle.begin(), middle.end(), is_share_name_character);
}

Result<std::optional<PendingShare>> list_pending_shares(const fs::path& dir) {
    // A folder that is missing, is no directory or cannot be examined counts as having no shares.
    // Errors are returned once a directory was found but iterating over it fails.
    auto folder = platform::stat_path(dir, /*follow_links=*/true);
    if (!folder.ok() || !folder.value() || folder.value()->kind != platform::EntryKind::Directory) {
        return std::optional<PendingShare>();
    }
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) {
        return fail(os_error_text(error));
    }
    std::vector<std::string> names;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().native();
        if (!is_share_name(name)) {
            continue;
        }
        // Only regular files count: a folder, a link or a special file of that name is no share
        // (reading a FIFO would block for ever).
        std::error_code type_error;
        if (it->symlink_status(type_error).type() != fs::file_type::regular || type_error) {
            continue;
        }
        names.push_back(std::move(name));
    }
    // A failed increment ends the loop as well, so the error is checked here; otherwise a partly
    // read folder would pass for a complete list.
    if (error) {
        return fail(os_error_text(error));
    }
    // Directory order is unspecified. Byte order puts "pending_share.txt" before
    // "pending_share_a.txt", since '.' sorts before '_'.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        fs::path file = dir / name;
        auto text = read_share_text(file);
        if (!text) {
            report_skipped_share(file, text.message());
            continue;
        }
        if (text::is_blank(*text)) {
            continue;
        }
        return std::optional<PendingShare>(PendingShare{name, std::move(*text)});
    }
    return std::optional<PendingShare>();
}

Result<std::optional<PendingShare>> acknowledge_share(const fs::path& dir, std::string_view id) {
    // An accepted id contains no slash, so the paths joined below stay inside `dir`. The check has
    // to come before the unlink.
    if (!is_share_name(id)) {
        return fail(std::string(INVALID_SHARE));
    }
    fs::path share = dir / std::string(id);
    // A share that is already gone is no error, so a repeated acknowledgement still answers the
    // next share.
    if (::unlink(share.c_str()) != 0 && errno != ENOENT) {
        return fail(last_os_error_text());
    }
    // The receipt only guards captures of a share that is still pending; without the share it
    // has no use, and a failure to remove it harms nothing.
    fs::path receipt = dir / receipt_name(id);
    (void)::unlink(receipt.c_str());
    return list_pending_shares(dir);
}

Result<bool> check_share_receipt(const fs::path& dir, std::string_view share_id, const fs::path& note,
                                 std::string_view before, std::string_view after) {
    if (!is_share_name(share_id) || !is_regular_file_no_follow(dir / std::string(share_id))) {
        return fail(std::string(SHARE_NO_LONGER_PENDING));
    }
    std::string path_digest = sha256_hex(note.native());
    std::string before_digest = sha256_hex(before);
    std::string after_digest = sha256_hex(after);
    std::string fresh = path_digest + " " + before_digest + " " + after_digest;

    fs::path receipt = dir / receipt_name(share_id);
    struct stat st {};
    if (::lstat(receipt.c_str(), &st) != 0) {
        TRY(vault::write_atomic(receipt, fresh));
        return true;
    }
    std::string recorded = TRY(vault::read_utf8_file(receipt));
    std::vector<std::string_view> parts = split_white_space(recorded);
    // Say the first attempt found text A and planned B, so the receipt holds A and B. On a retry,
    // a note that reads B already has the line and the answer is false; a note that still reads A
    // gets a fresh receipt, because a new time of day changes B. A note that reads anything else,
    // a receipt for another note or one without three parts ends in the error below.
    if (parts.size() == 3 && parts[0] == path_digest) {
        if (parts[2] == before_digest) {
            // The note already holds what this share's earlier capture wrote.
            return false;
        }
        if (parts[1] == before_digest) {
            // The earlier attempt never reached the note; it is made again.
            TRY(vault::write_atomic(receipt, fresh));
            return true;
        }
    }
    return fail(std::string(CHECK_PREVIOUS_CAPTURE));
}

std::string append_captured_line(std::string_view current, std::string_view time_of_day,
                                 std::string_view text) {
    std::string out(current);
    if (!current.ends_with('\n')) {
        out += '\n';
    }
    out += "- ";
    out += time_of_day;
    out += ' ';
    out += text::trim(text);
    out += '\n';
    return out;
}

Result<NoteContent> append_quick_capture(const fs::path& vault_root, std::string_view target_rel_path,
                                         std::string_view text, const std::optional<ShareRef>& share,
                                         std::string_view time_of_day) {
    std::string target = capture_target_name(target_rel_path);
    fs::path note = TRY(vault::resolve_vault_path(vault_root, target));
    // The folder is made before the lock is taken; making it changes no note.
    TRY(platform::create_directories(note.parent_path()));
    // Held until return, so that other holders of this lock cannot change the note between reading
    // it and writing it.
    vault::FileOpsGuard guard = TRY(vault::lock_file_operations());

    std::string before = TRY(current_note_text(note));
    std::string after = append_captured_line(before, time_of_day, text);
    bool write = true;
    if (share) {
        write = TRY(check_share_receipt(share->dir, share->id, note, before, after));
    }
    if (write) {
        TRY(vault::write_note_file(vault_root, target, after));
    }
    NoteContent out;
    out.path = vault::vault_relative_path(vault_root, note);
    // Without a write, `before` is already the text that contains the captured line.
    out.content = write ? std::move(after) : std::move(before);
    out.modified_ms = vault::file_modified_ms(note);
    return out;
}

}  // namespace lumaret::shares
