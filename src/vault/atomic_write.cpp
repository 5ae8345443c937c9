#include "vault/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/os_error.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace lumaret::vault {

namespace {

// Removes the temporary file unless the write reached its rename.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFile() {
        fd_.reset();
        if (!committed_) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    platform::UniqueFd& fd() { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    void commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    platform::UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace

bool is_atomic_temp_name(std::string_view name) {
    if (name.size() != TEMP_PREFIX.size() + 16 + TEMP_SUFFIX.size() || !name.starts_with(TEMP_PREFIX) ||
        !name.ends_with(TEMP_SUFFIX)) {
        return false;
    }
    for (char c : name.substr(TEMP_PREFIX.size(), 16)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    return write_atomic(target, bytes, WriteMode::Replace);
}

namespace {

// The temporary file of a write, filled, flushed and closed, ready to take the target's place.
Result<std::unique_ptr<TempFile>> prepare_temp(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_relative_path()) {
        return fail(std::string(MISSING_DESTINATION_DIRECTORY));
    }
    std::filesystem::path folder = target.parent_path();

    uint64_t number = TRY(platform::random_u64());
    std::string name = std::string(TEMP_PREFIX) + platform::hex16(number) + std::string(TEMP_SUFFIX);
    std::filesystem::path temp_path = folder.empty() ? std::filesystem::path(name) : folder / name;

    // There is no second attempt under another name: a taken name means something is wrong.
    auto created = platform::create_new_file(temp_path);
    if (!created) {
        return fail(path_message(target, created.message()));
    }
    auto temp = std::make_unique<TempFile>(temp_path);
    temp->fd() = std::move(created).value();

    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if ((st.st_mode & 0222) == 0) {
            return fail(path_message(target, PERMISSION_DENIED));
        }
        if (::fchmod(temp->fd().get(), st.st_mode & 07777) != 0) {
            return fail(path_error_text(target, errno));
        }
    }

    if (auto written = platform::write_all(temp->fd().get(), bytes); !written) {
        return fail(path_message(target, written.message()));
    }
    if (::fsync(temp->fd().get()) != 0) {
        return fail(path_error_text(target, errno));
    }
    if (auto closed = temp->fd().close(); !closed) {
        return fail(path_message(target, closed.message()));
    }
    return temp;
}

}  // namespace

Status write_atomic(const std::filesystem::path& target, std::string_view bytes, WriteMode mode) {
    std::unique_ptr<TempFile> temp = TRY(prepare_temp(target, bytes));
    if (mode == WriteMode::CreateNew) {
        if (auto renamed = platform::rename_no_replace(temp->path(), target); !renamed) {
            return fail(path_message(target, renamed.message()));
        }
    } else if (::rename(temp->path().c_str(), target.c_str()) != 0) {
        return fail(path_error_text(target, errno));
    }
    temp->commit();
    // The new name is in place; flushing the folder only makes it survive a power cut. A failure
    // here cannot undo the replacement, so it is not reported as a failed write.
    (void)platform::fsync_directory(target.parent_path());
    return {};
}

Result<std::optional<std::filesystem::path>> write_atomic_exchanging(const std::filesystem::path& target,
                                                                     std::string_view bytes) {
    std::unique_ptr<TempFile> temp = TRY(prepare_temp(target, bytes));
    int error_number = platform::rename_exchange(temp->path(), target);
    if (error_number != 0 && platform::is_exchange_unsupported(error_number)) {
        // Without the swap the previous file cannot be kept; the write is then an ordinary one.
        if (::rename(temp->path().c_str(), target.c_str()) != 0) {
            return fail(path_error_text(target, errno));
        }
        temp->commit();
        (void)platform::fsync_directory(target.parent_path());
        return std::optional<std::filesystem::path>();
    }
    if (error_number != 0) return fail(path_error_text(target, error_number));
    temp->commit();
    (void)platform::fsync_directory(target.parent_path());
    return std::optional<std::filesystem::path>(temp->path());
}

}  // namespace lumaret::vault
