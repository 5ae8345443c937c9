#include "vault/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/time.h"
#include "vault/paths.h"

namespace lumaret::vault {

namespace {

// The file type the explorer shows for a file, or none when the file is not listed.
std::optional<std::string_view> file_type_of(std::string_view name, const std::string& folder_rel_raw) {
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot + 1);
        if (equals_ignoring_ascii_case(ext, "md")) return "md";
        if (equals_ignoring_ascii_case(ext, "canvas")) return "canvas";
        for (std::string_view image : {"png", "jpg", "jpeg", "gif", "svg", "webp", "bmp"}) {
            if (equals_ignoring_ascii_case(ext, image)) return "image";
        }
    }
    std::string rel = folder_rel_raw.empty() ? std::string(name) : folder_rel_raw + "/" + std::string(name);
    if (is_openable_attachment(std::filesystem::path(std::move(rel)), NameRules::Local)) return "attachment";
    return std::nullopt;
}

Error read_dir_error(int error_number) {
    return fail(std::string(FAILED_TO_READ_DIR) + os_error_text(error_number));
}

struct Lister {
    // Nodes paired with their sort keys, so that each name is lower-cased once.
    struct Keyed {
        std::string key;
        TreeNode node;
    };

    // `dir_fd` is owned and closed here. `rel_raw` is the folder's relative path as bytes (for the
    // attachment test), `rel_text` the same as text (for the nodes).
    Result<std::vector<TreeNode>> list(int dir_fd, const std::string& rel_raw, const std::string& rel_text) {
        DIR* dir = ::fdopendir(dir_fd);
        if (dir == nullptr) {
            int error_number = errno;
            ::close(dir_fd);
            return read_dir_error(error_number);
        }
        std::vector<Keyed> folders;
        std::vector<Keyed> files;
        for (;;) {
            errno = 0;
            dirent* d = ::readdir(dir);
            if (d == nullptr) {
                int error_number = errno;
                if (error_number != 0) {
                    ::closedir(dir);
                    return read_dir_error(error_number);
                }
                break;
            }
            std::string_view name = d->d_name;
            if (name.empty() || name.front() == '.') continue;  // also "." and ".."
            auto added = add_entry(dir, d, name, rel_raw, rel_text, folders, files);
            if (!added) {
                ::closedir(dir);
                return std::move(added).error();
            }
        }
        ::closedir(dir);
        return sorted(std::move(folders), std::move(files));
    }

    Status add_entry(DIR* dir, const dirent* d, std::string_view name, const std::string& rel_raw,
                     const std::string& rel_text, std::vector<Keyed>& folders, std::vector<Keyed>& files) {
        unsigned char type = d->d_type;
        std::optional<std::string_view> file_type;
        // The name alone decides whether a regular file is listed, so unlisted files cost no stat.
        if (type == DT_REG) {
            file_type = file_type_of(name, rel_raw);
            if (!file_type) return {};
        } else if (type == DT_LNK || (type != DT_DIR && type != DT_UNKNOWN)) {
            return {};  // links, FIFOs, sockets and devices are never listed
        }
        struct statx sx {};
        if (::statx(::dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_MTIME, &sx) != 0) {
            return {};  // an entry that cannot be read is left out
        }
        TreeNode node;
        node.name = lossy_utf8(name);
        node.path = rel_text.empty() ? node.name : rel_text + "/" + node.name;
        node.modified_ms = unix_ms_from_parts(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        if (S_ISDIR(sx.stx_mode)) {
            int child_fd = ::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child_fd < 0) return read_dir_error(errno);
            node.is_dir = true;
            node.file_type = "dir";
            std::string child_raw = rel_raw.empty() ? std::string(name) : rel_raw + "/" + std::string(name);
            node.children = TRY(list(child_fd, child_raw, node.path));
            std::string key = text::to_lower(node.name);
            folders.push_back(Keyed{std::move(key), std::move(node)});
            return {};
        }
        if (!S_ISREG(sx.stx_mode)) return {};
        if (!file_type) {
            file_type = file_type_of(name, rel_raw);
            if (!file_type) return {};
        }
        node.is_dir = false;
        node.file_type = std::string(*file_type);
        std::string key = text::to_lower(node.name);
        files.push_back(Keyed{std::move(key), std::move(node)});
        return {};
    }

    // Sorts indices rather than the nodes themselves, so that every node moves exactly once.
    static std::vector<TreeNode> sorted(std::vector<Keyed> folders, std::vector<Keyed> files) {
        std::vector<TreeNode> out;
        out.reserve(folders.size() + files.size());
        for (std::vector<Keyed>* group : {&folders, &files}) {
            std::vector<uint32_t> order(group->size());
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return (*group)[a].key < (*group)[b].key; });
            for (uint32_t i : order) out.push_back(std::move((*group)[i].node));
        }
        return out;
    }
};

}  // namespace

Result<std::vector<TreeNode>> list_tree_entries(const std::filesystem::path& vault_root,
                                                const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return read_dir_error(errno);
    std::string rel_text = vault_relative_path(vault_root, folder);
    // The raw form keeps undecodable bytes for the attachment test, which refuses such names.
    std::string rel_raw = rel_text;
    std::filesystem::path relative = folder.lexically_relative(vault_root);
    if (!relative.empty() && *relative.begin() != "..")
        rel_raw = relative == "." ? std::string() : relative.native();
    Lister lister;
    return lister.list(fd, rel_raw, rel_text);
}

}  // namespace lumaret::vault
