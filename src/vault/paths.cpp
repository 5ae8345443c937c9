/*
 * Turns relative path text into paths below a vault root and back, and decides which names count
 * as vault files. Text from a caller is first split and judged as text alone, without touching the
 * disk; the link checks and the folder opening then work on real directory entries. The file-type
 * rules rest on one extension table, which the attachment test queries twice to single out
 * attachments. No state is kept between calls, apart from constant tables.
 */
#include "vault/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/ascii.h"
#include "common/os_error.h"
#include "common/text.h"

namespace lumaret::vault {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A drive prefix as Windows reads it: an ASCII letter and a colon.
bool starts_with_drive(std::string_view s) {
    return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':';
}

// The next component after "//" in the share form: everything up to the next separator.
std::string_view take_component(std::string_view& rest) {
    // With no separator left, substr takes the whole remainder and `rest` becomes empty. From
    // "server/share/a" the first call returns "server" and leaves "share/a".
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    return component;
}

// Whether a path (with "/" separators only) begins with a share, device or verbatim prefix:
// "//?/..." and "//./..." always do; "//server/share" does when both names are non-empty.
bool has_double_slash_prefix(std::string_view s) {
    if (!s.starts_with("//")) return false;
    std::string_view rest = s.substr(2);
    if (rest.starts_with("?/") || rest.starts_with("./")) return true;
    std::string_view server = take_component(rest);
    std::string_view share = take_component(rest);
    // "//server" has no share and "///x" has an empty server name, so both answer false here;
    // `resolve_vault_path` then refuses them for their leading slash.
    return !server.empty() && !share.empty();
}

bool is_absolute_windows(std::string_view s) {
    // "C:/x" is absolute, but "C:x" is not: it depends on the drive's current folder, and
    // `resolve_vault_path` refuses it in a later test.
    if (starts_with_drive(s) && s.size() >= 3 && s[2] == '/') return true;
    return has_double_slash_prefix(s);
}

// Components of a path with "." and empty components dropped, for prefix comparison.
std::vector<std::string> comparable_components(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string& text = part.native();
        // "/v/./a/" becomes "/", "v", "a". A ".." is kept as it stands, since nothing here
        // resolves it.
        if (text.empty() || text == ".") continue;
        out.push_back(text);
    }
    return out;
}

// The remainder of `path` below `root` when `root` is its prefix (component by component).
std::optional<std::vector<std::string>> strip_root(const std::filesystem::path& root,
                                                   const std::filesystem::path& path) {
    auto r = comparable_components(root);
    auto p = comparable_components(path);
    if (r.size() > p.size()) return std::nullopt;
    for (size_t i = 0; i < r.size(); ++i) {
        // Whole components are compared, so "/vault2/a" does not count as lying below "/vault", as
        // it would with a plain text prefix.
        if (r[i] != p[i]) return std::nullopt;
    }
    return std::vector<std::string>(p.begin() + static_cast<long>(r.size()), p.end());
}

// The final name as path rules give it: the last plain component ("a/." is "a"; "a/.." has none).
std::optional<std::string> final_name(const std::filesystem::path& path) {
    std::optional<std::string> last;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".") continue;
        last = text;
    }
    if (!last || *last == ".." || *last == "/") return std::nullopt;
    return last;
}

// The text after the last "." of a name; none for names without one, for ".x" and for "..".
std::optional<std::string_view> extension_of(std::string_view name) {
    // The last dot of ".." is at index 1, so the test for a dot at index 0 would let it through
    // with an empty extension.
    if (name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// `Always` files belong to the vault whatever the caller asks; `AttachmentOnly` files do so only
// when attachments are included.
enum class ExtensionClass { Never, Always, AttachmentOnly };

// The comparison is exact, so the caller must pass the extension in lower case and without its
// dot.
ExtensionClass classify_extension(std::string_view lower) {
    static constexpr std::string_view ALWAYS[] = {"md",  "canvas", "png", "jpg", "jpeg",
                                                  "gif", "svg",    "bmp", "webp"};
    static constexpr std::string_view ATTACHMENTS[] = {
        "pdf", "doc", "docx", "xls", "xlsx", "ppt",  "pptx", "odt",  "ods",  "odp",  "rtf",
        "csv", "txt", "epub", "mp3", "wav",  "aac",  "m4a",  "ogg",  "wma",  "flac", "opus",
        "mp4", "mov", "m4v",  "avi", "mkv",  "webm", "tif",  "tiff", "heic", "heif", "avif"};
    for (auto e : ALWAYS) {
        if (e == lower) return ExtensionClass::Always;
    }
    for (auto e : ATTACHMENTS) {
        if (e == lower) return ExtensionClass::AttachmentOnly;
    }
    return ExtensionClass::Never;
}

bool component_refused(std::string_view c, NameRules rules) {
    // This catches hidden names and also "." and "..", so a path such as "./a.md" is refused
    // unless it was normalised first.
    if (c.starts_with('.')) return true;
    if (c.find('\\') != std::string_view::npos) return true;
    // Windows reads a colon as a drive or stream mark and drops trailing spaces and dots, so such
    // names would not survive there unchanged.
    if (rules == NameRules::Portable) {
        if (c.find(':') != std::string_view::npos) return true;
        if (c.ends_with(' ') || c.ends_with('.')) return true;
    }
    return equals_ignoring_ascii_case(c, "system volume information") ||
           equals_ignoring_ascii_case(c, "$recycle.bin");
}

// Windows reserves device names whatever extension follows, so only the part before the first dot
// counts, upper-cased and without trailing white space: "con .pdf" gives "CON" and is refused.
// `decode_at` moves `i` forward, which is why the loop has no step of its own.
bool is_device_name(std::string_view component) {
    std::u32string base;
    for (size_t i = 0; i < component.size();) {
        char32_t c = text::decode_at(component, i);
        if (c == U'.') break;
        base.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
    }
    while (!base.empty() && text::is_white_space(base.back())) base.pop_back();
    static const std::u32string RESERVED[] = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
    for (const auto& r : RESERVED) {
        if (base == r) return true;
    }
    // Exactly one digit must follow: "COM1" is a device, "COM10" has five characters and is not.
    // Windows takes the superscript digits 1 to 3 as port numbers too.
    if (base.size() == 4 && (base.starts_with(U"COM") || base.starts_with(U"LPT"))) {
        char32_t last = base[3];
        return (last >= U'0' && last <= U'9') || last == U'¹' || last == U'²' || last == U'³';
    }
    return false;
}

bool has_forbidden_character(std::string_view component) {
    for (size_t i = 0; i < component.size();) {
        char32_t c = text::decode_at(component, i);
        if (c == U'?' || c == U'"' || c == U'*' || c == U'<' || c == U'>' || c == U'|') return true;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
        // These are the bidirectional embedding, override and isolate controls, which can make a
        // name display in another order than it is stored, hiding its real extension.
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
    }
    return false;
}

}  // namespace

// An empty text or "." resolves to the vault root itself, and the result need not exist. Links are
// not looked at here.
Result<std::filesystem::path> resolve_vault_path(const std::filesystem::path& vault_root,
                                                 std::string_view rel_path) {
    if (has_control_character(rel_path)) {
        return fail(std::string(PATH_HAS_CONTROL_CHARACTER));
    }
    std::string text(rel_path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    // This must come before the next test, which would also match "C:/x" and "//server/share" but
    // report them as traversal.
    if (is_absolute_windows(text)) {
        return fail(std::string(ABSOLUTE_PATH_REFUSED));
    }
    // A leading root, a drive without a root ("C:notes") and a "//" form that names no share are
    // components that are neither "." nor a plain name.
    if (text.starts_with('/') || starts_with_drive(text)) {
        return fail(std::string(INVALID_PATH_TRAVERSAL));
    }
    std::filesystem::path joined = vault_root;
    // A later segment that reads as a drive ("C:x") would replace everything before it when Windows
    // joins paths, so the result would leave the vault; the walk still runs to the end first, so
    // that a ".." after it is reported as traversal.
    bool escapes = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        // Any ".." is refused, even in "a/../b", which would stay inside the vault.
        if (segment == "..") {
            return fail(std::string(INVALID_PATH_TRAVERSAL));
        }
        if (starts_with_drive(segment)) {
            escapes = true;
        }
        // A segment never holds a slash here, so it cannot be absolute and replace `joined`.
        // "a\.\b//c.md" adds "a", "b" and "c.md".
        joined /= std::string(segment);
    }
    // "x/c:y.md" ends here, while "x/c:y.md/.." has already returned the traversal error.
    if (escapes) {
        return fail(std::string(PATH_ESCAPES_VAULT_ROOT));
    }
    return joined;
}

// With root "/v", "/v/a/./b.md" gives "a/b.md" and the root itself gives an empty text. A path
// outside the root is no error: "/w/c.md" gives "w/c.md".
std::string vault_relative_path(const std::filesystem::path& vault_root, const std::filesystem::path& path) {
    std::vector<std::string> names;
    if (auto rest = strip_root(vault_root, path)) {
        names = std::move(*rest);
    } else {
        names = comparable_components(path);
    }
    std::string out;
    for (const std::string& name : names) {
        if (name == "/" || name == "..") continue;
        if (!out.empty()) out += '/';
        out += lossy_utf8(name);
    }
    return out;
}

// Only the last component is judged, because lstat still follows links in the folders above it. A
// dangling link is refused too, since the link itself exists.
Status refuse_linked_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A path that does not exist yet is no link, so callers can ask before creating it.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return fail(path_error_text(path, errno));
    }
    if (S_ISLNK(st.st_mode)) {
        return fail(std::string(REFUSING_LINKED_PATH) + display_path(path));
    }
    return {};
}

// Tests the root joined with the first name, then with each further name, and stops at the first
// refusal. The root itself is not tested.
Status refuse_linked_levels(const std::filesystem::path& vault_root,
                            std::initializer_list<std::string_view> names) {
    std::filesystem::path level = vault_root;
    for (std::string_view name : names) {
        level /= std::string(name);
        TRY(refuse_linked_path(level));
    }
    return {};
}

// Each level is opened relative to the descriptor of the one above, so a folder swapped for a link
// after it was opened cannot redirect the walk. With no names, the root's descriptor is returned.
Result<platform::UniqueFd> open_folder_no_links(const std::filesystem::path& vault_root,
                                                std::initializer_list<std::string_view> names) {
    // The root is opened as the caller named it, a link included, like every walk's root.
    platform::UniqueFd folder(::open(vault_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(os_error_text(errno));
    std::filesystem::path level = vault_root;
    for (std::string_view name : names) {
        level /= std::string(name);
        const std::string component(name);
        platform::UniqueFd next(
            ::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Saved first because fstatat may overwrite errno. The second look only chooses the
            // message, telling a link from other failures.
            int error_number = errno;
            struct stat st {};
            if (::fstatat(folder.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return fail(std::string(REFUSING_LINKED_PATH) + display_path(level));
            }
            return fail(os_error_text(error_number));
        }
        // The parent's descriptor is needed by both calls above, so it is replaced only once the
        // child is open.
        folder = std::move(next);
    }
    return folder;
}

// "a/NOTE.MD" qualifies; a file named just ".md" has no extension and does not.
bool has_md_extension(const std::filesystem::path& path) {
    auto name = final_name(path);
    if (!name) return false;
    auto ext = extension_of(*name);
    return ext && equals_ignoring_ascii_case(*ext, "md");
}

bool is_known_vault_file(const std::filesystem::path& rel_path, bool include_attachments, NameRules rules) {
    auto name = final_name(rel_path);
    if (!name || !text::is_valid_utf8(*name)) return false;
    // Office programs name their lock files "~$..." and many editors end backup names with "~";
    // neither is a user's document.
    if (name->starts_with("~$") || name->ends_with('~')) return false;
    for (const auto& part : rel_path) {
        const std::string& c = part.native();
        if (c.empty()) continue;  // the trailing separator of "a/"
        // A root component means the path is absolute, and only relative paths are judged here.
        if (c == "/") return false;
        if (component_refused(lossy_utf8(c), rules)) return false;
    }
    auto ext = extension_of(*name);
    if (!ext) return false;
    const std::string lower = ascii_lower(*ext);
    switch (classify_extension(lower)) {
        case ExtensionClass::Always:
            return true;
        case ExtensionClass::AttachmentOnly:
            return include_attachments;
        case ExtensionClass::Never:
            return false;
    }
    return false;
}

bool is_openable_attachment(const std::filesystem::path& rel_path, NameRules rules) {
    // Known with attachments but unknown without them leaves just the `AttachmentOnly` class:
    // "a.pdf" goes on, "a.png" stops here.
    if (!is_known_vault_file(rel_path, true, rules) || is_known_vault_file(rel_path, false, rules)) {
        return false;
    }
    std::string_view rest = rel_path.native();
    while (!rest.empty()) {
        size_t sep = rest.find_first_of("/\\");
        std::string_view component = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
        if (component.empty()) continue;
        if (!text::is_valid_utf8(component)) return false;
        // Folders are tested as well as the file name, so "aux/a.pdf" is refused.
        if (is_device_name(component) || has_forbidden_character(component)) return false;
    }
    return true;
}

// Passes the end of the walk and its errors straight to the caller, so an error is not mistaken
// for a hidden entry.
std::optional<Result<platform::WalkEntry>> next_visible_entry(platform::DirWalk& walk) {
    for (;;) {
        auto item = walk.next();
        if (!item || !item->ok()) return item;
        const platform::WalkEntry& entry = item->value();
        // Depth 0 is the walk's root, which is returned even when its own name starts with a dot;
        // otherwise a vault in such a folder would look empty.
        if (entry.depth == 0 || !lossy_utf8(entry.name).starts_with('.')) return item;
        // Without this the walk would go on to a hidden folder's children, whose own names may
        // have no dot. It must happen before the next call to `next`.
        if (entry.kind == platform::EntryKind::Directory) {
            walk.skip_children();
        }
    }
}

}  // namespace lumaret::vault
