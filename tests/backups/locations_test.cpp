// Where backups live, how a vault path becomes its storage folder, and how a manifest is read and
// authenticated: through the commands, with the exact texts the front-end receives.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "backup_fixture.h"
#include "common/digest.h"

namespace lumaret::backups {
namespace {

using namespace backup_testing;
using ::testing::StartsWith;

class Locations : public BackupTest {};

TEST_F(Locations, VaultPathsResolveOrFailWithTheirTexts) {
    const auto base = root();
    write_file(base / "file.txt", "x");
    std::filesystem::create_directories(base / "real");
    std::filesystem::create_directory_symlink(base / "real", base / "link");
    // The vault must neither hold the storage folder nor lie in it. base/data and data_dir() hold
    // it, backups is the storage folder itself and backups/v lies below it, so all four are
    // refused. backups2 shares only its leading characters with backups and resolves: paths are
    // compared by component, not as text.
    struct Case {
        std::string vault;
        std::string error;  // empty: resolves
    } cases[] = {
        {(base / "not-yet" / "deeper").string(), ""},
        {(base / "Work").string(), ""},
        {"relative/vault", std::string(BACKUP_PATHS_MUST_BE_ABSOLUTE)},
        {(base / "file.txt" / "vault").string(), std::string(EXPECTED_A_VAULT_DIRECTORY)},
        {(base / "link" / "vault").string(), "Linked folder or file: " + (base / "link").string()},
        {(base / "link").string(), "Linked folder or file: " + (base / "link").string()},
        {(base / "missing" / ".." / "x").string(), std::string(UNEXPECTED_VAULT_PATH)},
        {(base / "data").string(), std::string(STORAGE_INSIDE_VAULT)},
        {(data_dir() / "backups" / "v").string(), std::string(VAULT_AND_STORAGE_SEPARATE)},
        {data_dir().string(), std::string(STORAGE_INSIDE_VAULT)},
        {(data_dir() / "backups").string(), std::string(VAULT_AND_STORAGE_SEPARATE)},
        {(data_dir() / "backups2").string(), ""},
    };
    for (const auto& c : cases) {
        CommandAnswer answer = call_command("list_backups", args_of({{"vaultPath", c.vault}}));
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << c.vault << ": " << answer.error;
            // An accepted vault without backups answers an empty JSON array even when the vault
            // folder itself does not exist, as with not-yet/deeper.
            EXPECT_EQ(answer.body, "[]") << c.vault;
        } else {
            // The texts are compared whole. For link/vault the message names the link, the
            // component that caused the refusal, and not the longer path that was asked for.
            EXPECT_EQ(answer.error, c.error) << c.vault;
        }
    }
    // The vault that does not exist yet got its storage folder under the hash of its canonical form,
    // and storage folders are private to the user.
    const auto canonical = std::filesystem::canonical(base) / "not-yet" / "deeper";
    // canonical() fails on a path that does not exist, so only base went through it and the two
    // missing components were appended. The folder's name is the SHA-256, in hex, of the resulting
    // path's native bytes.
    const auto folder = data_dir() / "backups" / sha256_hex(canonical.native());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // st_mode carries the file type as well: a private folder reads 040700, and masking with 0777
    // leaves the 0700 to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data_dir() / "backups").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing was made for the refused vault paths before their refusal.
    EXPECT_FALSE(std::filesystem::exists(base / "missing"));
}

TEST_F(Locations, AVaultBesideAnotherWithALongerNameIsNotInsideIt) {
    // The application-data folder is .../Work2/com.lumaret.notes; the vault .../Work is beside it.
    ::setenv("XDG_DATA_HOME", (root() / "Work2").c_str(), 1);
    std::filesystem::create_directories(root() / "Work");
    // The text of .../Work is a prefix of .../Work2/com.lumaret.notes, so a plain string
    // comparison would take the storage for a folder inside the vault and refuse it.
    CommandAnswer answer = call_command("list_backups", args_of({{"vaultPath", (root() / "Work").string()}}));
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(std::filesystem::is_directory(root() / "Work2" / "com.lumaret.notes" / "backups"));
}

TEST_F(Locations, StorageFolderThatIsAFileIsRefused) {
    std::filesystem::create_directories(data_dir());
    // The file stands where the parent of the vault's storage folder belongs, so the error names
    // backups and not the hashed folder below it.
    write_file(data_dir() / "backups", "not a folder");
    CommandAnswer answer = call_command("list_backups", args_of({{"vaultPath", vault().string()}}));
    EXPECT_EQ(answer.error, "Not a directory: " + (data_dir() / "backups").string());
}

TEST_F(Locations, IdentifiersAreCheckedBeforeAnyFolderIsTouched) {
    write_file(vault() / "a.md", "a");
    CommandAnswer made =
        call_command("create_backup", args_of({{"vaultPath", vault().string()}, {"automatic", false}}));
    ASSERT_TRUE(made.ok) << made.error;
    const std::string id = made.value().find("id")->as_string();
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id must have 64 hex digits. 63 and 65 miss the length, while the other two have the right
    // length, 63 + 1 and 3 + 61, and fail only because of their characters: the g, and the dots
    // and slash that would lead out of the storage folder.
    struct Case {
        std::string id;
        std::string_view error;
    } cases[] = {
        {std::string(63, 'a'), INVALID_BACKUP_ID},
        {std::string(65, 'a'), INVALID_BACKUP_ID},
        {std::string(63, 'a') + "g", INVALID_BACKUP_ID},
        {"../" + std::string(61, 'a'), INVALID_BACKUP_ID},
    };
    for (const auto& c : cases) {
        CommandAnswer answer =
            call_command("restore_backup", args_of({{"vaultPath", vault().string()}, {"id", c.id}}));
        EXPECT_EQ(answer.error, c.error) << c.id;
    }
    // File names are case-sensitive here: the upper-case form names no folder at all.
    CommandAnswer answer =
        call_command("restore_backup", args_of({{"vaultPath", vault().string()}, {"id", upper}}));
    // The upper-case id passes the form check, since it has 64 hex digits, and is then used as
    // given. The failure therefore comes from the file system and names the path that was tried.
    EXPECT_EQ(answer.error,
              (paths().vault_backup_dir / upper).string() + ": No such file or directory (os error 2)");
    EXPECT_THAT(names_in(root()), ::testing::ElementsAre("data", "vault"));
}

TEST_F(Locations, ManifestsAreReadStrictlyAndAuthenticated) {
    const BackupPaths p = paths();
    const std::string hash = p.vault_hash;
    const std::string nonce(32, '0');
    // The JSON is put together as text, because repeated, unknown and missing keys cannot come
    // from writing a typed record.
    auto manifest = [&](const std::string& head, const std::string& contents = "{}") {
        return "{" + head + ",\"contents\":" + contents + "}";
    };
    auto head = [&](const std::string& version, const std::string& vault_hash) {
        return "\"version\":" + version + ",\"vault_hash\":\"" + vault_hash + "\",\"nonce\":\"" + nonce +
               "\",\"created_ms\":5,\"local_day\":\"2026-03-10\",\"automatic\":false";
    };
    const std::string good_head = head("1", hash);
    // Version 2 fits the u8 of its field and is refused by the check on the parsed manifest, with
    // the same text as a foreign vault hash; 256 does not fit and already fails in the parse. The
    // array form gives the fields by position, in the order the unknown-field text lists them.
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // the start of the text; empty: reads
    } cases[] = {
        {"object", manifest(good_head), ""},
        {"array form",
         "[1,\"" + hash + "\",\"" + nonce + "\",5,\"2026-03-10\",true,{\"a.md\":[1,\"" +
             std::string(64, 'c') + "\"],\"f\":null}]",
         ""},
        {"extra key", manifest(good_head + ",\"extra\":1"),
         "unknown field `extra`, expected one of `version`, `vault_hash`, `nonce`, `created_ms`, "
         "`local_day`, "
         "`automatic`, `contents` at line 1 column "},
        {"extra record key",
         manifest(good_head,
                  "{\"a.md\":{\"bytes\":1,\"sha256\":\"" + std::string(64, 'c') + "\",\"mode\":1}}"),
         "unknown field `mode`, expected `bytes` or `sha256` at line 1 column "},
        {"no local_day",
         "{\"version\":1,\"vault_hash\":\"" + hash + "\",\"nonce\":\"" + nonce +
             "\",\"created_ms\":5,\"automatic\":false,\"contents\":{}}",
         "missing field `local_day` at line 1 column "},
        {"version 2", manifest(head("2", hash)), std::string(WRONG_VAULT_OR_FORMAT)},
        {"version 256", manifest(head("256", hash)),
         "invalid value: integer `256`, expected u8 at line 1 column "},
        {"repeated key", manifest(good_head + ",\"nonce\":\"" + nonce + "\""),
         "duplicate field `nonce` at line 1 column "},
        {"other vault", manifest(head("1", std::string(64, 'f'))), std::string(WRONG_VAULT_OR_FORMAT)},
        {"a string", "\"manifest\"",
         "invalid type: string \"manifest\", expected struct Manifest at line 1 column "},
    };
    for (const auto& c : cases) {
        // The id is the digest of whatever bytes the case has, so broken manifests also pass the
        // checksum and the error comes from the step under test.
        const std::string id = sha256_hex(c.bytes);
        write_file(p.vault_backup_dir / id / "manifest.json", c.bytes);
        auto read = read_backup_manifest(p, id);
        if (c.error.empty()) {
            EXPECT_TRUE(read.ok()) << c.name << ": " << read.message();
        } else {
            ASSERT_FALSE(read.ok()) << c.name;
            EXPECT_THAT(read.message(), StartsWith(c.error)) << c.name;
        }
    }
    // One byte changed: the name no longer matches the bytes.
    const std::string bytes = manifest(good_head);
    const std::string id = sha256_hex(bytes);
    std::string changed = bytes;
    // The text ends in {}}, so the last but one character is the brace that closes the contents.
    // Without it the JSON is broken too; the checksum text expected below shows that the digest is
    // compared before the parse.
    changed[changed.size() - 2] = ' ';
    write_file(p.vault_backup_dir / id / "manifest.json", changed);
    EXPECT_EQ(read_backup_manifest(p, id).message(), MANIFEST_CHECKSUM_MISMATCH);
    // A folder in the manifest's place, and a missing manifest.
    std::filesystem::create_directories(p.vault_backup_dir / std::string(64, 'd') / "manifest.json");
    // Something other than a file in the manifest's place has its own text; a manifest that is
    // absent gives the system's error with the path.
    EXPECT_EQ(read_backup_manifest(p, std::string(64, 'd')).message(), MISSING_BACKUP_MANIFEST);
    std::filesystem::create_directories(p.vault_backup_dir / std::string(64, 'e'));
    EXPECT_EQ(read_backup_manifest(p, std::string(64, 'e')).message(),
              (p.vault_backup_dir / std::string(64, 'e') / "manifest.json").string() +
                  ": No such file or directory (os error 2)");
}

TEST_F(Locations, TheReplyCountsFilesAndTheirBytes) {
    write_file(vault() / "one" / "a.md", std::string(10, 'a'));
    write_file(vault() / "two" / "b.md", std::string(20, 'b'));
    write_file(vault() / "two" / "c.md", std::string(30, 'c'));
    CommandAnswer made =
        call_command("create_backup", args_of({{"vaultPath", vault().string()}, {"automatic", false}}));
    ASSERT_TRUE(made.ok) << made.error;
    json::Value entry = made.value();
    // 10 + 20 + 30 bytes in three files make 60; the folders one and two add to neither number.
    EXPECT_EQ(entry.find("files")->as_uint(), 3u);
    EXPECT_EQ(entry.find("bytes")->as_uint(), 60u);
    EXPECT_FALSE(entry.find("automatic")->as_bool());
    EXPECT_THAT(made.body, StartsWith("{\"id\":\"" + entry.find("id")->as_string() + "\",\"created_ms\":"));
    CommandAnswer listed = call_command("list_backups", args_of({{"vaultPath", vault().string()}}));
    // The listing repeats the entry byte for byte as the creation answered it, so both replies
    // must keep the same keys, order and values.
    EXPECT_EQ(listed.body, "[" + made.body + "]");
}

}  // namespace
}  // namespace lumaret::backups
