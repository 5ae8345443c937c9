/*
 * Checks that bytes are sealed into a blob under a 32-byte key kept in the data directory, and
 * open again only with that key and an undamaged blob. The fixture gives the key's path, and the
 * tests remove, replace or re-mode that file between protect_data and unprotect_data to see which
 * error results. Protecting creates a missing key and unprotecting does not, so a test that needs
 * a key file protects something first. Forked processes race to create the key, and a KeyStore
 * defined in the last test replaces the file.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/files.h"
#include "support/temp_home.h"

namespace lumaret::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The four messages tell the causes apart: a blob that does not open, no key file, a key path that
// is a link or does not hold 32 bytes, and permissions for group or others. The error numbers are
// those of Linux.
constexpr const char* BAD_BLOB = "Data protection: Bad message (os error 74)";
constexpr const char* NO_KEY = "Data protection: No such file or directory (os error 2)";
constexpr const char* FOREIGN_KEY = "Data protection: Invalid argument (os error 22)";
constexpr const char* EXPOSED_KEY = "Data protection: Operation not permitted (os error 1)";

// lstat describes a link itself instead of its target. The mask removes the file type bits, so the
// result can be compared directly with a value such as 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class Protection : public test_support::TempHomeTest {
protected:
    fs::path key_file() const { return data_dir() / "protection.key"; }
};

TEST_F(Protection, RoundTripsAnyBytesAndCreatesOnePrivateKey) {
    ASSERT_FALSE(fs::exists(key_file()));
    // The third input contains a zero byte, so its length is passed explicitly; without it the
    // string would end before its first character.
    const std::string inputs[] = {"", "{\"theme\":\"dark\"}", std::string("\0\xff\x01", 3),
                                  std::string(100000, 'x')};
    for (const auto& plain : inputs) {
        auto blob = protect_data(plain);
        ASSERT_TRUE(blob.ok()) << blob.message();
        EXPECT_EQ(blob->substr(0, 4), "LMP1");
        // The blob adds 32 bytes to the text: 4 for the "LMP1" mark, 12 for the nonce and 16 for
        // the closing tag. An empty input therefore still gives a blob of 32 bytes.
        EXPECT_EQ(blob->size(), plain.size() + 4 + 12 + 16);
        auto back = unprotect_data(*blob);
        ASSERT_TRUE(back.ok()) << back.message();
        EXPECT_EQ(*back, plain);
    }
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    // Only the key remains: no temporary file of its creation is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);

    // The same bytes protected twice give different blobs (fresh nonces) that both read back.
    auto a = protect_data("same");
    auto b = protect_data("same");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*unprotect_data(*b), "same");
}

TEST_F(Protection, RefusesBytesThatAreNotAnIntactBlob) {
    auto blob = protect_data("secret settings");
    ASSERT_TRUE(blob.ok());
    std::string flipped_tag = *blob;
    flipped_tag.back() ^= 1;
    std::string flipped_text = *blob;
    // The text starts at offset 4 + 12 = 16, so index 20 is its fifth byte. The last byte, changed
    // above, belongs to the tag.
    flipped_text[20] ^= 1;
    std::string other_magic = *blob;
    other_magic[3] = '2';
    // The cut to 31 bytes is one short of the smallest possible blob, while the other cut loses
    // just the last byte of the tag. All of these inputs must give the same message.
    const std::string cases[] = {
        "",          "{\"theme\":\"dark\"}", blob->substr(0, 31), blob->substr(0, blob->size() - 1),
        flipped_tag, flipped_text,           other_magic};
    for (const auto& bytes : cases) {
        auto result = unprotect_data(bytes);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), BAD_BLOB);
    }
}

TEST_F(Protection, MissingKeyFailsToUnprotectAndIsNotCreatedByTheRead) {
    auto blob = protect_data("text");
    ASSERT_TRUE(blob.ok());
    fs::remove(key_file());

    auto result = unprotect_data(*blob);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), NO_KEY);
    EXPECT_FALSE(fs::exists(key_file()));

    // A later protection makes a new key, under which the old blob stays unreadable.
    ASSERT_TRUE(protect_data("new").ok());
    // The message is no longer NO_KEY, because a key now exists; it is just not the one that
    // sealed this blob.
    EXPECT_EQ(unprotect_data(*blob).message(), BAD_BLOB);
}

TEST_F(Protection, KeyFileOfWrongShapeOrModeIsRefusedAndKept) {
    auto blob = protect_data("text");
    ASSERT_TRUE(blob.ok());
    const std::string good_key = read_file(key_file());

    struct Case {
        const char* label;
        std::string content;
        mode_t mode;
        const char* expected;
    };
    // The three permission cases hold the right key, so the mode alone can cause the refusal. The
    // "long" case has 33 bytes: a line break added by an editor is enough to make the key
    // unusable.
    const Case cases[] = {
        {"short", std::string(31, 'k'), 0600, FOREIGN_KEY},
        {"long", good_key + "\n", 0600, FOREIGN_KEY},
        {"empty", "", 0600, FOREIGN_KEY},
        {"group-readable", good_key, 0640, EXPOSED_KEY},
        {"world-readable", good_key, 0644, EXPOSED_KEY},
        {"group-writable", good_key, 0620, EXPOSED_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(key_file());
        write_file(key_file(), c.content);
        // The mode is set after writing because the umask affects the mode of a new file but not
        // chmod.
        ASSERT_EQ(::chmod(key_file().c_str(), c.mode), 0);

        auto read = unprotect_data(*blob);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.message(), c.expected);
        // Protecting is tried as well because it is the direction that may create a key. A file
        // that is present but refused must not be treated as a missing one.
        auto write = protect_data("other");
        ASSERT_FALSE(write.ok());
        EXPECT_EQ(write.message(), c.expected);
        // Neither direction repairs, replaces or re-permissions the file.
        EXPECT_EQ(read_file(key_file()), c.content);
        EXPECT_EQ(mode_of(key_file()), c.mode);
    }

    // A link in place of the key is not followed, even to the right key.
    fs::remove(key_file());
    write_file(data_dir() / "elsewhere.key", good_key);
    ::chmod((data_dir() / "elsewhere.key").c_str(), 0600);
    // The target holds the right key with mode 0600, so the link itself is the one thing left to
    // refuse.
    fs::create_symlink(data_dir() / "elsewhere.key", key_file());
    EXPECT_EQ(unprotect_data(*blob).message(), FOREIGN_KEY);

    // Another user's key (any other 32 bytes) cannot open the blob.
    fs::remove(key_file());
    write_file(key_file(), std::string(32, 'z'));
    ::chmod(key_file().c_str(), 0600);
    // This file passes the checks on length and mode, so the failure comes from opening the blob
    // and not from loading the key.
    EXPECT_EQ(unprotect_data(*blob).message(), BAD_BLOB);

    // The original key, put back, opens it again.
    fs::remove(key_file());
    write_file(key_file(), good_key);
    ::chmod(key_file().c_str(), 0600);
    EXPECT_EQ(*unprotect_data(*blob), "text");
}

TEST_F(Protection, InputsOfFourGibibytesAreTooLargeInBothDirections) {
    // 2^32 is one more than a u32 can hold. The braces make the 1 a size_t, since shifting a
    // 32-bit int by 32 is undefined.
    const size_t size = size_t{1} << 32;
    // The mapping takes address space, and memory is used only for pages that are touched. The
    // test stays cheap as long as the size is checked before any byte is read.
    void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    std::string_view huge(static_cast<const char*>(region), size);
    EXPECT_EQ(protect_data(huge).message(), "Settings too large");
    EXPECT_EQ(unprotect_data(huge).message(), "Settings too large");
    ::munmap(region, size);
    // The refusal came before any work: no key was made for it.
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(Protection, ProcessesCreatingTheKeyAtOnceAgreeOnOne) {
    constexpr int PROCESSES = 8;
    // A race may not show in a single attempt, hence the repeated rounds. Each starts without the
    // data directory, so the processes also compete to create that.
    for (int round = 0; round < 15; ++round) {
        fs::remove_all(data_dir());
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<std::pair<pid_t, int>> children;
        for (int i = 0; i < PROCESSES; ++i) {
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child must close its own copy of the write end first. The read below ends only
            // when no process holds that end open, so a child that kept it would wait forever.
            if (pid == 0) {
                ::close(start[1]);
                char go;
                // Every child blocks here until the parent closes the pipe, so they start together.
                (void)::read(start[0], &go, 1);
                FileKeyStore store(key_file());
                auto key = store.load_or_create_key();
                // _exit leaves without running the exit handlers or flushing the output buffers
                // copied from the test process.
                if (!key.ok()) ::_exit(1);
                (void)::write(out[1], key->data(), key->size());
                ::_exit(0);
            }
            ::close(out[1]);
            children.emplace_back(pid, out[0]);
        }
        ::close(start[0]);
        ::close(start[1]);

        std::set<std::string> keys;
        for (auto [pid, fd] : children) {
            std::string key(32, '\0');
            // The parent closed its write end before forking the next child, so no later child
            // inherited it. If this child fails before writing, the read returns 0 instead of
            // hanging.
            ssize_t got = ::read(fd, key.data(), key.size());
            ::close(fd);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ASSERT_EQ(got, 32);
            keys.insert(key);
        }
        // The set merges equal keys, so one element means all the processes got the same one. The
        // file must hold it too, and no temporary file may be left by those that lost the race.
        ASSERT_EQ(keys.size(), 1u) << "round " << round;
        EXPECT_EQ(read_file(key_file()), *keys.begin());
        EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);
    }
}

// A store other than the file one can stand in, as a desktop keyring would.
TEST(ProtectionStore, AnotherStoreCanHoldTheKey) {
    struct FixedStore : KeyStore {
        ProtectionKey key{};
        int creations = 0;
        Result<ProtectionKey> load_key() override { return key; }
        Result<ProtectionKey> load_or_create_key() override {
            ++creations;
            return key;
        }
    };
    FixedStore store;
    store.key.fill(7);
    auto blob = protect_with(store, "kept elsewhere");
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(*unprotect_with(store, *blob), "kept elsewhere");
    // Protecting asked once for a key that may be created, and unprotecting went through load_key,
    // which does not count.
    EXPECT_EQ(store.creations, 1);
    store.key.fill(8);
    // The new key takes effect at once, so the store is asked on each call and the earlier key is
    // not remembered.
    EXPECT_EQ(unprotect_with(store, *blob).message(), BAD_BLOB);
}

}  // namespace
}  // namespace lumaret::platform
