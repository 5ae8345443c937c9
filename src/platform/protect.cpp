#include "platform/protect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/digest.h"
#include "common/os_error.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace lumaret::platform {

namespace {

// The codes reported for our own refusals, chosen from errno so that every text reads like an
// operating-system error: a blob that is not ours or fails its tag, a key of the wrong shape, a key
// that others could read.
constexpr int BAD_BLOB_CODE = EBADMSG;
constexpr int BAD_KEY_CODE = EINVAL;
constexpr int EXPOSED_KEY_CODE = EPERM;

// OpenSSL takes int lengths; longer inputs go through in chunks.
constexpr size_t CIPHER_CHUNK = size_t{1} << 30;

Error protection_error(int code) {
    return fail(std::string(PROTECT_ERROR_PREFIX) + os_error_text(code));
}

// Keeps the key out of freed memory once an operation is done with it.
struct KeyWipe {
    ProtectionKey& key;
    ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Reads the key without creating anything. `code` receives the errno-style reason of a failure so that
// the creator can tell "no key yet" from "a key we refuse".
Result<ProtectionKey> read_key_file(const std::filesystem::path& file, int& code) {
    code = 0;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        code = errno == ELOOP ? BAD_KEY_CODE : errno;
        return protection_error(code);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        code = errno;
        ::close(fd);
        return protection_error(code);
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(ProtectionKey))) {
        ::close(fd);
        code = BAD_KEY_CODE;
        return protection_error(code);
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        code = EXPOSED_KEY_CODE;
        return protection_error(code);
    }
    ProtectionKey key{};
    size_t have = 0;
    while (have < key.size()) {
        ssize_t got = ::read(fd, key.data() + have, key.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            code = got < 0 ? errno : BAD_KEY_CODE;
            ::close(fd);
            return protection_error(code);
        }
        have += static_cast<size_t>(got);
    }
    ::close(fd);
    return key;
}

Status random_bytes(uint8_t* out, size_t size) {
    Status filled = fill_random(std::span<uint8_t>(out, size));
    if (!filled.ok()) return fail(std::string(PROTECT_ERROR_PREFIX) + filled.message());
    return {};
}

Status write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return protection_error(put < 0 ? errno : EIO);
        done += static_cast<size_t>(put);
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Publishes a complete key file under its final name only if no key exists there yet. A hard link
// fails with EEXIST when another process got there first; where the file system has no hard links,
// a rename that refuses to replace does the same.
int publish_without_replacing(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::link(temp.c_str(), target.c_str()) == 0) return 0;
    int err = errno;
    if (err == EEXIST) return EEXIST;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

Status create_key_file(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    bool created_folder = std::filesystem::create_directories(folder, ec);
    if (ec) return protection_error(ec.value());
    // The folder holds the key; nobody else needs to list or enter it.
    if (created_folder || std::filesystem::exists(folder, ec)) ::chmod(folder.c_str(), 0700);

    ProtectionKey key{};
    KeyWipe wipe{key};
    TRY(random_bytes(key.data(), key.size()));
    std::array<uint8_t, 8> tag{};
    TRY(random_bytes(tag.data(), tag.size()));
    const std::filesystem::path temp = folder / ("." + std::string(PROTECTION_KEY_FILE) + "." +
                                                 std::to_string(::getpid()) + "." + to_hex(tag) + ".tmp");

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return protection_error(errno);
    Status written = write_all(fd, key.data(), key.size());
    if (written.ok() && ::fchmod(fd, 0600) != 0) written = protection_error(errno);
    if (written.ok() && ::fsync(fd) != 0) written = protection_error(errno);
    ::close(fd);
    if (!written.ok()) {
        ::unlink(temp.c_str());
        return written;
    }
    int published = publish_without_replacing(temp, file);
    ::unlink(
        temp.c_str());  // after a link the key stays under its final name; after a rename this is a no-op
    if (published != 0 && published != EEXIST) return protection_error(published);
    sync_folder(folder);
    return {};
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

bool cipher_update(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* in, size_t size, uint8_t* out) {
    size_t done = 0;
    while (done < size) {
        size_t chunk = std::min(CIPHER_CHUNK, size - done);
        int out_len = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &out_len, in + done, static_cast<int>(chunk))
                         : EVP_DecryptUpdate(ctx, out + done, &out_len, in + done, static_cast<int>(chunk));
        if (ok != 1 || static_cast<size_t>(out_len) != chunk) return false;
        done += chunk;
    }
    return true;
}

const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::mutex store_mutex;
std::shared_ptr<KeyStore> custom_store;

Result<std::shared_ptr<KeyStore>> current_store() {
    {
        std::lock_guard lock(store_mutex);
        if (custom_store) return custom_store;
    }
    auto folder = data_dir();
    if (!folder.ok()) return std::move(folder).error();
    return std::shared_ptr<KeyStore>(std::make_shared<FileKeyStore>(*folder / PROTECTION_KEY_FILE));
}

}  // namespace

Result<ProtectionKey> FileKeyStore::load_key() {
    int code = 0;
    return read_key_file(key_file_, code);
}

Result<ProtectionKey> FileKeyStore::load_or_create_key() {
    // A few rounds cover the unlikely case of a key removed between a racing creation and our read.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int code = 0;
        auto key = read_key_file(key_file_, code);
        if (key.ok() || code != ENOENT) return key;
        TRY(create_key_file(key_file_));
    }
    int code = 0;
    return read_key_file(key_file_, code);
}

void set_key_store(std::shared_ptr<KeyStore> store) {
    std::lock_guard lock(store_mutex);
    custom_store = std::move(store);
}

Result<std::string> protect_with(KeyStore& store, std::string_view plain) {
    if (plain.size() >= PROTECT_MAX_INPUT) return fail(std::string(PROTECT_TOO_LARGE));
    ProtectionKey key = TRY(store.load_or_create_key());
    KeyWipe wipe{key};

    std::string blob(PROTECT_MAGIC.size() + PROTECT_NONCE_SIZE + plain.size() + PROTECT_TAG_SIZE, '\0');
    auto* out = reinterpret_cast<uint8_t*>(blob.data());
    std::memcpy(out, PROTECT_MAGIC.data(), PROTECT_MAGIC.size());
    uint8_t* nonce = out + PROTECT_MAGIC.size();
    uint8_t* cipher = nonce + PROTECT_NONCE_SIZE;
    uint8_t* tag = cipher + plain.size();
    TRY(random_bytes(nonce, PROTECT_NONCE_SIZE));

    CipherContext c;
    int len = 0;
    // The magic is authenticated too, so that a blob cannot be passed off under another format tag.
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(PROTECT_MAGIC), int(PROTECT_MAGIC.size())) == 1 &&
        cipher_update(c.ctx, true, bytes_of(plain), plain.size(), cipher) &&
        EVP_EncryptFinal_ex(c.ctx, tag, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(PROTECT_TAG_SIZE), tag) == 1;
    if (!ok) return protection_error(EIO);
    return blob;
}

Result<std::string> unprotect_with(KeyStore& store, std::string_view blob) {
    if (blob.size() >= PROTECT_MAX_INPUT) return fail(std::string(PROTECT_TOO_LARGE));
    const size_t overhead = PROTECT_MAGIC.size() + PROTECT_NONCE_SIZE + PROTECT_TAG_SIZE;
    if (blob.size() < overhead || blob.substr(0, PROTECT_MAGIC.size()) != PROTECT_MAGIC) {
        return protection_error(BAD_BLOB_CODE);
    }
    ProtectionKey key = TRY(store.load_key());
    KeyWipe wipe{key};

    const uint8_t* in = bytes_of(blob);
    const uint8_t* nonce = in + PROTECT_MAGIC.size();
    const uint8_t* cipher = nonce + PROTECT_NONCE_SIZE;
    const size_t cipher_size = blob.size() - overhead;
    uint8_t tag[PROTECT_TAG_SIZE];
    std::memcpy(tag, cipher + cipher_size, PROTECT_TAG_SIZE);

    std::string plain(cipher_size, '\0');
    CipherContext c;
    int len = 0;
    bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(PROTECT_MAGIC), int(PROTECT_MAGIC.size())) == 1 &&
        cipher_update(c.ctx, false, cipher, cipher_size, reinterpret_cast<uint8_t*>(plain.data())) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(PROTECT_TAG_SIZE), tag) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<uint8_t*>(plain.data()) + cipher_size, &len) == 1;
    if (!ok) return protection_error(BAD_BLOB_CODE);
    return plain;
}

Result<std::string> protect_data(std::string_view plain) {
    if (plain.size() >= PROTECT_MAX_INPUT) return fail(std::string(PROTECT_TOO_LARGE));
    auto store = TRY(current_store());
    return protect_with(*store, plain);
}

Result<std::string> unprotect_data(std::string_view blob) {
    if (blob.size() >= PROTECT_MAX_INPUT) return fail(std::string(PROTECT_TOO_LARGE));
    auto store = TRY(current_store());
    return unprotect_with(*store, blob);
}

}  // namespace lumaret::platform
