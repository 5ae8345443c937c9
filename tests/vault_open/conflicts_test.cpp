// The conflict registry `.lumaret/conflicts.json`: its entry rules, what a damaged registry does,
// and registering a pair.

#include "sync/conflicts.h"

#include "common/time.h"
#include "fixture.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Pins down which pairs of note and conflict copy may be recorded, and how the JSON list of them
// behaves on disk. The first test feeds entries straight to the validator, without any files. The
// others build a vault, register pairs or write the registry by hand, and compare the returned
// status with the bytes on disk. Registering reads the existing list first, so a list that cannot
// be read also blocks new entries. This constant is a well-formed id of 32 hex digits, which lets
// the path cases fail for their paths alone.
constexpr const char* ID = "0123456789abcdef0123456789abcdef";

// Two errors are told apart. A bad id, an unusable path, a different folder or an unsuitable
// extension gives `INVALID_CONFLICT_ENTRY`. If those pass but the copy is not the original's stem,
// a space and a "(conflict …)" or "(external …)" mark, the result is `INVALID_CONFLICT_COPY_NAME`.
// Ids of 31 and 33 digits, or with a "g", fail, while upper-case hex passes. Extensions must match
// in case too, so ".MD" beside ".md" is refused.
TEST(ConflictEntryRulesTest, AcceptsOnlyCopiesBesideTheirOriginal) {
    struct Case {
        std::string id;
        std::string original;
        std::string copy;
        std::string_view error;  // empty: accepted
    };
    // The strings with an embedded NUL carry explicit lengths, 6 and 19, because construction from
    // a plain literal would stop at the NUL and test just "a". Whoever edits those names must
    // recount.
    const Case cases[] = {
        {ID, "Notes/Plan.md", "Notes/Plan (conflict 1).md", ""},
        {ID, "Notes/Plan.md", "Notes/Plan (conflict 05-01 10-20 2).md", ""},
        {ID, "Notes/Plan.md", "Notes/Plan (external 17).md", ""},
        {ID, "Plan.md", "Plan (external 1712345678901).md", ""},
        {ID, "Board.canvas", "Board (conflict 3).canvas", ""},
        {ID, "docs/report.pdf", "docs/report (conflict 1).pdf", ""},
        {"0123456789ABCDEF0123456789ABCDEF", "Plan.md", "Plan (conflict 1).md", ""},
        {"0123456789abcdef0123456789abcde", "Plan.md", "Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {"0123456789abcdef0123456789abcdef0", "Plan.md", "Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {"0123456789abcdef0123456789abcdeg", "Plan.md", "Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "Notes/Plan.md", "Other/Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "Notes/Plan.md", "Notes/Plan (conflict 1).txt", INVALID_CONFLICT_ENTRY},
        {ID, "Notes/Plan.md", "Notes/Plan (conflict 1).MD", INVALID_CONFLICT_ENTRY},
        {ID, "README", "README (external 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "archive.zip", "archive (conflict 1).zip", INVALID_CONFLICT_ENTRY},
        {ID, "", "Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, ".lumaret/Plan.md", ".lumaret/Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "../Plan.md", "../Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "a//Plan.md", "a//Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "/Plan.md", "/Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "a\\Plan.md", "a\\Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "C:Plan.md", "C:Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "notes /Plan.md", "notes /Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, "notes./Plan.md", "notes./Plan (conflict 1).md", INVALID_CONFLICT_ENTRY},
        {ID, std::string("a\0b.md", 6), std::string("a\0b (conflict 1).md", 19), INVALID_CONFLICT_ENTRY},
        {ID, "Notes/Plan.md", "Notes/Plan (conflict).md", INVALID_CONFLICT_COPY_NAME},
        {ID, "Notes/Plan.md", "Notes/Plan (conflict x1).md", INVALID_CONFLICT_COPY_NAME},
        {ID, "Notes/Plan.md", "Notes/Plan (copy 1).md", INVALID_CONFLICT_COPY_NAME},
        {ID, "Notes/Plan.md", "Notes/Plan (conflict 1)x.md", INVALID_CONFLICT_COPY_NAME},
        {ID, "Notes/Plan.md", "Notes/Plan(conflict 1).md", INVALID_CONFLICT_COPY_NAME},
        {ID, "Notes/Plan.md", "Notes/Other (conflict 1).md", INVALID_CONFLICT_COPY_NAME},
        {ID, "Notes/Plan.md", "Notes/Plan.md", INVALID_CONFLICT_COPY_NAME},
        // A name that is not valid UTF-8 is no vault file, which the earlier rule already refuses.
        {ID, "Notes/Pl\xff.md", "Notes/Pl\xff (conflict 1).md", INVALID_CONFLICT_ENTRY},
    };
    for (const Case& c : cases) {
        // The creation time is a constant 1, since no case here depends on it.
        Status status = validate_conflict_entry(SyncConflict{c.id, c.original, c.copy, 1});
        if (c.error.empty()) {
            EXPECT_TRUE(status.ok()) << c.original << " / " << c.copy << ": " << status.message();
        } else {
            ASSERT_FALSE(status.ok()) << c.original << " / " << c.copy;
            EXPECT_EQ(status.message(), c.error) << c.original << " / " << c.copy;
        }
    }
}

class ConflictRegistryTest : public testing::RecordingHomeTest {
protected:
    void SetUp() override {
        RecordingHomeTest::SetUp();
        vault_ = make_vault("Vault");
    }
    // Gives the tests the raw file, so they can check its bytes and whether it exists without
    // going through the reading code under test.
    fs::path registry() const { return vault_ / ".lumaret" / "conflicts.json"; }
    fs::path vault_;
};

// Follows one registry from absent to two entries. An absent registry reads as an empty list, not
// as an error, and one original may have several copies, but each copy can be registered once.
TEST_F(ConflictRegistryTest, RegistersPairsAndRefusesTheSameCopyTwice) {
    auto empty = read_conflict_list(vault_);
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fs::exists(vault_ / ".lumaret")) << "reading never creates the dot-folder";

    // All three files have to exist before registering, since a pair with a missing side is
    // refused.
    write_file(vault_ / "Notes" / "Plan.md", "mine");
    write_file(vault_ / "Notes" / "Plan (external 17).md", "theirs");
    write_file(vault_ / "Notes" / "Plan (conflict 2).md", "synced");
    const uint64_t before = now_unix_ms();
    ASSERT_TRUE(register_conflict(vault_, "Notes/Plan.md", "Notes/Plan (external 17).md").ok());
    ASSERT_TRUE(register_conflict(vault_, "Notes/Plan.md", "Notes/Plan (conflict 2).md").ok());

    auto entries = read_conflict_list(vault_);
    ASSERT_TRUE(entries.ok()) << entries.message();
    ASSERT_EQ(entries->size(), 2u);
    // Entries keep the order in which they were registered. Sorted by name, "(conflict 2)" would
    // come before "(external 17)".
    EXPECT_EQ((*entries)[0].copy, "Notes/Plan (external 17).md") << "registration order";
    EXPECT_EQ((*entries)[1].copy, "Notes/Plan (conflict 2).md");
    for (const SyncConflict& entry : *entries) {
        EXPECT_EQ(entry.original, "Notes/Plan.md");
        // Generated ids are lower-case hex, which is narrower than the validator, where upper case
        // is accepted as well.
        EXPECT_EQ(entry.id.size(), 32u);
        EXPECT_EQ(entry.id.find_first_not_of("0123456789abcdef"), std::string::npos) << entry.id;
        EXPECT_GE(entry.created_ms, before);
        EXPECT_LE(entry.created_ms, now_unix_ms());
    }
    EXPECT_NE((*entries)[0].id, (*entries)[1].id);
    const std::string text = read_file(registry());
    // Fixes the layout on disk: an indented array with `id` as the first field of an entry.
    EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"", 0), 0u) << text;

    Status again = register_conflict(vault_, "Notes/Plan.md", "Notes/Plan (external 17).md");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), CONFLICT_ALREADY_REGISTERED);
    // Comparing the whole text shows that the refused registration left the file exactly as it
    // was, ids and times included.
    EXPECT_EQ(read_file(registry()), text);

    auto paths = conflict_paths(vault_);
    ASSERT_TRUE(paths.ok());
    // Two entries name four paths, but the shared original appears once in the set, leaving three.
    EXPECT_EQ(*paths, (std::set<std::string>{"Notes/Plan.md", "Notes/Plan (external 17).md",
                                             "Notes/Plan (conflict 2).md"}));
}

// The naming rules are applied before the files are looked for: the last two cases name copies
// that do not exist either, yet they report the rule they break and not the missing file. A folder
// bearing a copy's name does not make a valid pair.
TEST_F(ConflictRegistryTest, RegistrationNeedsBothFilesAndARule) {
    write_file(vault_ / "Plan.md", "mine");
    write_file(vault_ / "Plan (external 5).md", "theirs");
    fs::create_directories(vault_ / "Folder (external 5).md");
    struct Case {
        const char* original;
        const char* copy;
        std::string_view error;
    };
    const Case cases[] = {
        {"Plan.md", "Plan (external 6).md", BOTH_VERSIONS_MUST_EXIST},
        {"Gone.md", "Gone (external 5).md", BOTH_VERSIONS_MUST_EXIST},
        {"Folder.md", "Folder (external 5).md", BOTH_VERSIONS_MUST_EXIST},
        {"Plan.md", "Sub/Plan (external 5).md", INVALID_CONFLICT_ENTRY},
        {"Plan.md", "Plan (external).md", INVALID_CONFLICT_COPY_NAME},
    };
    for (const Case& c : cases) {
        Status status = register_conflict(vault_, c.original, c.copy);
        ASSERT_FALSE(status.ok()) << c.copy;
        EXPECT_EQ(status.message(), c.error) << c.copy;
    }
    // A refused registration must not leave an empty registry behind.
    EXPECT_FALSE(fs::exists(registry()));
}

// A registry that cannot be read in full is an error for readers and writers alike. Treating it as
// empty would let the next registration replace it and lose the pairs it still lists.
TEST_F(ConflictRegistryTest, ADamagedRegistryFailsAndIsNeverOverwritten) {
    write_file(vault_ / "Plan.md", "mine");
    write_file(vault_ / "Plan (external 5).md", "theirs");
    // Entries a and b share an id but name different copies, while a and c share a copy under
    // different ids. Each duplicate case therefore breaks exactly one of the two uniqueness rules.
    const std::string entry_a = R"({"id": "0123456789abcdef0123456789abcdef", "original": "Plan.md", )"
                                R"("copy": "Plan (conflict 1).md", "created_ms": 1})";
    const std::string entry_b = R"({"id": "0123456789abcdef0123456789abcdef", "original": "Plan.md", )"
                                R"("copy": "Plan (conflict 2).md", "created_ms": 2})";
    const std::string entry_c = R"({"id": "ffffffffffffffffffffffffffffffff", "original": "Plan.md", )"
                                R"("copy": "Plan (conflict 1).md", "created_ms": 3})";
    struct Case {
        const char* what;
        std::string document;
        std::string error_prefix;
    };
    const Case cases[] = {
        {"not JSON", "[{", std::string(INVALID_CONFLICT_REGISTRY)},
        {"an object", "{}", std::string(INVALID_CONFLICT_REGISTRY)},
        {"an entry without created_ms",
         R"([{"id": "0123456789abcdef0123456789abcdef", "original": "Plan.md", "copy": "Plan (conflict 1).md"}])",
         std::string(INVALID_CONFLICT_REGISTRY) + "missing field `created_ms`"},
        {"an id of 33 digits",
         R"([{"id": "0123456789abcdef0123456789abcdef0", "original": "Plan.md", "copy": "Plan (conflict 1).md", "created_ms": 1}])",
         std::string(INVALID_CONFLICT_ENTRY)},
        {"a repeated id", "[" + entry_a + "," + entry_b + "]", std::string(DUPLICATE_CONFLICT_ENTRY)},
        {"a repeated copy", "[" + entry_a + "," + entry_c + "]", std::string(DUPLICATE_CONFLICT_ENTRY)},
    };
    for (const Case& c : cases) {
        write_file(registry(), c.document);
        auto read = read_conflict_list(vault_);
        ASSERT_FALSE(read.ok()) << c.what;
        // Only the start of the message is compared, so details may follow the fixed text.
        EXPECT_EQ(read.message().rfind(c.error_prefix, 0), 0u) << c.what << ": " << read.message();
        // This pair is valid and both of its files exist, so the refusal can come only from the
        // damaged registry. It has to carry the same message as the failed read, and the document
        // must stay byte for byte the same.
        Status registered = register_conflict(vault_, "Plan.md", "Plan (external 5).md");
        ASSERT_FALSE(registered.ok()) << c.what;
        EXPECT_EQ(registered.message(), read.message()) << c.what;
        EXPECT_EQ(read_file(registry()), c.document) << c.what;
    }

    // Hand edits are tolerated within limits: an unknown field such as `note` is no error, and an
    // upper-case id is returned as written, not lower-cased.
    write_file(registry(), R"([{"id": "0123456789ABCDEF0123456789ABCDEF", "original": "Plan.md", )"
                           R"("copy": "Plan (conflict 1).md", "created_ms": 1, "note": "hand-edited"}])");
    auto accepted = read_conflict_list(vault_);
    ASSERT_TRUE(accepted.ok()) << accepted.message();
    EXPECT_EQ(accepted->front().id, "0123456789ABCDEF0123456789ABCDEF");
}

// Symbolic links are refused even when they lead to real files, since following one would take the
// registry or a note outside the vault. The message names the link itself, not the file requested
// beneath it.
TEST_F(ConflictRegistryTest, RefusesLinkedPathsAndAMissingVault) {
    fs::path elsewhere = make_vault("Elsewhere");
    // Both files exist behind the link, so the refusal cannot be mistaken for the one about
    // missing versions.
    write_file(elsewhere / "Plan.md", "outside");
    write_file(elsewhere / "Plan (external 5).md", "outside");
    fs::create_directory_symlink(elsewhere, vault_ / "Linked");
    Status through_link = register_conflict(vault_, "Linked/Plan.md", "Linked/Plan (external 5).md");
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.message(), "Refusing linked path: " + (vault_ / "Linked").string());

    // The link's target holds no registry, so code that followed it would report an empty list.
    // The expected error shows that the link is noticed first.
    fs::create_directory_symlink(elsewhere, vault_ / ".lumaret");
    auto linked_dot = read_conflict_list(vault_);
    ASSERT_FALSE(linked_dot.ok());
    EXPECT_EQ(linked_dot.message(), "Refusing linked path: " + (vault_ / ".lumaret").string());

    // A missing vault is an error, unlike a missing registry in an existing vault, which reads as
    // empty.
    auto missing = read_conflict_list(root() / "no-such-vault");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), VAULT_DIRECTORY_UNAVAILABLE);
}

}  // namespace
}  // namespace lumaret::sync
