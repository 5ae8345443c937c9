#include "attachments.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/fs.h"
#include "vault/paths.h"

namespace lumaret::attachments {

namespace fs = std::filesystem;

namespace {

// How many further names a save tries when its time-stamped name is taken as well (two saves of
// one name within the same millisecond).
constexpr int MAX_NAME_ATTEMPTS = 100;
// Enough of a file's start for the content-type sniffing of the shared MIME database.
constexpr size_t SNIFF_BYTES = 16 * 1024;

// A name split at its last dot. A name whose only dot is its first character (".env") has no
// extension; ".." and the empty name have no stem and get UNNAMED_STEM.
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

NameParts split_name(std::string_view name) {
    if (name.empty() || name == "..") {
        return {std::string(UNNAMED_STEM), std::nullopt};
    }
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {std::string(name), std::nullopt};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The n-th name to try after `target` was taken: "{stem}_{time}{.ext}", then "{stem}_{time}-{n}{.ext}".
std::string alternative_name(const NameParts& parts, uint64_t time_ms, int attempt) {
    std::string name = parts.stem + "_" + std::to_string(time_ms);
    if (attempt > 0) {
        name += "-" + std::to_string(attempt + 1);
    }
    if (parts.extension) {
        name += "." + *parts.extension;
    }
    return name;
}

enum class WriteOutcome { Written, Taken };

// Writes a new file that must not exist yet; a failure removes what was begun, so no truncated
// attachment is ever left behind.
Result<WriteOutcome> write_new_file(const fs::path& target, std::string_view bytes) {
    auto created = platform::create_new_file(target);
    if (!created) {
        if (entry_exists(target)) {
            return WriteOutcome::Taken;
        }
        return fail(std::string(FAILED_TO_WRITE_ATTACHMENT) + created.message());
    }
    platform::UniqueFd fd = std::move(created).value();
    Status written = platform::write_all(fd.get(), bytes);
    if (written) {
        written = fd.close();
    }
    if (!written) {
        fd.reset();
        ::unlink(target.c_str());
        return fail(std::string(FAILED_TO_WRITE_ATTACHMENT) + written.message());
    }
    return WriteOutcome::Written;
}

// The final name of a reference for the vault-wide search: its last plain segment, or the whole
// reference when it has none (it ends in "..", or holds only separators).
std::string reference_final_name(std::string_view reference) {
    std::optional<std::string_view> last;
    std::string_view rest = reference;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (!segment.empty() && segment != ".") {
            last = segment;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
    }
    if (!last || *last == "..") {
        return std::string(reference);
    }
    return std::string(*last);
}

bool is_regular_file_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> find_asset(const fs::path& vault_root, const std::string& reference) {
    for (const std::string& candidate :
         {reference, std::string(DEFAULT_ATTACHMENTS_FOLDER) + "/" + reference}) {
        auto resolved = vault::resolve_vault_path(vault_root, candidate);
        if (resolved && is_regular_file_following_links(*resolved)) {
            return *resolved;
        }
    }
    std::string wanted = text::to_lower(reference_final_name(reference));
    platform::DirWalk walk(vault_root);
    while (auto item = vault::next_visible_entry(walk)) {
        if (!item->ok()) {
            continue;
        }
        const platform::WalkEntry& entry = item->value();
        if (entry.depth == 0 || entry.kind != platform::EntryKind::File) {
            continue;
        }
        std::string name = text::is_valid_utf8(entry.name) ? text::to_lower(entry.name) : std::string();
        if (name == wanted) {
            return entry.path;
        }
    }
    return std::nullopt;
}

// The code for a failure of the file system while a path is checked.
Error code_for_errno(int error_number) {
    if (error_number == ENOENT || error_number == ENOTDIR) {
        return fail(std::string(ATTACHMENT_MISSING));
    }
    if (error_number == EACCES || error_number == EPERM) {
        return fail(std::string(ATTACHMENT_BLOCKED));
    }
    return fail(std::string(ATTACHMENT_OPEN_FAILED));
}

Error blocked() {
    return fail(std::string(ATTACHMENT_BLOCKED));
}

Result<fs::path> canonical_or_code(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) {
        return code_for_errno(error.value());
    }
    return resolved;
}

std::vector<std::string_view> split_segments(std::string_view rel_path) {
    std::vector<std::string_view> segments;
    std::string_view rest = rel_path;
    while (true) {
        size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        rest = rest.substr(slash + 1);
    }
}

// The part of `path` below `root` as a "/"-joined relative path, or none when `root` is not a
// prefix of it (whole components compared).
std::optional<std::string> relative_below(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) {
            return std::nullopt;
        }
    }
    std::string out;
    for (; p != path.end(); ++p) {
        if (!out.empty()) out += '/';
        out += p->native();
    }
    return out;
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFreeDeleter>;

// Content types that run code or install software when the desktop opens them. Scripts and
// compiled programs are declared as kinds of "application/x-executable" in the shared MIME
// database; every text file "can be executable" there too, so plain text that is no script passes.
bool is_program_type(const char* type) {
    static constexpr const char* PROGRAM_TYPES[] = {
        "application/x-desktop",           "application/x-executable",   "application/x-sharedlib",
        "application/x-ms-dos-executable", "application/x-msdownload",   "application/x-msi",
        "application/java-archive",        "application/x-java-archive", "application/x-java-jnlp-file",
    };
    for (const char* program : PROGRAM_TYPES) {
        if (g_content_type_is_a(type, program)) {
            return true;
        }
    }
    if (!g_content_type_can_be_executable(type)) {
        return false;
    }
    return !g_content_type_is_a(type, "text/plain");
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

Result<std::string> save_attachment(const fs::path& vault_root, std::string_view attachments_folder,
                                    std::string_view file_name, std::string_view data_base64) {
    std::string folder(text::trim(attachments_folder));
    if (folder.empty()) {
        folder = DEFAULT_ATTACHMENTS_FOLDER;
    }
    std::string name = sanitize_file_name(file_name);
    if (text::is_blank(name)) {
        name = "image_" + std::to_string(now_unix_ms()) + ".png";
    }
    auto decoded = base64_decode(text::trim(data_base64));
    if (!decoded) {
        return fail(std::string(INVALID_BASE64_ATTACHMENT) + decoded.message());
    }
    fs::path target = TRY(vault::resolve_vault_path(vault_root, folder + "/" + name));
    if (auto made = platform::create_directories(target.parent_path()); !made) {
        return fail(std::string(FAILED_TO_CREATE_ATTACHMENTS_DIR) + made.message());
    }
    if (!entry_exists(target)) {
        if (TRY(write_new_file(target, *decoded)) == WriteOutcome::Written) {
            return vault::vault_relative_path(vault_root, target);
        }
    }
    // The name is taken: a time-stamped name beside it, never a replaced file.
    NameParts parts = split_name(target.filename().native());
    uint64_t time_ms = now_unix_ms();
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path alternative = TRY(
            vault::resolve_vault_path(vault_root, folder + "/" + alternative_name(parts, time_ms, attempt)));
        if (entry_exists(alternative)) {
            continue;
        }
        if (auto made = platform::create_directories(alternative.parent_path()); !made) {
            return fail(std::string(FAILED_TO_CREATE_ATTACHMENTS_DIR) + made.message());
        }
        if (TRY(write_new_file(alternative, *decoded)) == WriteOutcome::Written) {
            return vault::vault_relative_path(vault_root, alternative);
        }
    }
    return fail(std::string(FAILED_TO_WRITE_ATTACHMENT) + os_error_text(EEXIST));
}

std::string_view asset_mime_type(const fs::path& file) {
    std::string name = file.filename().native();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || !text::is_valid_utf8(name)) {
        return "application/octet-stream";
    }
    std::string extension = ascii_lower(std::string_view(name).substr(dot + 1));
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "png") return "image/png";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "bmp") return "image/bmp";
    if (extension == "svg") return "image/svg+xml";
    return "application/octet-stream";
}

Result<std::string> read_asset_data_url(const fs::path& vault_root, std::string_view ref_path) {
    std::string reference(text::trim(ref_path));
    for (char& c : reference) {
        if (c == '\\') c = '/';
    }
    std::optional<fs::path> found = find_asset(vault_root, reference);
    if (!found) {
        return fail(std::string(ASSET_NOT_FOUND) + std::string(ref_path));
    }
    auto opened = platform::open_regular_for_read(*found);
    if (!opened) {
        return fail(std::string(FAILED_TO_READ_ASSET) + opened.message());
    }
    auto content = platform::read_file_limited(std::move(opened).value(), MAX_ASSET_BYTES);
    if (!content) {
        return fail(std::string(FAILED_TO_READ_ASSET) + content.message());
    }
    if (!content.value()) {
        return fail(std::string(FAILED_TO_READ_ASSET) + std::string(ASSET_TOO_LARGE));
    }
    return "data:" + std::string(asset_mime_type(*found)) + ";base64," + base64_encode(**content);
}

Result<fs::path> resolve_attachment_path(const std::optional<vault::ActiveVault>& active,
                                         std::string_view vault_path, std::string_view rel_path) {
    if (!active || active->path != vault_path) {
        return blocked();
    }
    if (rel_path.find('\\') != std::string_view::npos) {
        return blocked();
    }
    std::vector<std::string_view> segments = split_segments(rel_path);
    for (std::string_view segment : segments) {
        if (segment.empty() || segment.front() == '.') {
            return blocked();
        }
    }
    if (!vault::is_openable_attachment(fs::path(std::string(rel_path)))) {
        return blocked();
    }
    fs::path root = TRY(canonical_or_code(fs::path(std::string(vault_path))));
    if (root != active->canonical) {
        return blocked();
    }
    // Every entry on the way is looked at itself: a link anywhere could lead out of the vault.
    fs::path walked = active->canonical;
    for (size_t i = 0; i < segments.size(); ++i) {
        walked /= std::string(segments[i]);
        struct stat st {};
        if (::lstat(walked.c_str(), &st) != 0) {
            return code_for_errno(errno);
        }
        bool last = i + 1 == segments.size();
        if (S_ISLNK(st.st_mode)) {
            return blocked();
        }
        if (!last && !S_ISDIR(st.st_mode)) {
            return blocked();
        }
        // Only regular files are handed on: a folder, FIFO, socket or device is nothing to open.
        if (last && !S_ISREG(st.st_mode)) {
            return blocked();
        }
    }
    fs::path file = TRY(canonical_or_code(walked));
    auto below = relative_below(active->canonical, file);
    if (!below || !vault::is_openable_attachment(fs::path(*below))) {
        return blocked();
    }
    return file;
}

Status refuse_executable_content(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return code_for_errno(errno);
    }
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        return blocked();
    }
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return code_for_errno(errno);
    }
    std::vector<char> head(SNIFF_BYTES);
    size_t have = 0;
    while (have < head.size()) {
        ssize_t got = ::read(fd.get(), head.data() + have, head.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return code_for_errno(errno);
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    auto* data = reinterpret_cast<const guchar*>(head.data());
    std::string name = file.filename().native();
    // The desktop decides by name first; the bytes alone tell a program dressed up with a
    // document's name, which some viewers would still hand on to an interpreter.
    GString by_name(g_content_type_guess(name.c_str(), data, have, nullptr));
    GString by_content(g_content_type_guess(nullptr, data, have, nullptr));
    for (const char* type : {by_name.get(), by_content.get()}) {
        if (type && is_program_type(type)) {
            return blocked();
        }
    }
    return {};
}

Status launch_attachment(const fs::path& file) {
    if (!text::is_valid_utf8(file.native())) {
        return blocked();
    }
    GError* error = nullptr;
    GString uri(g_filename_to_uri(file.c_str(), nullptr, &error));
    if (!uri) {
        g_clear_error(&error);
        return fail(std::string(ATTACHMENT_OPEN_FAILED));
    }
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        return {};
    }
    std::string_view code = ATTACHMENT_OPEN_FAILED;
    if (error && error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_NOT_FOUND:
                code = ATTACHMENT_MISSING;
                break;
            case G_IO_ERROR_PERMISSION_DENIED:
                code = ATTACHMENT_BLOCKED;
                break;
            case G_IO_ERROR_NOT_SUPPORTED:
                // GIO's answer when no program is registered for the file's type.
                code = ATTACHMENT_NO_VIEWER;
                break;
            default:
                break;
        }
    }
    g_clear_error(&error);
    return fail(std::string(code));
}

Status open_attachment(vault::AppState& state, std::string_view vault_path, std::string_view rel_path) {
    auto active = state.active();
    if (!active) {
        return fail(std::string(ATTACHMENT_OPEN_FAILED));
    }
    fs::path file = TRY(resolve_attachment_path(*active, vault_path, rel_path));
    TRY(refuse_executable_content(file));
    return launch_attachment(file);
}

}  // namespace lumaret::attachments
