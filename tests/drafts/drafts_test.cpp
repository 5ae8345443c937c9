/*
 * Drives putting, listing and finishing drafts through the command handlers and compares the
 * replies with what lies on disk. A put answers with a revision, the SHA-256 of the protected
 * bytes it stored; a listing offers the same revision, and a stored draft is finished only under
 * its current one, either dropped or also written into the vault as a recovery copy. The commands
 * serve the active vault alone, so the fixture activates one before each test. Some tests write
 * files into the store by hand to reach states that the commands themselves do not produce.
 */
#include "drafts.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/digest.h"
#include "drafts/home_fixture.h"
#include "platform/protect.h"
#include "vault/file_lock.h"

namespace lumaret::testing {
namespace {

namespace c = lumaret::commands;

// Draft ids are 32 hex digits; the first eight, 0123abcd, come back in the names of recovery
// copies.
constexpr const char* ID_A = "0123abcd0123abcd0123abcd0123abcd";

class Drafts : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        vault_ = make_vault("Notes").string();
        // A draft command answers "Vault changed" unless its vaultPath is the active vault, so
        // this must come before any command.
        activate(vault_);
    }
    void TearDown() override {
        // A lock that a test poisoned would otherwise stay poisoned and refuse the commands of the
        // tests that follow in the same process.
        drafts::reset_drafts_lock_for_tests();
        HomeTest::TearDown();
    }

    // Calls the handler itself, without the dispatch by name. An empty vault argument stands for
    // the fixture's vault, as in the other helpers.
    CommandAnswer put(const std::string& rel_path, const std::string& id, const std::string& content,
                      const std::string& vault = "") {
        return call_handler(c::cmd_put_draft, "put_draft",
                            args_of({{"vaultPath", vault.empty() ? vault_ : vault},
                                     {"relPath", rel_path},
                                     {"id", id},
                                     {"content", content}}));
    }
    CommandAnswer list(const std::string& vault = "") {
        return call_handler(c::cmd_list_drafts, "list_drafts",
                            args_of({{"vaultPath", vault.empty() ? vault_ : vault}}));
    }
    // restore chooses between only dropping the draft and writing its text into the vault as well;
    // either way a stored draft has to be named with its current revision.
    CommandAnswer finish(const std::string& id, const std::string& revision, bool restore,
                         const std::string& vault = "") {
        return call_handler(c::cmd_finish_draft, "finish_draft",
                            args_of({{"vaultPath", vault.empty() ? vault_ : vault},
                                     {"id", id},
                                     {"revision", revision},
                                     {"restore", restore}}));
    }
    DraftList listed(const std::string& vault = "") {
        CommandAnswer answer = list(vault);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one. After a failed parse the caller goes on with an empty list.
        EXPECT_TRUE(answer.ok) << answer.error;
        auto parsed = json::read_text<DraftList>(answer.body);
        EXPECT_TRUE(parsed.ok()) << answer.body;
        return parsed.ok() ? std::move(parsed).value() : DraftList{};
    }
    // The store's folder for the vault: named by the SHA-256 of its canonical path.
    fs::path vault_store(const std::string& vault = "") const {
        std::string canonical = fs::canonical(vault.empty() ? vault_ : vault).string();
        return local_data_dir() / ".lumaret-drafts-v1" / sha256_hex(canonical);
    }
    // Writes a draft file by hand, protected as the store writes it.
    void plant(const std::string& file_name, const Draft& draft) {
        // Skips the id and path checks of put, which is how the tests get a foreign hash, a bad
        // path or a chosen time into the store. The ASSERT ends only this helper, not the test
        // that called it.
        auto blob = platform::protect_data(json::write(draft));
        ASSERT_TRUE(blob.ok()) << blob.message();
        write_file(vault_store() / file_name, *blob);
    }
    std::string vault_hash() const { return vault_store().filename().string(); }

    std::string vault_;
};

TEST_F(Drafts, PutStoresAProtectedFileAndListOffersItWithoutContent) {
    // The same digits as ID_A in capitals. Both drafts exist side by side, so ids are kept and
    // compared with their case.
    std::string upper_id = "0123ABCD0123ABCD0123ABCD0123ABCD";
    CommandAnswer first = put("Notes/Plan.md", ID_A, "secret words");
    ASSERT_TRUE(first.ok) << first.error;
    CommandAnswer second = put("Board.CANVAS", upper_id, "{}");
    ASSERT_TRUE(second.ok) << second.error;

    // The file is named by the id as given and holds only protected bytes, whose digest is the
    // revision; the note itself does not exist, and nothing in the vault was touched.
    fs::path file = vault_store() / (upper_id + ".bin");
    std::string bytes = read_file(file);
    EXPECT_EQ(bytes.substr(0, 4), platform::PROTECT_MAGIC);
    EXPECT_EQ(bytes.find("secret words"), std::string::npos);
    EXPECT_EQ(second.text(), sha256_hex(bytes));
    EXPECT_TRUE(names_in(vault_).empty());

    CommandAnswer answer = list();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.body.find("content"), std::string::npos);
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    DraftList drafts = listed();
    EXPECT_EQ(drafts.unreadable, 0u);
    ASSERT_EQ(drafts.items.size(), 2u);
    std::vector<std::pair<std::string, std::string>> offered;
    for (const auto& item : drafts.items) {
        offered.emplace_back(item.id, item.path);
        // The order depends on the clock, so the revision is matched by id and the pairs are
        // sorted before they are compared; capitals sort before small letters, which puts upper_id
        // first.
        EXPECT_EQ(item.revision, item.id == ID_A ? first.text() : second.text());
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::string>>{{upper_id, "Board.CANVAS"},
                                                                         {ID_A, "Notes/Plan.md"}}));
    // Newest first. Equality is allowed because both puts may fall into the same tick of the
    // clock.
    EXPECT_GE(drafts.items[0].updated, drafts.items[1].updated);
}

TEST_F(Drafts, IdsAndPathsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        std::string rel_path;
        std::string id;
        std::string error;  // empty: accepted
    };
    const std::string ok_id = ID_A;
    // The refused ids are one digit short, one too long, and right in length but with a g.
    // Extensions count in either case, as Board.CANVAS shows, but only at the end: a.md.bak is
    // refused. The name with a zero byte gives its length, 6, because a plain literal would end at
    // that byte and leave just a.
    const std::vector<Case> cases = {
        {"a.md", ok_id.substr(0, 31), "Invalid draft id"},
        {"a.md", ok_id + "0", "Invalid draft id"},
        {"a.md", "g" + ok_id.substr(1), "Invalid draft id"},
        {"a.md", "AbCdEf0123456789AbCdEf0123456789", ""},
        {"Notes/Plan.md", ok_id, ""},
        {"Board.CANVAS", ok_id, ""},
        {"a b/c.d.md", ok_id, ""},
        // ":" is an ordinary name character here; only the drive form is refused.
        {"Ideas/10:30 call.md", ok_id, ""},
        {"", ok_id, "Invalid draft path"},
        {"/a.md", ok_id, "Invalid draft path"},
        {"a//b.md", ok_id, "Invalid draft path"},
        {"a/", ok_id, "Invalid draft path"},
        {"a/./b.md", ok_id, "Invalid draft path"},
        {"../a.md", ok_id, "Invalid draft path"},
        {".trash/a.md", ok_id, "Invalid draft path"},
        {"a\\b.md", ok_id, "Invalid draft path"},
        {"C:/a.md", ok_id, "Invalid draft path"},
        {std::string("a\0b.md", 6), ok_id, "Invalid draft path"},
        {"a.txt", ok_id, "Invalid draft path"},
        {"a.md.bak", ok_id, "Invalid draft path"},
        {"md", ok_id, "Invalid draft path"},
    };
    for (const Case& test : cases) {
        // Each case starts without the store folder, or the file of an accepted case would still
        // lie there and be counted against the next.
        fs::remove_all(vault_store());
        CommandAnswer answer = put(test.rel_path, test.id, "text");
        if (test.error.empty()) {
            EXPECT_TRUE(answer.ok) << test.rel_path << " " << test.id << ": " << answer.error;
            EXPECT_EQ(names_in(vault_store()), std::vector<std::string>{test.id + ".bin"});
        } else {
            EXPECT_EQ(answer.error, test.error) << test.rel_path << " " << test.id;
            EXPECT_TRUE(names_in(vault_store()).empty()) << test.rel_path;
        }
    }
}

TEST_F(Drafts, ASecondPutReplacesTheDraftAndOutdatesTheFirstRevision) {
    CommandAnswer first = put("Old.md", ID_A, "one");
    // The id alone identifies a draft: the second put names another note and still replaces the
    // first.
    CommandAnswer second = put("New.md", ID_A, "two");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.text(), second.text());

    DraftList drafts = listed();
    ASSERT_EQ(drafts.items.size(), 1u);
    EXPECT_EQ(drafts.items[0].path, "New.md");
    EXPECT_EQ(drafts.items[0].revision, second.text());

    // An outdated revision finishes nothing, with or without a restore, and writes no copy.
    EXPECT_EQ(finish(ID_A, first.text(), false).error, "Draft changed");
    EXPECT_EQ(finish(ID_A, first.text(), true).error, "Draft changed");
    EXPECT_TRUE(names_in(vault_).empty());
    EXPECT_EQ(listed().items.size(), 1u);

    // The current one removes it.
    CommandAnswer done = finish(ID_A, second.text(), false);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.body, "null");
    EXPECT_TRUE(listed().items.empty());
}

TEST_F(Drafts, FinishingADraftThatIsGoneChangesNothing) {
    for (bool restore : {false, true}) {
        CommandAnswer answer = finish(ID_A, std::string(64, '0'), restore);
        // A missing draft counts as finished, not as changed, so repeating a finish that already
        // succeeded gives no error.
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.body, "null");
    }
    EXPECT_TRUE(names_in(vault_).empty());
    EXPECT_TRUE(names_in(vault_store()).empty());
}

TEST_F(Drafts, AnEmptyVaultListsNothingAfterMakingItsFolder) {
    // Shows that the folder found at the end was made by the listing and not by the fixture.
    ASSERT_FALSE(fs::exists(local_data_dir()));
    CommandAnswer answer = list();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.body, R"({"items":[],"unreadable":0})");
    EXPECT_TRUE(fs::is_directory(vault_store()));
}

TEST_F(Drafts, FilesThatAreNoReadableDraftAreCountedNotListed) {
    ASSERT_TRUE(put("Good.md", ID_A, "kept").ok);
    // Properly protected bytes whose stored id is ID_A. Under another name they can be opened, but
    // the id inside does not match the file name.
    const std::string good = read_file(vault_store() / (std::string(ID_A) + ".bin"));
    const std::string id_c = "cccccccccccccccccccccccccccccccc";
    const std::string id_d = "dddddddddddddddddddddddddddddddd";

    // Ignored without counting: other extensions, and ".bin" in capitals.
    write_file(vault_store() / "notes.txt", "x");
    // If the extension were matched without regard to case, this file would be counted too and the
    // total would be 7.
    write_file(vault_store() / (id_c + ".BIN"), good);
    // Counted: garbage, another user's (another key's) protection, a copy whose stored id differs
    // from its name, a name that is no id, a draft of another vault, a draft with a bad stored path.
    write_file(vault_store() / (id_d + ".bin"), "not protected at all");
    platform::FileKeyStore other_key(root() / "other.key");
    auto foreign = platform::protect_with(other_key, json::write(Draft{vault_hash(), id_c, "a.md", "x", 1}));
    ASSERT_TRUE(foreign.ok()) << foreign.message();
    write_file(vault_store() / ("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.bin"), *foreign);
    write_file(vault_store() / (id_c + ".bin"), good);
    write_file(vault_store() / "short.bin", good);
    // Name, id and path are in order here, so the foreign vault hash alone makes the draft
    // unreadable; in the next one it is the path, which leads out of the vault.
    plant("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.bin",
          Draft{std::string(64, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "a.md", "x", 1});
    plant("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.bin",
          Draft{vault_hash(), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "../escape.md", "x", 1});

    DraftList drafts = listed();
    EXPECT_EQ(drafts.unreadable, 6u);
    ASSERT_EQ(drafts.items.size(), 1u);
    EXPECT_EQ(drafts.items[0].id, ID_A);
}

TEST_F(Drafts, ADraftWhoseKeyIsGoneIsCountedAsUnreadable) {
    ASSERT_TRUE(put("Plan.md", ID_A, "before the key was lost").ok);
    ASSERT_TRUE(fs::remove(data_dir() / "protection.key"));

    DraftList drafts = listed();
    EXPECT_TRUE(drafts.items.empty());
    EXPECT_EQ(drafts.unreadable, 1u);
    // It cannot be restored either, and nothing is written into the vault.
    std::string revision = sha256_hex(read_file(vault_store() / (std::string(ID_A) + ".bin")));
    CommandAnswer restored = finish(ID_A, revision, true);
    EXPECT_FALSE(restored.ok);
    EXPECT_EQ(restored.error.rfind(platform::PROTECT_ERROR_PREFIX, 0), 0u) << restored.error;
    EXPECT_TRUE(names_in(vault_).empty());

    // Later drafts get a new key and are listed beside the lost one.
    ASSERT_TRUE(put("Other.md", "11111111111111111111111111111111", "new").ok);
    drafts = listed();
    EXPECT_EQ(drafts.items.size(), 1u);
    EXPECT_EQ(drafts.unreadable, 1u);
}

TEST_F(Drafts, EqualTimesKeepTheirListingOrderBehindNewerOnes) {
    const std::vector<std::string> ids = {"11111111111111111111111111111111",
                                          "22222222222222222222222222222222",
                                          "33333333333333333333333333333333"};
    for (const std::string& id : ids) {
        // This first planting only puts the three names into the folder, so that its order can be
        // read; the time 0 is replaced below.
        plant(id + ".bin", Draft{vault_hash(), id, id.substr(0, 1) + ".md", "x", 0});
    }
    // The folder's own order decides ties, so the times are given in that order: 9, 5, 9.
    std::vector<std::string> order;
    DIR* dir = ::opendir(vault_store().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // 32 digits and the four characters of .bin make 36, which passes over the entries . and
        // .. as well.
        if (name.size() == 36) order.push_back(name.substr(0, 32));
    }
    ::closedir(dir);
    ASSERT_EQ(order.size(), 3u);
    const int64_t times[] = {9, 5, 9};
    for (size_t i = 0; i < order.size(); ++i) {
        // Writes the same three names again. The test relies on the folder's order staying as it
        // was read.
        plant(order[i] + ".bin", Draft{vault_hash(), order[i], "n.md", "x", times[i]});
    }

    DraftList drafts = listed();
    ASSERT_EQ(drafts.items.size(), 3u);
    // Times 9, 5, 9 sorted from the newest give positions 0, 2, 1. The two nines keep the order
    // they were read in, so the sort has to be stable.
    EXPECT_EQ(drafts.items[0].id, order[0]);
    EXPECT_EQ(drafts.items[1].id, order[2]);
    EXPECT_EQ(drafts.items[2].id, order[1]);
    EXPECT_EQ(drafts.items[2].updated, 5);
}

TEST_F(Drafts, DraftsBelongToTheActiveVaultOnly) {
    ASSERT_TRUE(put("A.md", ID_A, "of vault one").ok);
    std::string other = make_vault("Other").string();

    // Another vault has drafts of its own; the first one's are out of reach while it is not active.
    activate(other);
    EXPECT_TRUE(listed(other).items.empty());
    EXPECT_EQ(list().error, "Vault changed");
    EXPECT_EQ(put("A.md", ID_A, "x").error, "Vault changed");
    EXPECT_EQ(finish(ID_A, std::string(64, '0'), false).error, "Vault changed");

    // A path that names the active folder in another form is not the active vault either.
    for (const std::string& alias : {other + "/", other + "/.", other + "/../Other"}) {
        // These lead to the same folder as other, so the refusal shows that the path is compared
        // as text and not resolved.
        EXPECT_EQ(list(alias).error, "Vault changed") << alias;
    }

    // With no vault open, every draft command refuses.
    ASSERT_TRUE(vault::app_state().set_active(std::nullopt).ok());
    EXPECT_EQ(list(other).error, "Vault changed");

    activate(vault_);
    DraftList drafts = listed();
    ASSERT_EQ(drafts.items.size(), 1u);
    EXPECT_EQ(drafts.items[0].path, "A.md");
}

TEST_F(Drafts, RestoreWritesARecoveryCopyBesideTheNoteAndKeepsTheNote) {
    write_file(fs::path(vault_) / "Boards" / "Plan.canvas", "saved board");
    CommandAnswer put_answer = put("Boards/Plan.canvas", ID_A, "unsaved board");
    ASSERT_TRUE(put_answer.ok);
    DraftList drafts = listed();
    ASSERT_EQ(drafts.items.size(), 1u);
    // The name is made of the draft's time, the first eight digits of its id and the note's
    // extension. The copy goes to the vault's top folder even though the note lies in Boards.
    const std::string name = "Recovered-" + std::to_string(drafts.items[0].updated) + "-0123abcd.canvas";

    CommandAnswer restored = finish(ID_A, put_answer.text(), true);
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(restored.text(), name);
    EXPECT_EQ(read_file(fs::path(vault_) / name), "unsaved board");
    EXPECT_EQ(read_file(fs::path(vault_) / "Boards" / "Plan.canvas"), "saved board");
    EXPECT_TRUE(listed().items.empty());
}

TEST_F(Drafts, RecoveryBesideAnExistingFileOfTheSameName) {
    CommandAnswer put_answer = put("Plan.md", ID_A, "draft text");
    ASSERT_TRUE(put_answer.ok);
    // The time comes from the listing, so the name is known before the finish and a file can be
    // put in its way.
    const std::string name = "Recovered-" + std::to_string(listed().items[0].updated) + "-0123abcd.md";
    fs::path copy = fs::path(vault_) / name;

    // Another text under that name stays, and so does the draft.
    write_file(copy, "something else");
    // The copy's name is fixed by the draft and no other name is tried: a file with other contents
    // stops the restore.
    EXPECT_EQ(finish(ID_A, put_answer.text(), true).error,
              "Recovery copy already exists with different content");
    EXPECT_EQ(read_file(copy), "something else");
    EXPECT_EQ(listed().items.size(), 1u);

    // The same text (an earlier, interrupted restore) serves as the copy.
    write_file(copy, "draft text");
    CommandAnswer restored = finish(ID_A, put_answer.text(), true);
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(restored.text(), name);
    EXPECT_EQ(names_in(vault_), std::vector<std::string>{name});
    EXPECT_TRUE(listed().items.empty());
}

TEST_F(Drafts, AStoreThatOverlapsTheVaultIsRefused) {
    // The vault holds the local data folder, or lies inside the draft store.
    std::string holder = (root() / "state").string();
    fs::create_directories(holder);
    std::string inside = (local_data_dir() / ".lumaret-drafts-v1" / "vault").string();
    fs::create_directories(inside);
    for (const std::string& vault : {holder, local_data_dir().string(), root().string(), inside}) {
        // Activated first, because otherwise the answer would be "Vault changed" and the overlap
        // would not be reached.
        activate(vault);
        EXPECT_EQ(list(vault).error, "Draft storage overlaps vault") << vault;
        EXPECT_EQ(put("a.md", ID_A, "x", vault).error, "Draft storage overlaps vault") << vault;
    }
}

TEST_F(Drafts, LinkedOrMisshapenStoreFoldersAreRefused) {
    fs::create_directories(local_data_dir());
    fs::path store = local_data_dir() / ".lumaret-drafts-v1";
    fs::create_directories(root() / "elsewhere");
    // The link leads to a usable folder, so it is refused for being a link.
    fs::create_directory_symlink(root() / "elsewhere", store);
    EXPECT_EQ(list().error, "Refusing linked path: " + store.string());

    fs::remove(store);
    write_file(store, "a file, not a folder");
    EXPECT_EQ(list().error, "Invalid draft directory");

    fs::remove(store);
    fs::create_directories(store);
    // The same fault one level lower: the store is a proper folder, but the vault's own folder in
    // it is a file.
    write_file(vault_store(), "a file, not a folder");
    EXPECT_EQ(list().error, "Invalid draft directory");

    // A draft file that is a link is never read or replaced.
    fs::remove(vault_store());
    fs::create_directories(vault_store());
    write_file(root() / "target.bin", "outside");
    fs::path draft = vault_store() / (std::string(ID_A) + ".bin");
    fs::create_symlink(root() / "target.bin", draft);
    EXPECT_EQ(put("a.md", ID_A, "x").error, "Refusing linked path: " + draft.string());
    EXPECT_EQ(read_file(root() / "target.bin"), "outside");
    // The listing does not follow the link either: it counts the draft as unreadable.
    EXPECT_EQ(listed().unreadable, 1u);
}

TEST_F(Drafts, APoisonedDraftsLockRefusesEveryCommand) {
    drafts::poison_drafts_lock_for_tests();
    EXPECT_EQ(put("a.md", ID_A, "x").error, vault::POISONED_LOCK);
    EXPECT_EQ(list().error, vault::POISONED_LOCK);
    EXPECT_EQ(finish(ID_A, "r", false).error, vault::POISONED_LOCK);
    // The lock is taken before the store is touched: even the listing, which otherwise makes this
    // folder, has not made it.
    EXPECT_FALSE(fs::exists(vault_store()));
}

TEST_F(Drafts, TheDispatchedCommandsRunTheSameStore) {
    // Goes through the dispatch by command name, so the names and argument keys are tested along
    // with the handlers that the other tests call directly.
    CommandAnswer put_answer = call_command("put_draft", args_of({{"vaultPath", vault_},
                                                                  {"relPath", "Plan.md"},
                                                                  {"id", ID_A},
                                                                  {"content", "through the dispatch"}}));
    ASSERT_TRUE(put_answer.ok) << put_answer.error;
    CommandAnswer listing = call_command("list_drafts", args_of({{"vaultPath", vault_}}));
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_NE(listing.body.find(put_answer.text()), std::string::npos) << listing.body;
    CommandAnswer restored = call_command(
        "finish_draft",
        args_of({{"vaultPath", vault_}, {"id", ID_A}, {"revision", put_answer.text()}, {"restore", true}}));
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(read_file(fs::path(vault_) / restored.text()), "through the dispatch");
    // A missing argument fails before anything is looked at.
    CommandAnswer missing =
        call_command("finish_draft", args_of({{"vaultPath", vault_}, {"id", ID_A}, {"revision", "r"}}));
    EXPECT_EQ(missing.error,
              "invalid args `restore` for command `finish_draft`: "
              "command finish_draft missing required key restore");
}

}  // namespace
}  // namespace lumaret::testing
