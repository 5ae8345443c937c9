/*
 * Checks how settings are stored on disk, by calling get_settings_locked and save_settings_locked
 * inside a temporary home folder. Most tests put bytes in place, make a call and then compare both
 * the result and the files left behind, so a stray write fails a test just as a wrong value does.
 * Up to three files take part: the current one, an older one that is migrated when the current one
 * is absent, and a copy made by that migration. The last group reaches the same storage through
 * the command functions with JSON arguments. The settings lock outlives a single test, so the
 * fixture resets it after each one.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "commands/commands.h"
#include "common/encoding.h"
#include "platform/protect.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace lumaret::settings {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Compared whole rather than by prefix. Number 2 is ENOENT, the result of looking for a key file
// that has been removed.
constexpr const char* NO_KEY = "Data protection: No such file or directory (os error 2)";

// The values are chosen to be searched for later: "secret" and "Notes" must not show up in
// protected bytes, and the theme tells one saved document from another. The single recent vault
// also counts in the total that the racing test expects.
AppSettings sample_settings(std::string theme) {
    AppSettings s;
    s.theme = std::move(theme);
    s.recent_vaults = {{"/home/u/Notes", "Notes", 1700000000000}};
    s.last_vault = "/home/u/Notes";
    s.backup_auto["/home/u/Notes"] = true;
    s.sync_configs["/home/u/Notes"].webdav_password = "secret";
    return s;
}

// Adds the paths of the three settings files and helpers that inspect the folder as a whole, so a
// test can state exactly which files may exist after a call.
class SettingsFile : public test_support::TempHomeTest {
protected:
    // The reset comes here and not only in the test that poisons the lock: a failed ASSERT there
    // would return early and leave the lock refusing every later test in the same process.
    void TearDown() override {
        reset_settings_lock_for_tests();
        TempHomeTest::TearDown();
    }

    fs::path current() const { return config_dir() / SETTINGS_FILE_NAME; }
    fs::path legacy() const { return config_dir() / LEGACY_SETTINGS_FILE_NAME; }
    fs::path copy() const { return config_dir() / MIGRATION_COPY_FILE_NAME; }

    // Returns a set so that comparisons do not depend on directory order. A missing folder counts
    // as empty, because directory_iterator would throw on it.
    std::set<std::string> config_files() const {
        std::set<std::string> names;
        if (!fs::exists(config_dir())) return names;
        for (const auto& e : fs::directory_iterator(config_dir())) names.insert(e.path().filename().string());
        return names;
    }

    // Collects the unreadable files that a save moved out of the way. Unlike config_files it needs
    // the folder to exist, and the order of the result is unspecified, so compare contents as a
    // set when there are several.
    std::vector<fs::path> kept_aside() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(config_dir())) {
            // rfind with position 0 can match only at the start, which makes it a test for a
            // prefix.
            if (e.path().filename().string().rfind(std::string(SETTINGS_FILE_NAME) + ".unreadable-", 0) ==
                0) {
                found.push_back(e.path());
            }
        }
        return found;
    }

    // The settings a stored document holds, protected or plain.
    static AppSettings decoded(const std::string& bytes) {
        // ASSERT cannot be used in a function that returns a value, so a failed load is recorded
        // with EXPECT and the defaults are returned to let the test run on.
        auto loaded = load_app_settings(bytes);
        EXPECT_TRUE(loaded.ok()) << loaded.message();
        return loaded.ok() ? loaded->settings : AppSettings{};
    }

    // Asks for more than a successful load: the loader must not report plain settings, and the
    // bytes must be the compact wrapper without blanks or line breaks. The prefix check comes
    // before back(), which therefore does not run on an empty string.
    static bool is_protected_form(const std::string& bytes) {
        auto loaded = load_app_settings(bytes);
        return loaded.ok() && !loaded->plain && bytes.rfind("{\"lumaret_protected_v1\":\"", 0) == 0 &&
               bytes.back() == '}' && bytes.find_first_of(" \n") == std::string::npos;
    }
};

TEST_F(SettingsFile, WithoutFilesDefaultsAreReturnedAndOnlyTheFolderIsCreated) {
    auto settings = get_settings_locked();
    ASSERT_TRUE(settings.ok()) << settings.message();
    EXPECT_EQ(*settings, default_app_settings());
    EXPECT_TRUE(fs::is_directory(config_dir()));
    // Reading defaults must not store them, or a first start would leave a file that looks like a
    // saved choice.
    EXPECT_TRUE(config_files().empty());
}

TEST_F(SettingsFile, SaveWritesTheProtectedFormWithNoSecretInTheClear) {
    ASSERT_TRUE(save_settings_locked(sample_settings("light")).ok());
    const std::string bytes = read_file(current());
    EXPECT_TRUE(is_protected_form(bytes)) << bytes;
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    // The word is part of the vault path and of the vault name, so this covers more than the
    // password field.
    EXPECT_EQ(bytes.find("Notes"), std::string::npos);
    auto back = get_settings_locked();
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, sample_settings("light"));
}

// Each case starts with only the older file, reads once, and then checks the returned settings and
// the bytes of all three files.
TEST_F(SettingsFile, MigrationOfTheOlderFile) {
    const AppSettings old = sample_settings("old");
    const std::string plain_object = write_app_settings_json(old);
    // In the array form the fields go by position and the theme is first. The fields after it are
    // missing and take their defaults, which is why array_settings sets nothing but the theme.
    const std::string plain_array = "[\"old\"]";
    AppSettings array_settings;
    array_settings.theme = "old";

    struct Case {
        const char* label;
        std::string legacy_bytes;  // empty: created protected inside the case
        AppSettings expected;
        // True where the older file was plain: the migration then overwrites it with the protected
        // bytes, so the password does not stay readable there. An older file that is already
        // protected must keep its exact bytes.
        bool rewritten_in_place;
    };
    const Case cases[] = {
        {"plain object", plain_object, old, true},
        {"plain array", plain_array, array_settings, true},
        {"protected", "", old, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The current file and the copy left by the previous case would keep this case from
        // migrating, so each one begins with an empty folder.
        fs::remove_all(config_dir());
        fs::create_directories(config_dir());
        std::string legacy_bytes = c.legacy_bytes;
        if (legacy_bytes.empty()) legacy_bytes = *protect_app_settings(old);
        write_file(legacy(), legacy_bytes);

        auto read = get_settings_locked();
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_EQ(*read, c.expected);

        // Comparing the full set of names also catches a temporary file left behind by a write.
        EXPECT_EQ(config_files(), (std::set<std::string>{std::string(SETTINGS_FILE_NAME),
                                                         std::string(LEGACY_SETTINGS_FILE_NAME),
                                                         std::string(MIGRATION_COPY_FILE_NAME)}));
        const std::string now_current = read_file(current());
        EXPECT_TRUE(is_protected_form(now_current));
        // The copy holds the same bytes as the new settings file, not merely equal settings.
        EXPECT_EQ(read_file(copy()), now_current);
        if (c.rewritten_in_place) {
            EXPECT_EQ(read_file(legacy()), now_current);
        } else {
            EXPECT_EQ(read_file(legacy()), legacy_bytes);
        }
        EXPECT_EQ(decoded(now_current), c.expected);

        // Once the settings file exists the older one is no longer consulted.
        write_file(legacy(), write_app_settings_json(sample_settings("ignored")));
        EXPECT_EQ(*get_settings_locked(), c.expected);
    }
}

TEST_F(SettingsFile, MigrationRunsAgainButNeverReplacesAnExistingCopy) {
    write_file(legacy(), write_app_settings_json(sample_settings("first")));
    ASSERT_TRUE(get_settings_locked().ok());
    const std::string first_copy = read_file(copy());

    // Removing only the current file makes the next read migrate again, while the copy from the
    // first round stays. Afterwards the current file holds "second" and the copy still holds the
    // bytes made from "first".
    fs::remove(current());
    write_file(legacy(), write_app_settings_json(sample_settings("second")));
    auto read = get_settings_locked();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->theme, "second");
    EXPECT_EQ(read_file(copy()), first_copy);
    EXPECT_EQ(decoded(read_file(current())).theme, "second");
}

// The older file is decoded before anything is written, so a failure has to leave the folder
// exactly as it was, with that one file in it.
TEST_F(SettingsFile, UnreadableOlderFileStopsTheMigrationBeforeAnyWrite) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string message_prefix;
    };
    // The cases fail at successive stages: JSON syntax, field type, wrapper content, and finally
    // the protected data. The last one is valid Base64, so it gets past decoding and is refused
    // only when the blob is opened, with EBADMSG, number 74.
    const Case cases[] = {
        {"not JSON", "{\"theme\":", "EOF while parsing"},
        {"wrong kind", "{\"theme\":1}", "invalid type: integer `1`, expected a string"},
        {"wrapper number", "{\"lumaret_protected_v1\":5}", "Invalid settings"},
        {"damaged blob",
         "{\"lumaret_protected_v1\":\"" + base64_encode("LMP1 not a real blob at all....") + "\"}",
         "Data protection: Bad message (os error 74)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(config_dir());
        write_file(legacy(), c.bytes);
        // The second attempt shows that the first failure left nothing half done: a settings file
        // created by the first read would change the answer of the second.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto read = get_settings_locked();
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.message().rfind(c.message_prefix, 0), 0u) << read.message();
        }
        EXPECT_EQ(config_files(), std::set<std::string>{std::string(LEGACY_SETTINGS_FILE_NAME)});
        EXPECT_EQ(read_file(legacy()), c.bytes);
    }

    // An older "file" that cannot be read at all is a system error, not absent settings.
    fs::remove_all(config_dir());
    // A folder at the path of the file makes reading fail with EISDIR, number 21 on Linux. If only
    // "found" and "not found" were told apart, this would wrongly yield the defaults.
    fs::create_directories(legacy());
    EXPECT_EQ(get_settings_locked().message(), "Is a directory (os error 21)");
}

TEST_F(SettingsFile, SettingsFileReadingCases) {
    // A readable older file is present in every case, so a fallback to it would show up as the
    // theme "legacy" in place of the expected error.
    const std::string good_legacy = write_app_settings_json(sample_settings("legacy"));
    const std::string blob_text =
        base64_encode(*platform::protect_data(write_app_settings_json(sample_settings("x"))));
    // Base64 ends in '=' only when the blob length is not a multiple of three. A change to the
    // settings JSON or to the blob layout can alter that length; this check then fails, where the
    // padding case would otherwise test nothing.
    ASSERT_EQ(blob_text.back(), '=') << "the padding case below needs a blob whose encoding ends in '='";
    std::string unpadded = blob_text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();

    struct Case {
        const char* label;
        std::string bytes;
        std::string message_prefix;  // empty: reads as the theme "x"
    };
    // In the line break case the text \n is a JSON escape placed after eight Base64 characters.
    // The JSON parser turns it into the newline byte, so the decoder meets value 10 at offset 8,
    // just as the message says.
    const Case cases[] = {
        {"empty file is not absent", "", "EOF while parsing a value at line 1 column 0"},
        {"wrapper holding a number", "{\"lumaret_protected_v1\":12}", "Invalid settings"},
        {"wrapper holding null", "{\"lumaret_protected_v1\":null}", "Invalid settings"},
        {"missing padding", "{\"lumaret_protected_v1\":\"" + unpadded + "\"}", "Invalid padding"},
        {"line break in Base64",
         "{\"lumaret_protected_v1\":\"" + blob_text.substr(0, 8) + "\\n" + blob_text.substr(8) + "\"}",
         "Invalid symbol 10, offset 8."},
        {"extra members are ignored",
         "{\"other\":1,\"lumaret_protected_v1\":\"" + blob_text + "\",\"more\":[]}", ""},
        {"plain settings", "{\"theme\":\"x\"}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(config_dir());
        write_file(legacy(), good_legacy);
        write_file(current(), c.bytes);
        auto read = get_settings_locked();
        if (c.message_prefix.empty()) {
            ASSERT_TRUE(read.ok()) << read.message();
            EXPECT_EQ(read->theme, "x");
        } else {
            ASSERT_FALSE(read.ok());
            // Parser messages can end with a position, so the table may give just the start of the
            // text.
            EXPECT_EQ(read.message().rfind(c.message_prefix, 0), 0u) << read.message();
        }
        // Reading never rewrites the settings file and never falls back to the older file.
        EXPECT_EQ(read_file(current()), c.bytes);
        EXPECT_EQ(read_file(legacy()), good_legacy);
        EXPECT_FALSE(fs::exists(copy()));
    }
}

TEST_F(SettingsFile, PlainSettingsFileStaysPlainUntilTheNextSave) {
    write_file(current(), "{\"theme\":\"plain\",\"unknown\":1}");
    EXPECT_EQ(get_settings_locked()->theme, "plain");
    // The comparison is on raw bytes: even the unknown member is still there after a read, since
    // nothing was written back.
    EXPECT_EQ(read_file(current()), "{\"theme\":\"plain\",\"unknown\":1}");

    // This is the usual cycle of read, change and save. The save has to switch the file to the
    // protected form and keep the changed value.
    AppSettings changed = *get_settings_locked();
    changed.font_size = 20;
    ASSERT_TRUE(save_settings_locked(changed).ok());
    EXPECT_TRUE(is_protected_form(read_file(current())));
    EXPECT_EQ(*get_settings_locked(), changed);
    EXPECT_TRUE(kept_aside().empty()) << "a readable file needs no copy";
}

// Follows one document through the loss of its key, a save over it, and the return of the key. The
// rule is that a save may replace bytes it cannot read, but must not destroy them.
TEST_F(SettingsFile, UnreadableSettingsAreKeptAsideBeforeASaveReplacesThem) {
    ASSERT_TRUE(save_settings_locked(sample_settings("precious")).ok());
    const std::string precious = read_file(current());
    const fs::path key = data_dir() / platform::PROTECTION_KEY_FILE;
    const std::string old_key = read_file(key);

    // The key is lost: every read fails with the same text and changes nothing.
    fs::remove(key);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(get_settings_locked().message(), NO_KEY);
    EXPECT_EQ(read_file(current()), precious);
    EXPECT_FALSE(fs::exists(key)) << "a read must not create a key";
    // The vault opening skips its update instead of writing.
    EXPECT_FALSE(record_recent_vault("/home/u/Other").ok());
    EXPECT_EQ(read_file(current()), precious);

    // A save replaces the file, but the unreadable one is kept beside it first.
    ASSERT_TRUE(save_settings_locked(sample_settings("fresh")).ok());
    // The save had to create a new key, because the file was removed above. From here on the
    // current file opens with the new key and the kept copy only with the old one.
    EXPECT_EQ(get_settings_locked()->theme, "fresh");
    auto aside = kept_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), precious);

    // With the old key put back, the kept copy reads again.
    const std::string new_key = read_file(key);
    write_file(key, old_key);
    EXPECT_EQ(decoded(read_file(aside[0])).theme, "precious");
    // The current file was written under the new key, so that key goes back before the test
    // continues.
    write_file(key, new_key);

    // A damaged file is kept the same way, under a name of its own.
    write_file(current(), "{\"theme\":");
    ASSERT_TRUE(save_settings_locked(sample_settings("again")).ok());
    aside = kept_aside();
    // Two files are expected, so the second damaged document did not overwrite the first under the
    // same name.
    ASSERT_EQ(aside.size(), 2u);
    std::set<std::string> contents;
    for (const auto& p : aside) contents.insert(read_file(p));
    EXPECT_EQ(contents, (std::set<std::string>{precious, "{\"theme\":"}));
}

TEST_F(SettingsFile, SaveThatCannotProtectWritesNothing) {
    ASSERT_TRUE(save_settings_locked(sample_settings("kept")).ok());
    const std::string before = read_file(current());
    const fs::path key = data_dir() / platform::PROTECTION_KEY_FILE;
    // Mode 0644 lets other users read the key. Such a key is refused with EPERM, number 1, and the
    // save fails while protecting the data.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    auto saved = save_settings_locked(sample_settings("lost"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message(), "Data protection: Operation not permitted (os error 1)");
    EXPECT_EQ(read_file(current()), before);
    // Protection has to succeed before the stored file is touched, so a failed save neither
    // replaces it nor sets a copy aside.
    EXPECT_TRUE(kept_aside().empty());
}

TEST_F(SettingsFile, ConfigFolderThatCannotBeCreated) {
    // The plain file sits where a parent folder of the settings is needed, so creating the path
    // below it fails with ENOTDIR, number 20.
    write_file(root() / "config", "a file where the folder should be");
    EXPECT_EQ(get_settings_locked().message(), "Cannot create config dir: Not a directory (os error 20)");
    EXPECT_EQ(save_settings_locked(AppSettings{}).message(),
              "Cannot create config dir: Not a directory (os error 20)");
}

TEST_F(SettingsFile, PoisonedLockRefusesEveryHolder) {
    ASSERT_TRUE(save_settings_locked(sample_settings("before")).ok());
    try {
        // The guard lives in the try block, so the exception destroys it during stack unwinding.
        // That is what poisons the lock; leaving a scope normally, as in the last block of this
        // test, does not.
        auto guard = lock_settings();
        ASSERT_TRUE(guard.ok());
        throw std::runtime_error("a holder fails inside");
    } catch (const std::runtime_error&) {
    }
    // Readers, writers and the vault update must all refuse with the same text, since a holder
    // that failed midway may have left its work unfinished.
    EXPECT_EQ(get_settings_locked().message(), POISONED_LOCK);
    EXPECT_EQ(save_settings_locked(AppSettings{}).message(), POISONED_LOCK);
    EXPECT_EQ(record_recent_vault("/v").message(), POISONED_LOCK);
    reset_settings_lock_for_tests();
    // The poison exists only in memory. After the reset the file reads as it was saved before the
    // failure.
    EXPECT_EQ(get_settings_locked()->theme, "before");

    // A holder that returns normally, even with an error, leaves the lock usable.
    {
        auto guard = lock_settings();
        ASSERT_TRUE(guard.ok());
    }
    EXPECT_TRUE(get_settings_locked().ok());
}

// record_recent_vault reads, changes and writes the whole document. If two threads overlapped, the
// later write would drop the path added by the earlier one, and the count at the end would come up
// short.
TEST_F(SettingsFile, RacingVaultOpeningsAndReadsLoseNoUpdate) {
    ASSERT_TRUE(save_settings_locked(sample_settings("start")).ok());
    constexpr int OPENERS = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < OPENERS; ++i) {
        // The index is captured by value, because the loop variable changes while the thread is
        // still running.
        threads.emplace_back([i] { EXPECT_TRUE(record_recent_vault("/vault/" + std::to_string(i)).ok()); });
    }
    // Readers run among the writers and must get a complete document at whatever moment they are
    // let in.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            auto current = get_settings_locked();
            EXPECT_TRUE(current.ok());
        });
    }
    for (auto& t : threads) t.join();
    auto settings = get_settings_locked();
    ASSERT_TRUE(settings.ok());
    std::set<std::string> paths;
    for (const auto& r : settings->recent_vaults) paths.insert(r.path);
    // Every opening read, changed and wrote in turn: none was overwritten by another.
    EXPECT_EQ(paths.size(), static_cast<size_t>(OPENERS + 1));
    // Which opening comes last depends on scheduling, so no particular path is expected. The count
    // above is 9: eight openings plus the vault from sample_settings.
    EXPECT_EQ(settings->last_vault, settings->recent_vaults.front().path);
}

class SettingsCommands : public SettingsFile {
protected:
    // Runs one command as a page would, from JSON text. Any name other than get_app_settings goes
    // to the save command, and the name also appears in argument errors. The text must be valid
    // JSON, because the parsed value is used right after the check.
    static Result<std::string> call(std::string_view command, std::string_view args_text) {
        auto args_value = json::parse_value(args_text);
        EXPECT_TRUE(args_value.ok());
        CommandArgs args(command, *args_value);
        return command == "get_app_settings" ? commands::cmd_get_app_settings(args)
                                             : commands::cmd_save_app_settings(args);
    }
};

TEST_F(SettingsCommands, SaveReplacesTheWholeDocumentAndGetReturnsItsNormalForm) {
    // A save answers with the JSON text null. The unknown member "junk" is accepted and dropped,
    // so the later get equals a document with only the two known values set.
    ASSERT_EQ(*call("save_app_settings", "{\"settings\":{\"theme\":\"light\",\"font_size\":20,\"junk\":1}}"),
              "null");
    AppSettings expected;
    expected.theme = "light";
    expected.font_size = 20;
    EXPECT_EQ(*call("get_app_settings", "{}"), write_app_settings_json(expected));

    // Keys left out are stored at their defaults, not merged with the stored ones.
    ASSERT_EQ(*call("save_app_settings", "{\"settings\":{}}"), "null");
    // The theme and font size from the first save are gone, which proves that the stored document
    // was replaced and not merged.
    EXPECT_EQ(*call("get_app_settings", "{}"), write_app_settings_json(default_app_settings()));
}

TEST_F(SettingsCommands, UnreadableArgumentWritesNothing) {
    ASSERT_TRUE(call("save_app_settings", "{\"settings\":{\"theme\":\"kept\"}}").ok());
    const std::string before = read_file(current());
    // Covers a wrong type, null, a missing key and a bad value deep inside the document. In the
    // last case 250.5 has a fraction where a whole number is needed, so the entire save is
    // refused, not just that field.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"settings\":\"x\"}",
         "invalid args `settings` for command `save_app_settings`: invalid type: string \"x\", expected "
         "struct "
         "AppSettings"},
        {"{\"settings\":null}",
         "invalid args `settings` for command `save_app_settings`: invalid type: null, expected struct "
         "AppSettings"},
        {"{}",
         "invalid args `settings` for command `save_app_settings`: command save_app_settings missing "
         "required key "
         "settings"},
        {"{\"settings\":{\"workspaces\":{\"/v\":{\"left_width\":250.5}}}}",
         "invalid args `settings` for command `save_app_settings`: invalid type: floating point `250.5`, "
         "expected "
         "u32"},
    };
    for (auto [args, message] : cases) {
        auto result = call("save_app_settings", args);
        ASSERT_FALSE(result.ok()) << args;
        EXPECT_EQ(result.message(), message);
    }
    // Checked once after the loop: if any of the four refused calls had written, the bytes would
    // differ.
    EXPECT_EQ(read_file(current()), before);

    // A read failure reaches the front-end as the command's error text.
    write_file(current(), "{\"lumaret_protected_v1\":[]}");
    EXPECT_EQ(call("get_app_settings", "{}").message(), INVALID_SETTINGS);
}

}  // namespace
}  // namespace lumaret::settings
