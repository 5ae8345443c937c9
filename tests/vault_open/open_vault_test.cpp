// Opening and creating vaults through the command dispatch (and through `activate_vault` where a
// test needs its own application state or its own thread): the folder check, the demo clean-up,
// the tree, the active vault and its watcher, and the recent vaults.

#include <thread>

#include "fixture.h"
#include "settings/settings_file.h"
#include "vault/demo_notes.h"
#include "vault/open.h"
#include "vault/state.h"
#include "vault/sync_hooks.h"

namespace lumaret::vault {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Records what the vault store reports to the synchronisation's bookkeeping.
class RecordingHooks : public SyncHooks {
public:
    // Writes, creations and conflicts are accepted and dropped, because the tests here make
    // assertions about deletions alone.
    void record_local_write(const fs::path&, const std::string&) override {}
    void record_local_creations(const fs::path&, const std::vector<std::string>&,
                                const std::vector<std::string>&) override {}
    // Each call appends one entry, so `deletions.size()` counts the reports and not the files. A
    // clean-up that removes seven notes in one go still adds a single entry.
    void record_local_deletions(const fs::path& vault, const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) override {
        std::lock_guard lock(mutex);
        deletions.push_back({vault, files, folders});
    }
    Status register_conflict(const fs::path&, const std::string&, const std::string&) override { return {}; }
    // An empty set means that no path is held back as conflicting while a test opens its vault.
    Result<std::set<std::string>> conflict_paths(const fs::path&) override { return std::set<std::string>{}; }

    struct Deletion {
        fs::path vault;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };
    // Held while a report is appended, since a hook may be called from whichever thread runs the
    // open.
    std::mutex mutex;
    std::vector<Deletion> deletions;
};

// Fixture for tests that go through the shared application state. Its helpers turn command
// answers, the settings file and the recorded events into plain values, so a test can compare what
// an open returned with what it left behind in the state, on disk and in the watcher.
class OpenVaultTest : public testing::RecordingHomeTest {
protected:
    // The base set-up comes first. The settings lock is then reset so that what an earlier test
    // did to it does not carry over into this one.
    void SetUp() override {
        RecordingHomeTest::SetUp();
        settings::reset_settings_lock_for_tests();
    }
    // The hooks are installed through a free function and outlive the test body, so they are taken
    // out here, before the base class tears down its own part. Without this, a recorder from one
    // test would still be installed in the next.
    void TearDown() override {
        install_sync_hooks(nullptr);
        RecordingHomeTest::TearDown();
    }

    // Sends the path text exactly as given, since the tests compare that text later. Being static
    // and free of fixture members, it can also be called from several threads at once.
    static testing::CommandAnswer open(const std::string& path) {
        return testing::call_command("open_vault", testing::args_of({{"path", json::Value(path)}}));
    }

    // Reads the file anew on each call, so it shows what was really saved. A failed read marks the
    // test as failed and yields an empty list, so callers get a normal size mismatch and no access
    // to a missing value.
    static std::vector<settings::RecentVault> recent_vaults() {
        auto read = settings::read_settings_file();
        EXPECT_TRUE(read.ok()) << read.message();
        return read.ok() ? read->recent_vaults : std::vector<settings::RecentVault>{};
    }

    // Lists the first level of the tree in the order received, so comparisons also check the
    // sorting. It expects the value of a successful open: "tree" and each node's "name" must be
    // present.
    static std::vector<std::string> top_names(const json::Value& opened) {
        std::vector<std::string> names;
        for (const json::Value& node : opened.find("tree")->as_array()) {
            names.push_back(node.find("name")->as_string());
        }
        return names;
    }

    // Waits for one "vault-changed" with this payload, or confirms that none comes.
    bool event_for(const std::string& path, size_t seen, std::chrono::milliseconds within) {
        // Recorded payloads are JSON text, so the path is encoded before comparing: /tmp/V becomes
        // "/tmp/V" with its quotes included.
        const std::string payload = json::write(json::Value(path));
        auto deadline = testing::Clock::now() + within;
        while (testing::Clock::now() < deadline) {
            auto all = events().events();
            // `seen` is the number of events counted before the change under test. Using it as the
            // start index skips everything older, such as events caused by preparing the vault.
            for (size_t i = seen; i < all.size(); ++i) {
                if (all[i].payload_json == payload) {
                    return true;
                }
            }
            // Sleeps until something beyond the events just scanned arrives, or for 50 ms, so the
            // loop neither spins nor sleeps far past its deadline.
            events().wait_beyond(all.size(), 50ms);
        }
        return false;
    }
};

TEST_F(OpenVaultTest, OpensAFolderActivatesItAndRecordsItFirst) {
    fs::path vault = make_vault("Notes");
    write_file(vault / "b.md", "b");
    write_file(vault / "Projects" / "a.md", "a");
    // Present on disk but expected to be missing from the tree below, because dot-named folders
    // are not listed.
    write_file(vault / ".lumaret" / "history" / "x.bak", "h");
    // The path text travels unchanged, trailing separator included.
    const std::string path = vault.string() + "/";

    auto answer = open(path);
    ASSERT_TRUE(answer.ok) << answer.error;
    json::Value opened = answer.value();
    EXPECT_EQ(opened.find("path")->as_string(), path);
    // The name survives the trailing separator, although `filename()` of a path ending in one is
    // empty.
    EXPECT_EQ(opened.find("name")->as_string(), "Notes");
    // The key has to be there with a null value; leaving it out would be a different answer for
    // the caller.
    EXPECT_TRUE(opened.find("index")->is_null());
    // Folders come before files, whatever their letters.
    EXPECT_EQ(top_names(opened), (std::vector<std::string>{"Projects", "b.md"}));
    // Offset 0 is the opening brace, so finding the key at offset 1 means that "path" is written
    // first.
    EXPECT_EQ(answer.body.find("\"path\":"), 1u) << "keys in declaration order: " << answer.body;

    auto active = app_state().is_active(path);
    ASSERT_TRUE(active.ok());
    EXPECT_TRUE(*active);
    EXPECT_FALSE(*app_state().is_active(vault.string())) << "another text for the same folder";
    EXPECT_EQ(*app_state().watcher_vault_path(), std::optional<std::string>(path));

    auto recent = recent_vaults();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].path, path);
    EXPECT_EQ(recent[0].name, "Notes");
    EXPECT_GT(recent[0].last_opened_ms, 0u);
    EXPECT_EQ(settings::read_settings_file()->last_vault, std::optional<std::string>(path));

    // Events still on their way from preparing the vault have to arrive before the count is taken,
    // or one of them could pass for the change made next.
    settle();
    size_t seen = events().count();
    write_file(vault / "Projects" / "new.md", "n");
    EXPECT_TRUE(event_for(path, seen, 10s)) << "the opened vault is watched";

    // A path without a last component of its own is named "Vault", in the result and the list.
    auto unnamed = open(vault.string() + "/Projects/..");
    ASSERT_TRUE(unnamed.ok) << unnamed.error;
    // This path leads to the same Notes folder, but its last component is "..", which cannot serve
    // as a name.
    EXPECT_EQ(unnamed.value().find("name")->as_string(), "Vault");
    EXPECT_EQ(recent_vaults().front().name, "Vault");
}

TEST_F(OpenVaultTest, RefusesWhatIsNotAFolderAndChangesNothing) {
    fs::path good = make_vault("Good");
    // A vault is opened first so that there is an active vault, a watcher and a settings file that
    // a refused open could disturb.
    ASSERT_TRUE(open(good.string()).ok);
    // The raw bytes are kept, because even a rewrite that changed nothing but a timestamp has to
    // be noticed.
    const std::string settings_before = read_file(config_dir() / "lumaret_config.v2.json");
    write_file(root() / "file.md", "not a folder");
    // The link itself exists but its target does not, so the folder check has to follow links to
    // refuse it.
    fs::create_symlink(root() / "nowhere", root() / "dangling");
    for (const std::string& path : {(root() / "missing").string(), (root() / "file.md").string(),
                                    (root() / "dangling").string(), std::string()}) {
        auto answer = open(path);
        ASSERT_FALSE(answer.ok) << path;
        EXPECT_EQ(answer.error, "Vault folder does not exist: " + path);
        EXPECT_TRUE(*app_state().is_active(good.string())) << path;
        EXPECT_EQ(*app_state().watcher_vault_path(), std::optional<std::string>(good.string()));
    }
    EXPECT_EQ(read_file(config_dir() / "lumaret_config.v2.json"), settings_before);
}

TEST_F(OpenVaultTest, CreateVaultMakesTheFolderAndOpensIt) {
    // Two parent folders are missing as well, so creation has to make the whole chain and not just
    // the last folder.
    const std::string fresh = (root() / "new" / "nested" / "Fresh").string();
    auto created = testing::call_command(
        "create_vault", testing::args_of({{"path", json::Value(fresh)}, {"withDemo", json::Value(true)}}));
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(created.value().find("name")->as_string(), "Fresh");
    EXPECT_TRUE(created.value().find("tree")->as_array().empty());

    auto again = testing::call_command(
        "create_vault", testing::args_of({{"path", json::Value(fresh)}, {"withDemo", json::Value(false)}}));
    ASSERT_TRUE(again.ok) << again.error;
    // Creating where the folder already exists is a plain open. Comparing whole bodies also
    // requires that the answer carries nothing that differs between two opens, such as a time.
    EXPECT_EQ(again.body, created.body) << "withDemo changes nothing";

    // A regular file in the middle of the path makes the system refuse the new folder, and this
    // works under root too, unlike a permission check.
    write_file(root() / "blocker", "a file where a folder should be");
    const std::string blocked = (root() / "blocker" / "Vault").string();
    auto refused = testing::call_command(
        "create_vault", testing::args_of({{"path", json::Value(blocked)}, {"withDemo", json::Value(true)}}));
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("Failed to create vault folder: ", 0), 0u) << refused.error;
    EXPECT_NE(refused.error.find("(os error "), std::string::npos) << refused.error;

    struct BadArgs {
        json::Value arguments;
        std::string error;
    };
    // Both keys are required, even though `withDemo` has no effect on the result. The texts are
    // compared in full, so the wording of a missing key and of a wrong type is part of the
    // contract.
    const BadArgs bad[] = {
        {testing::args_of({{"path", json::Value(fresh)}}),
         "invalid args `withDemo` for command `create_vault`: command create_vault missing required key "
         "withDemo"},
        {testing::args_of({{"path", json::Value(fresh)}, {"withDemo", json::Value("yes")}}),
         "invalid args `withDemo` for command `create_vault`: invalid type: string \"yes\", expected a "
         "boolean"},
        {testing::args_of({{"withDemo", json::Value(true)}}),
         "invalid args `path` for command `create_vault`: command create_vault missing required key path"},
    };
    for (const BadArgs& b : bad) {
        auto answer = testing::call_command("create_vault", b.arguments);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, b.error);
    }
}

TEST_F(OpenVaultTest, AnUnreadableSubfolderFailsTheOpenAndKeepsThePreviousVault) {
    fs::path previous = make_vault("Previous");
    ASSERT_TRUE(open(previous.string()).ok);
    fs::path locked = make_vault("Locked");
    write_file(locked / "inner" / "a.md", "a");
    fs::permissions(locked / "inner", fs::perms::none);

    AppState& state = app_state();
    // Starts as a failure because the real result is assigned inside the inner scope. If that
    // assignment were lost, the message checks below would fail on "not run".
    Result<OpenedVault> opened = fail("not run");
    {
        // The listing runs on this thread, so the permission check applies even under root.
        testing::PermissionsEnforced no_override;
        opened = activate_vault(state, locked.string());
    }
    // Access is restored before the first assertion: a failing ASSERT leaves the test at once, and
    // the locked folder could then no longer be listed or emptied during cleaning up.
    fs::permissions(locked / "inner", fs::perms::owner_all);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.message().rfind("Failed to read dir: ", 0), 0u) << opened.message();
    // 13 is EACCES on Linux, so the failure comes from the permission and not from a missing
    // folder.
    EXPECT_NE(opened.message().find("(os error 13)"), std::string::npos) << opened.message();
    EXPECT_TRUE(*state.is_active(previous.string()));
    EXPECT_EQ(*state.watcher_vault_path(), std::optional<std::string>(previous.string()));
    // The one entry is the vault opened at the start; the failed open added none.
    EXPECT_EQ(recent_vaults().size(), 1u);

    settle();
    size_t seen = events().count();
    write_file(locked / "after.md", "no watcher left behind");
    // The watcher reports at most once per 250 ms, so 700 ms spans more than two such windows and
    // a surviving watcher would have shown itself.
    EXPECT_FALSE(event_for(locked.string(), seen, 700ms)) << "the failed open's watcher was stopped";
}

TEST_F(OpenVaultTest, RemovesOnlyUntouchedDemoNotesAndTheirEmptiedFolders) {
    auto hooks = std::make_shared<RecordingHooks>();
    install_sync_hooks(hooks);
    fs::path vault = make_vault("Demo");
    // Looks a text up by its path inside the vault, written with forward slashes. An unlisted path
    // gives an empty string, so the spelling must match the table exactly.
    auto text_of = [](std::string_view path) {
        for (const DemoEntry& entry : DEMO_ENTRIES) {
            if (entry.path == path) {
                return std::string(entry.text);
            }
        }
        return std::string();
    };
    // Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb", as an editor with
    // Windows line ends would save it.
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) {
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return out;
    };
    // Untouched, whatever the line ends and the white space around the text.
    write_file(vault / "Добро пожаловать.md", std::string(DEMO_WELCOME_SHORT.text));
    write_file(vault / "Справочник Markdown.md", crlf(text_of("Справочник Markdown.md")) + "\r\n\r\n\n");
    write_file(vault / "Проекты" / "Идеи.md", "  \n" + text_of("Проекты/Идеи.md"));
    write_file(vault / "Проекты" / "Дорожная карта.md", text_of("Проекты/Дорожная карта.md"));
    write_file(vault / "Обзор базы знаний.canvas", text_of("Обзор базы знаний.canvas"));
    // Touched, moved or kept company: they stay.
    std::string edited = text_of("Граф и связи.md");
    // Swaps a single byte for a different one and keeps the length, so a comparison by size alone
    // would miss the edit.
    edited[edited.size() / 2] = edited[edited.size() / 2] == 'a' ? 'b' : 'a';
    write_file(vault / "Граф и связи.md", edited);
    write_file(vault / "Ежедневник" / "2026-12-09.md", text_of("Ежедневник/2026-12-09.md"));
    // The daily note beside it is untouched and goes, but even an empty hidden file keeps the
    // folder from counting as emptied.
    write_file(vault / "Ежедневник" / ".keep", "");
    // A built-in text under a path that is not its own counts as the user's copy and stays.
    write_file(vault / "Копия.md", text_of("Формулы и LaTeX.md"));
    write_file(vault / "Шаблоны" / "Ежедневная заметка.md", text_of("Шаблоны/Ежедневная заметка.md"));
    write_file(vault / "Шаблоны" / "Мой шаблон.md", "my own template");
    // A lone 0xE9 at the end is not valid UTF-8, so the file cannot be matched with a built-in
    // text and is kept.
    std::string latin1 = text_of("Шаблоны/Заметка проекта.md") + "\xe9";
    write_file(vault / "Шаблоны" / "Заметка проекта.md", latin1);

    auto answer = open(vault.string());
    ASSERT_TRUE(answer.ok) << answer.error;
    for (const char* gone :
         {"Добро пожаловать.md", "Справочник Markdown.md", "Проекты", "Обзор базы знаний.canvas",
          "Ежедневник/2026-12-09.md", "Шаблоны/Ежедневная заметка.md"}) {
        EXPECT_FALSE(fs::exists(vault / gone)) << gone;
    }
    for (const char* kept : {"Граф и связи.md", "Ежедневник/.keep", "Копия.md", "Шаблоны/Мой шаблон.md",
                             "Шаблоны/Заметка проекта.md"}) {
        EXPECT_TRUE(fs::exists(vault / kept)) << kept;
    }
    // The answer already lacks the removed notes, so the clean-up has to run before the tree is
    // listed.
    EXPECT_EQ(top_names(answer.value()),
              (std::vector<std::string>{"Ежедневник", "Шаблоны", "Граф и связи.md", "Копия.md"}));

    // All removals of one open are reported together, in a single call.
    ASSERT_EQ(hooks->deletions.size(), 1u);
    const auto& deletion = hooks->deletions[0];
    EXPECT_EQ(deletion.vault, vault);
    // The order is compared too, and the paths are relative to the vault with forward slashes.
    EXPECT_EQ(deletion.files,
              (std::vector<std::string>{"Добро пожаловать.md", "Справочник Markdown.md", "Проекты/Идеи.md",
                                        "Проекты/Дорожная карта.md", "Ежедневник/2026-12-09.md",
                                        "Шаблоны/Ежедневная заметка.md", "Обзор базы знаний.canvas"}));
    // The other two folders lost a note as well, but .keep and the user's own template still
    // occupy them.
    EXPECT_EQ(deletion.folders, (std::vector<std::string>{"Проекты"}));

    ASSERT_TRUE(open(vault.string()).ok);
    EXPECT_EQ(hooks->deletions.size(), 1u) << "nothing left to remove, nothing reported";
}

TEST(DemoNoteTest, RecognisesOnlyTheBuiltInTextsUnderTheirOwnPaths) {
    // The cases index the table directly: entry 0 has to be the welcome note and entry 4 the note
    // under Проекты/Идеи.md. Reordering the table means adjusting these indices.
    const std::string welcome(DEMO_ENTRIES[0].text);
    struct Case {
        const char* what;
        std::string path;
        std::string bytes;
        bool untouched;
    };
    // The text is trimmed at both ends, with Unicode spaces and a lone carriage return counting as
    // white space. Inside the text a carriage return without a line feed is a real difference.
    // Bytes such as 0xFF, which cannot occur in UTF-8, rule out a match.
    const Case cases[] = {
        {"as shipped", "Добро пожаловать.md", welcome, true},
        {"backslash separators", "Проекты\\Идеи.md", std::string(DEMO_ENTRIES[4].text), true},
        {"the short welcome text", "Добро пожаловать.md", std::string(DEMO_WELCOME_SHORT.text), true},
        {"no-break spaces around it", "Добро пожаловать.md", "\u00a0" + welcome + "\u3000", true},
        {"another path", "Другое.md", welcome, false},
        {"a lone carriage return", "Добро пожаловать.md", "\r" + welcome, true},
        {"carriage returns inside lines", "Добро пожаловать.md",
         "\r" + welcome.substr(0, 10) + "\r" + welcome.substr(10), false},
        {"not UTF-8", "Добро пожаловать.md", welcome + "\xff", false},
        {"empty", "Добро пожаловать.md", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_untouched_demo_note(c.path, c.bytes), c.untouched) << c.what;
    }
}

TEST_F(OpenVaultTest, KeepsAtMostTenRecentVaultsNewestFirst) {
    std::vector<std::string> paths;
    // One more than the list holds, so the first vault has to drop out.
    for (int i = 0; i < 11; ++i) {
        paths.push_back(make_vault("V" + std::to_string(i)).string());
        ASSERT_TRUE(open(paths.back()).ok);
    }
    auto recent = recent_vaults();
    ASSERT_EQ(recent.size(), 10u);
    for (size_t i = 0; i < recent.size(); ++i) {
        // Position 0 holds V10 and position 9 holds V1; V0 is the entry that was pushed out.
        EXPECT_EQ(recent[i].path, paths[10 - i]) << i;
    }

    // Reopening moves the entry to the front without a duplicate; another text for the same folder
    // is another entry.
    ASSERT_TRUE(open(paths[5]).ok);
    // Reopening V5 leaves ten entries; the text with the separator would be the eleventh, so V1
    // falls off the end and the list begins V5/, V5, V10.
    ASSERT_TRUE(open(paths[5] + "/").ok);
    recent = recent_vaults();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0].path, paths[5] + "/");
    EXPECT_EQ(recent[1].path, paths[5]);
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [&](const auto& r) { return r.path == paths[5]; }),
              1);
    // Reopening has to refresh the time: V5 was first opened before V10. Equality is allowed
    // because two opens can fall into the same millisecond.
    EXPECT_GE(recent[1].last_opened_ms, recent[2].last_opened_ms);
}

TEST_F(OpenVaultTest, UnreadableSettingsDoNotStopTheOpen) {
    write_file(config_dir() / "lumaret_config.v2.json", "{not json");
    fs::path vault = make_vault("Vault");
    auto answer = open(vault.string());
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(*app_state().is_active(vault.string()));
    // The recent list cannot be updated from a file that does not parse, and the file is left byte
    // for byte as it was, not replaced by fresh settings.
    EXPECT_EQ(read_file(config_dir() / "lumaret_config.v2.json"), "{not json");
}

TEST_F(OpenVaultTest, OpeningAnotherVaultSilencesTheFirst) {
    fs::path first = make_vault("First");
    fs::path second = make_vault("Second");
    ASSERT_TRUE(open(first.string()).ok);
    ASSERT_TRUE(open(second.string()).ok);
    settle();
    size_t seen = events().count();
    write_file(first / "a.md", "a");
    // Silence is checked first; the event from the second vault then shows that reporting works,
    // so the silence was not due to a dead event path.
    EXPECT_FALSE(event_for(first.string(), seen, 700ms));
    write_file(second / "b.md", "b");
    EXPECT_TRUE(event_for(second.string(), seen, 10s));
}

// Many opens of different vaults at once: whichever finishes last, the active vault and the
// installed watcher must belong to the same vault, and only that vault may still report changes.
TEST_F(OpenVaultTest, OverlappingOpensNeverPairAVaultWithAnotherVaultsWatcher) {
    std::vector<std::string> vaults;
    for (int i = 0; i < 6; ++i) {
        fs::path vault = make_vault("Race" + std::to_string(i));
        // Thirty subfolders give each open some listing and watching to do, so that the opens
        // really overlap.
        for (int j = 0; j < 30; ++j) {
            write_file(vault / ("f" + std::to_string(j)) / "n.md", "n");
        }
        vaults.push_back(vault.string());
    }
    for (int round = 0; round < 15; ++round) {
        std::vector<std::thread> openers;
        for (const std::string& vault : vaults) {
            // Capturing by reference is fine here: `vaults` does not change any more, and the
            // threads are joined within the round.
            openers.emplace_back([&vault] { EXPECT_TRUE(open(vault).ok); });
        }
        for (auto& opener : openers) {
            opener.join();
        }
        // All openers are joined by now, so the state is at rest and the two values can be read
        // one after the other without an open changing them in between.
        auto active = app_state().active();
        ASSERT_TRUE(active.ok() && active->has_value());
        auto watcher = app_state().watcher_vault_path();
        ASSERT_TRUE(watcher.ok());
        // `value_or` turns a missing watcher into a plain mismatch, because the active path is not
        // empty.
        ASSERT_EQ(watcher->value_or(""), (*active)->path) << "round " << round;
    }
    const std::string winner = (*app_state().active())->path;
    settle();
    size_t seen = events().count();
    // Every vault gets a change, so a watcher left over from any of the 90 opens has something to
    // report.
    for (const std::string& vault : vaults) {
        write_file(fs::path(vault) / "late.md", "late");
    }
    // Waiting for the winner first also gives stray watchers time to report, which is why 50 ms
    // for each of the others is enough.
    EXPECT_TRUE(event_for(winner, seen, 10s));
    for (const std::string& vault : vaults) {
        if (vault != winner) {
            EXPECT_FALSE(event_for(vault, seen, 50ms)) << vault << " still has a watcher";
        }
    }
}

TEST_F(OpenVaultTest, APoisonedStatePartFailsTheOpenAndStopsItsWatcher) {
    fs::path vault = make_vault("Poisoned");
    {
        // A state of its own keeps the poisoned lock away from the state the fixture shares.
        // Leaving the scope destroys it before the next case begins.
        AppState state;
        state.poison_for_tests(AppState::Part::Active);
        auto opened = activate_vault(state, vault.string());
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.message(), "poisoned lock: another task failed inside");
        // The active vault is set before the watcher is installed, so failing at the first step
        // leaves no watcher behind.
        EXPECT_FALSE(state.watcher_vault_path()->has_value());
    }
    {
        AppState state;
        state.poison_for_tests(AppState::Part::Watcher);
        auto opened = activate_vault(state, vault.string());
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.message(), "poisoned lock: another task failed inside");
        // Here the first step has already succeeded when installing the watcher fails, and it is
        // not rolled back.
        EXPECT_TRUE(*state.is_active(vault.string())) << "the new vault stays active";
    }
    settle();
    size_t seen = events().count();
    write_file(vault / "a.md", "a");
    EXPECT_FALSE(event_for(vault.string(), seen, 700ms));
    EXPECT_TRUE(recent_vaults().empty()) << "a failed open records nothing";
}

TEST(ActiveVaultTest, ComparesTheTextAndTheCanonicalFolder) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    fs::path base = fs::temp_directory_path() / ("lumaret-active-" + std::to_string(::getpid()));
    fs::create_directories(base / "Vault");
    fs::create_directory_symlink(base / "Vault", base / "Link");
    const std::string path = (base / "Vault").string();
    auto active = make_active_vault(path);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->canonical, fs::canonical(base / "Vault"));
    EXPECT_TRUE(is_active_vault(active, path));
    EXPECT_FALSE(is_active_vault(active, path + "/")) << "another text";
    // Both conditions must hold: the text has to be equal and the folder has to resolve to the one
    // stored. Here the folder matches but the text does not.
    EXPECT_FALSE(is_active_vault(active, (base / "Link").string())) << "another text, same folder";
    EXPECT_FALSE(is_active_vault(std::nullopt, path)) << "no active vault";
    auto through_link = make_active_vault((base / "Link").string());
    ASSERT_TRUE(through_link.has_value());
    EXPECT_EQ(through_link->canonical, active->canonical);
    // The same text that now leads to another folder is no longer the active vault.
    fs::create_directories(base / "Other");
    // Taken before the link is redirected, so that the refusal below can only come from the new
    // target.
    EXPECT_TRUE(is_active_vault(through_link, (base / "Link").string()));
    fs::remove(base / "Link");
    fs::create_directory_symlink(base / "Other", base / "Link");
    // The canonical folder is resolved again at each comparison: the link now gives Other, while
    // the stored value is still Vault.
    EXPECT_FALSE(is_active_vault(through_link, (base / "Link").string()));
    fs::remove_all(base);
    // A folder that no longer exists cannot be resolved, so it does not match even with the same
    // text.
    EXPECT_FALSE(is_active_vault(active, path)) << "the folder is gone";
    EXPECT_FALSE(make_active_vault(path).has_value());
}

TEST_F(OpenVaultTest, ProposesAndCreatesTheDefaultVaultFolder) {
    auto answer = testing::call_command("get_default_vault_path", json::Object{});
    ASSERT_TRUE(answer.ok) << answer.error;
    const fs::path expected = data_dir() / "LumaretVault";
    EXPECT_EQ(answer.value().as_string(), expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
    // The command creates the folder and returns its path, but leaves the active vault alone.
    EXPECT_FALSE(app_state().is_active(expected.string()).value()) << "it is not opened";

    // A regular file is about to serve as the data directory, so no folder can be made below it.
    // This also requires the command to look at the variable on each call and not to reuse the
    // earlier path.
    write_file(root() / "not-a-folder", "x");
    ::setenv("XDG_DATA_HOME", (root() / "not-a-folder").c_str(), 1);
    auto refused = testing::call_command("get_default_vault_path", json::Object{});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("Cannot create default vault dir: ", 0), 0u) << refused.error;
}

}  // namespace
}  // namespace lumaret::vault
