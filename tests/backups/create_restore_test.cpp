// Making backups once a day and keeping the newest seven, and restoring them: a damaged backup is
// never restored nor reused, and a restored folder is the vault without the application's entries.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <set>

#include "backup_fixture.h"
#include "common/digest.h"
#include "common/time.h"

namespace lumaret::backups {
namespace {

using namespace backup_testing;

// Backups are made, damaged or moved on disk, and then verified or restored, in real folders below
// the fixture's root. Both test classes work on the vault and data folder of BackupTest and pass
// the time in as milliseconds counted from NOON_MS, so a test moves to another day by adding to it
// instead of waiting. Damage is written straight into a finished backup's files or manifest.json,
// between one call and the next or from a phase observer. The answers are then checked by
// identifier, by exact error text and by listing folders, which also shows whether temporary
// folders were left behind.
class Daily : public BackupTest {
protected:
    // Lists the folders whose names are 64 characters long, the length of a backup identifier.
    // Temporary folders have other names and drop out, so the size of the set is the number of
    // finished backups, whether or not they still verify.
    std::set<std::string> identifiers() {
        std::set<std::string> ids;
        for (const auto& name : names_in(paths().vault_backup_dir)) {
            if (name.size() == 64) ids.insert(name);
        }
        return ids;
    }
};

TEST_F(Daily, AutomaticBackupsAreMadeOncePerDayAndManualOnesEveryTime) {
    fill_vault();
    // An hour apart on the same day, the two automatic requests must give equal entries: the
    // second returns the backup that exists and stores nothing.
    const BackupEntry first = backup_at(NOON_MS, true);
    const BackupEntry again = backup_at(NOON_MS + 3600000, true);
    EXPECT_EQ(again, first);
    EXPECT_EQ(identifiers().size(), 1u);
    // Both manual backups have the same instant and the same vault contents, yet their identifiers
    // must differ. An identifier that followed from time and contents alone would make the second
    // collide with the first.
    const BackupEntry manual1 = backup_at(NOON_MS, false);
    const BackupEntry manual2 = backup_at(NOON_MS, false);
    EXPECT_NE(manual1.id, manual2.id);
    EXPECT_FALSE(manual1.automatic);
    // One automatic backup and two manual ones: manual requests neither reuse the day's automatic
    // backup nor replace it.
    EXPECT_EQ(identifiers().size(), 3u);

    // Today's backup damaged: the next automatic request makes a new one instead of reusing it.
    write_file(backup_dir(first.id) / "files" / "Welcome.md", "changed");
    // Two hours after the first backup it is still the same day, so the damage is the one reason
    // not to reuse it.
    const BackupEntry replaced = backup_at(NOON_MS + 7200000, true);
    EXPECT_NE(replaced.id, first.id);
    EXPECT_TRUE(verify_backup(paths(), replaced.id).ok());
    // Backups are stored without .lumaret and .git.
    EXPECT_EQ(names_in(backup_dir(replaced.id) / "files"),
              (std::vector<std::string>{"Welcome.md", "empty", "image.png", "notes"}));
}

TEST_F(Daily, TheEighthAutomaticBackupRemovesTheOldestVerifiedOne) {
    write_file(vault() / "a.md", "a");
    std::vector<std::string> automatic;
    std::vector<std::string> manual;
    // Each of the seven days gets an automatic backup at noon and a manual one a millisecond
    // later, 14 in all. Seven automatic ones are exactly the limit, so nothing has expired yet.
    for (int day = 0; day < 7; ++day) {
        automatic.push_back(backup_at(NOON_MS + day * DAY_MS, true).id);
        manual.push_back(backup_at(NOON_MS + day * DAY_MS + 1, false).id);
    }
    EXPECT_EQ(identifiers().size(), 14u);
    // Day 7 brings the eighth automatic backup. Retention goes back to seven by removing day 0,
    // which leaves days 1 to 6 and the new one.
    const std::string eighth = backup_at(NOON_MS + 7 * DAY_MS, true).id;
    std::set<std::string> left = identifiers();
    EXPECT_FALSE(left.count(automatic[0])) << "the oldest verified automatic backup stays";
    // Manual backups do not count towards the seven and do not expire, though those of the first
    // days are older than most of the automatic ones kept.
    for (const auto& id : manual) EXPECT_TRUE(left.count(id));
    for (int day = 1; day < 7; ++day) EXPECT_TRUE(left.count(automatic[day]));
    EXPECT_TRUE(left.count(eighth));
    // The oldest automatic backup no longer verifies: retention neither counts nor removes it, so
    // the ninth one leaves it in place beside seven verified ones.
    write_file(backup_dir(automatic[1]) / "files" / "a.md", "damaged");
    // With day 1 damaged, six automatic backups still verify: days 2 to 6 and the eighth. The
    // ninth makes seven, so none may be removed. Had the damaged one been counted there would be
    // eight, and one would have to go.
    const std::string ninth = backup_at(NOON_MS + 8 * DAY_MS, true).id;
    left = identifiers();
    EXPECT_TRUE(left.count(automatic[1]));
    for (int day = 2; day < 7; ++day) EXPECT_TRUE(left.count(automatic[day]));
    EXPECT_TRUE(left.count(ninth));
    EXPECT_EQ(left.size(), 7u + 7u + 1u);  // manual, verified automatic, damaged
    // The tenth removes the oldest verified one and still passes over the damaged one.
    backup_at(NOON_MS + 9 * DAY_MS, true);
    // The tenth makes eight verified automatic backups, so the oldest of those, day 2, goes. Day 1
    // is older but damaged, and stays.
    left = identifiers();
    EXPECT_FALSE(left.count(automatic[2]));
    EXPECT_TRUE(left.count(automatic[1]));
    // Expired backups leave nothing behind.
    for (const auto& name : names_in(paths().vault_backup_dir)) EXPECT_EQ(name.size(), 64u) << name;
}

TEST_F(Daily, TheLocalDayFollowsTheTimeZone) {
    write_file(vault() / "a.md", "a");
    // The day of a backup is taken in the local time zone, so the zone has to be set before the
    // first call and stay in force until the last. Moscow is three hours ahead of UTC: 22:30 UTC
    // on the 10th is 01:30 on the 11th there.
    ScopedTimeZone moscow("Europe/Moscow");
    const int64_t utc_22_30 = NOON_MS + 10 * 3600000 + 30 * 60000;  // 2026-03-10 22:30 UTC
    struct Case {
        int64_t ms;
        std::string day;
    } cases[] = {
        {utc_22_30 - 2 * 3600000, "2026-03-10"},  // 20:30 UTC is 23:30 in Moscow
        {utc_22_30, "2026-03-11"},
        {utc_22_30 + 3600000, "2026-03-11"},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        EXPECT_EQ(local_day_of(c.ms), c.day);
        ids.push_back(backup_at(c.ms, true).id);
        // The day is checked in the stored manifest as well as in the result of local_day_of,
        // since the manifest is what remains on disk with the backup.
        auto manifest = read_backup_manifest(paths(), ids.back());
        ASSERT_TRUE(manifest.ok());
        EXPECT_EQ(manifest->local_day, c.day);
    }
    // The first two instants share a UTC day but not a Moscow day, so they give two backups. The
    // last two fall at 01:30 and 02:30 on the 11th and share one.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
}

TEST_F(Daily, AVaultThatChangedIsRefusedWithoutLeftovers) {
    // The vault is reached through a linked folder on the way, which is retargeted after the paths
    // were resolved: the same text now names another folder.
    write_file(root() / "A" / "v" / "a.md", "a");
    write_file(root() / "B" / "v" / "b.md", "b");
    std::filesystem::create_directory_symlink(root() / "A", root() / "lnk");
    const auto linked_vault = root() / "lnk" / "v";
    auto resolved = backup_paths(linked_vault, data_dir());
    ASSERT_TRUE(resolved.ok()) << resolved.message();
    const BackupPaths p = *resolved;
    // The old link has to go first, because creating a link fails where the name already exists.
    // From here p still describes A/v, while the text of its vault path leads to B/v.
    std::filesystem::remove(root() / "lnk");
    std::filesystem::create_directory_symlink(root() / "B", root() / "lnk");
    EXPECT_EQ(create_backup_run(p, false, at(NOON_MS)).message(), VAULT_CHANGED_DURING_BACKUP);
    // With the folder gone, the error is the system's own, and it names the path as it was given,
    // through the link.
    std::filesystem::remove_all(root() / "B" / "v");
    EXPECT_EQ(create_backup_run(p, false, at(NOON_MS)).message(),
              linked_vault.string() + ": No such file or directory (os error 2)");
    // A regular file where the vault was counts as a changed vault too, with the same text as
    // another folder.
    write_file(root() / "B" / "v", "a file now");
    EXPECT_EQ(create_backup_run(p, false, at(NOON_MS)).message(), VAULT_CHANGED_DURING_BACKUP);
    // None of the three refusals may leave a finished or a temporary folder in the storage of the
    // vault first resolved.
    EXPECT_TRUE(names_in(p.vault_backup_dir).empty());
}

class Restore : public BackupTest {
protected:
    // Gives the folder that restores are written to, and creates it if needed. Calling it again is
    // harmless, so tests also use it to look at what a restore left there.
    std::filesystem::path parent() {
        const auto folder = root() / "restores";
        std::filesystem::create_directories(folder);
        return folder;
    }
};

TEST_F(Restore, DamagedBackupsAreReportedNeverRestoredNorReused) {
    using Path = std::filesystem::path;
    // One kind of damage and the error it must cause. The error is a function of the backup folder
    // because some texts contain a path that is known only once the case has made its backup.
    struct Case {
        std::string name;
        std::function<void(const Path& backup, BackupTest& test)> damage;
        std::function<std::string(const Path& backup)> error;
    };
    // The inner function keeps a view and not a copy of the text, so it may be given only literals
    // and constants that outlive the table.
    auto text = [](std::string_view t) { return [t](const Path&) { return std::string(t); }; };
    std::vector<Case> cases = {
        {"byte flipped",
         [](const Path& b, BackupTest&) {
             std::string bytes = read_file(b / "files" / "notes" / "b.md");
             // Flipping one bit keeps the length of the file, so comparing sizes would not find
             // this damage. The file has to be longer than 100 bytes.
             bytes[100] ^= 1;
             write_file(b / "files" / "notes" / "b.md", bytes);
         },
         text(FILE_SET_MISMATCH)},
        {"file truncated",
         [](const Path& b, BackupTest&) { std::filesystem::resize_file(b / "files" / "Welcome.md", 3); },
         text(FILE_SET_MISMATCH)},
        {"file removed",
         [](const Path& b, BackupTest&) { std::filesystem::remove(b / "files" / "image.png"); },
         text(FILE_SET_MISMATCH)},
        {"file added", [](const Path& b, BackupTest&) { write_file(b / "files" / "new.md", "new"); },
         text(FILE_SET_MISMATCH)},
        {"folder removed", [](const Path& b, BackupTest&) { std::filesystem::remove(b / "files" / "empty"); },
         text(FILE_SET_MISMATCH)},
        {"file replaced by a link",
         [](const Path& b, BackupTest&) {
             // The file is removed first because a link cannot be created over an existing name.
             // Its target is a regular file of the same backup, so what is refused is the link
             // itself and not where it leads.
             std::filesystem::remove(b / "files" / "Welcome.md");
             std::filesystem::create_symlink(b / "files" / "image.png", b / "files" / "Welcome.md");
         },
         [](const Path& b) { return "Linked folder or file: " + (b / "files" / "Welcome.md").string(); }},
        {"file replaced by a FIFO",
         [](const Path& b, BackupTest&) {
             // Opening a FIFO for reading normally blocks until someone writes to it, so the type
             // has to be recognised before the content is read, or the test would hang.
             std::filesystem::remove(b / "files" / "Welcome.md");
             ::mkfifo((b / "files" / "Welcome.md").c_str(), 0600);
         },
         [](const Path& b) { return "Unsupported file type: " + (b / "files" / "Welcome.md").string(); }},
        {"third entry", [](const Path& b, BackupTest&) { write_file(b / "notes.txt", "x"); },
         text(FILE_SET_MISMATCH)},
        {"manifest byte changed",
         [](const Path& b, BackupTest&) {
             std::string bytes = read_file(b / "manifest.json");
             // Writes '1', or '2' where a '1' already stands, so the byte is sure to change while
             // the length of the manifest stays the same.
             bytes[10] = bytes[10] == '1' ? '2' : '1';
             write_file(b / "manifest.json", bytes);
         },
         text(MANIFEST_CHECKSUM_MISMATCH)},
        {"manifest cut",
         [](const Path& b, BackupTest&) { std::filesystem::resize_file(b / "manifest.json", 20); },
         text(MANIFEST_CHECKSUM_MISMATCH)},
        {".git inside files",
         [](const Path& b, BackupTest&) { write_file(b / "files" / ".git" / "HEAD", "x"); },
         text("Unexpected internal entry: .git")},
        {"files replaced by a link",
         [](const Path& b, BackupTest&) {
             // The whole folder moves out of the backup and a link takes its place. Every file can
             // still be reached with its right content, and the backup must be refused all the
             // same.
             std::filesystem::rename(b / "files", b.parent_path() / "moved-files");
             std::filesystem::create_directory_symlink(b.parent_path() / "moved-files", b / "files");
         },
         [](const Path& b) { return "Linked folder or file: " + (b / "files").string(); }},
    };
    fill_vault();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own vault, so each has its own storage folder.
        const auto case_vault = make_vault("vault-" + std::to_string(n++));
        std::filesystem::copy(
            vault(), case_vault,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        auto resolved = backup_paths(case_vault, data_dir());
        ASSERT_TRUE(resolved.ok());
        auto made = create_backup_run(*resolved, true, at(NOON_MS));
        ASSERT_TRUE(made.ok()) << made.message();
        const Path backup = resolved->vault_backup_dir / made->id;
        c.damage(backup, *this);
        // The expected text is built after the damage from this case's own backup folder. All
        // cases share one parent folder, so a temporary folder left by any of them fails the check
        // that follows.
        auto restored = restore_backup_run(*resolved, made->id, parent(), at(NOON_MS));
        EXPECT_EQ(restored.message(), c.error(backup));
        EXPECT_TRUE(names_in(parent()).empty());
        // A minute later on the same day an intact automatic backup would be reused. A new
        // identifier shows that the damaged one was passed over.
        auto again = create_backup_run(*resolved, true, at(NOON_MS + 60000));
        ASSERT_TRUE(again.ok()) << again.message();
        EXPECT_NE(again->id, made->id);
    }
}

TEST_F(Restore, AnotherVaultsBackupUnderItsOwnNameIsRefused) {
    fill_vault();
    const auto other = make_vault("other");
    write_file(other / "o.md", "other");
    auto other_paths = backup_paths(other, data_dir());
    ASSERT_TRUE(other_paths.ok());
    auto foreign = create_backup_run(*other_paths, true, at(NOON_MS));
    ASSERT_TRUE(foreign.ok());
    // The folder moves unchanged and under its own identifier, so its contents still agree with
    // its manifest. What is wrong is the vault it belongs to.
    std::filesystem::rename(other_paths->vault_backup_dir / foreign->id,
                            paths().vault_backup_dir / foreign->id);
    EXPECT_EQ(restore_backup_run(paths(), foreign->id, parent(), at(NOON_MS)).message(),
              WRONG_VAULT_OR_FORMAT);
    // The foreign backup is automatic and of the same day, which would make it a candidate for
    // reuse if the vault were not compared.
    auto own = create_backup_run(paths(), true, at(NOON_MS));
    ASSERT_TRUE(own.ok());
    EXPECT_NE(own->id, foreign->id);
    EXPECT_TRUE(names_in(parent()).empty());
}

TEST_F(Restore, DamageBetweenVerificationAndCopyIsCaughtAndCleanedUp) {
    fill_vault();
    const BackupEntry made = backup_at(NOON_MS, false);
    const auto victim = backup_dir(made.id) / "files" / "notes" / "2026" / "a.md";
    // The observer changes a stored file after the backup has passed its verification, so the
    // error has to come from checking the restored copy. It refers to victim by reference and must
    // not run after this test has ended.
    set_backup_phase_observer_for_tests([&](BackupPhase phase) {
        if (phase == BackupPhase::RestoreVerified) write_file(victim, "alphA\n");
    });
    EXPECT_EQ(restore_backup_run(paths(), made.id, parent(), at(NOON_MS)).message(),
              RESTORED_VERIFICATION_FAILED);
    EXPECT_TRUE(names_in(parent()).empty());
}

TEST_F(Restore, ARestoredFolderIsTheVaultWithoutTheApplicationsEntries) {
    fill_vault();
    write_file(vault() / "deep" / "er" / "note 10:30.md", "colon");
    write_file(vault() / ".trash" / "kept.md", "dot folders other than ours are user content");
    // The vault is deleted further down, so a full copy is kept to compare with. That copy also
    // holds .lumaret and .git when the vault does, which is why the diffs exclude both names.
    std::filesystem::copy(vault(), root() / "original", std::filesystem::copy_options::recursive);
    CommandAnswer made =
        call_command("create_backup", args_of({{"vaultPath", vault().string()}, {"automatic", false}}));
    ASSERT_TRUE(made.ok) << made.error;
    const std::string id = made.value().find("id")->as_string();

    CommandAnswer beside =
        call_command("restore_backup", args_of({{"vaultPath", vault().string()}, {"id", id}}));
    ASSERT_TRUE(beside.ok) << beside.error;
    const std::filesystem::path first = beside.text();
    EXPECT_EQ(first.parent_path(), root());
    // The name consists of date, time and twelve hexadecimal digits. The digits keep two restores
    // of the same second apart.
    EXPECT_THAT(first.filename().string(),
                ::testing::MatchesRegex("Lumaret-Restored-[0-9]{8}-[0-9]{6}-[0-9a-f]{12}"));
    EXPECT_EQ(diff(root() / "original", first, "-x .lumaret -x .git"), "");

    // Also when the vault folder itself is gone, and twice within one second: two folders.
    std::filesystem::remove_all(vault());
    CommandAnswer second =
        call_command("restore_backup", args_of({{"vaultPath", vault().string()}, {"id", id}}));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_NE(second.text(), beside.text());
    EXPECT_EQ(diff(root() / "original", second.text(), "-x .lumaret -x .git"), "");

    CommandAnswer into = call_command(
        "restore_backup_into",
        args_of({{"vaultPath", vault().string()}, {"id", id}, {"parentPath", parent().string()}}));
    ASSERT_TRUE(into.ok) << into.error;
    EXPECT_EQ(std::filesystem::path(into.text()).parent_path(), parent());
    EXPECT_EQ(diff(root() / "original", into.text(), "-x .lumaret -x .git"), "");
}

TEST_F(Restore, ALargerTreeFlushedAtOnceBacksUpAndRestoresTheSame) {
    // Beyond a few dozen entries the copy is flushed with one syncfs instead of file by file.
    for (int i = 0; i < 150; ++i) {
        // File i goes to folder i % 5 and holds i * 100 times one letter. File 27, for example, is
        // f2/n27.md with 2,700 times 'b', and file 0 is empty, so the tree covers an empty file
        // too.
        write_file(vault() / ("f" + std::to_string(i % 5)) / ("n" + std::to_string(i) + ".md"),
                   std::string(static_cast<size_t>(i) * 100, 'a' + static_cast<char>(i % 26)));
    }
    const BackupEntry made = backup_at(NOON_MS, false);
    EXPECT_EQ(made.files, 150u);
    ASSERT_TRUE(verify_backup(paths(), made.id).ok());
    auto restored = restore_backup_run(paths(), made.id, parent(), at(NOON_MS));
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_EQ(diff(vault(), *restored), "");
}

TEST_F(Restore, AVaultPathWithATrailingSlashRestoresBesideTheVaultNotIntoIt) {
    write_file(vault() / "a.md", "a");
    // With the slash at the end, std::filesystem takes the vault itself as the parent path. A
    // restore that used the path as given would end up inside the vault.
    const std::string with_slash = vault().string() + "/";
    CommandAnswer made =
        call_command("create_backup", args_of({{"vaultPath", with_slash}, {"automatic", false}}));
    ASSERT_TRUE(made.ok) << made.error;
    CommandAnswer restored = call_command(
        "restore_backup", args_of({{"vaultPath", with_slash}, {"id", made.value().find("id")->as_string()}}));
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(std::filesystem::path(restored.text()).parent_path(), root());
    EXPECT_EQ(names_in(vault()), std::vector<std::string>{"a.md"});
}

TEST_F(Restore, ChosenParentsAreChecked) {
    write_file(vault() / "a.md", "a");
    const BackupEntry made = backup_at(NOON_MS, false);
    write_file(root() / "file", "x");
    // The link leads to a folder that would be accepted under its own path, so the link alone
    // causes the refusal.
    std::filesystem::create_directory_symlink(parent(), root() / "link");
    struct Case {
        std::string parent;
        std::string error;
    } cases[] = {
        {"relative", std::string(EXPECTED_ABSOLUTE_RESTORE_DIR)},
        {(root() / "file").string(), std::string(EXPECTED_ABSOLUTE_RESTORE_DIR)},
        {(root() / "link").string(), "Linked folder or file: " + (root() / "link").string()},
        {(vault() / "sub").string(), (vault() / "sub").string() + ": No such file or directory (os error 2)"},
        {vault().string(), std::string(CHOOSE_OUTSIDE)},
        {data_dir().string(), std::string(CHOOSE_OUTSIDE)},
        {(data_dir() / "backups").string(), std::string(CHOOSE_OUTSIDE)},
    };
    std::filesystem::create_directories(vault() / "inner");
    for (const auto& c : cases) {
        CommandAnswer answer = call_command(
            "restore_backup_into",
            args_of({{"vaultPath", vault().string()}, {"id", made.id}, {"parentPath", c.parent}}));
        EXPECT_EQ(answer.error, c.error) << c.parent;
    }
    // A folder deeper inside the vault is refused like the vault itself, so comparing the two
    // paths for equality would not be enough.
    CommandAnswer inner =
        call_command("restore_backup_into", args_of({{"vaultPath", vault().string()},
                                                     {"id", made.id},
                                                     {"parentPath", (vault() / "inner").string()}}));
    EXPECT_EQ(inner.error, CHOOSE_OUTSIDE);
    EXPECT_TRUE(names_in(vault() / "inner").empty());
}

TEST_F(Restore, AnExistingTargetIsNeverReplaced) {
    write_file(vault() / "a.md", "a");
    const BackupEntry made = backup_at(NOON_MS, false);
    // The same instant and nonce as the restore below, so that the final name is taken.
    nonces_ = [] { return Result<std::string>(std::string(32, '7')); };
    // The final name takes the first 12 of the 32 nonce characters, and the time in the local
    // zone.
    const std::string name =
        "Lumaret-Restored-" + format_local_time(NOON_MS, "%Y%m%d-%H%M%S") + "-" + std::string(12, '7');
    write_file(parent() / name / "mine.md", "the user's own");
    EXPECT_EQ(restore_backup_run(paths(), made.id, parent(), at(NOON_MS)).message(), RESTORE_TARGET_EXISTS);
    // Listing both levels shows that the temporary folder is gone and that the folder already
    // there was neither filled nor replaced.
    EXPECT_EQ(names_in(parent()), std::vector<std::string>{name});
    EXPECT_EQ(names_in(parent() / name), std::vector<std::string>{"mine.md"});
}

TEST_F(Restore, AnEmptyVaultRestoresToAnEmptyFolder) {
    const BackupEntry made = backup_at(NOON_MS, true);
    EXPECT_EQ(made.files, 0u);
    auto restored = restore_backup_run(paths(), made.id, parent(), at(NOON_MS));
    ASSERT_TRUE(restored.ok()) << restored.message();
    // An empty backup still has to produce a real folder, not just a path that was reported as
    // restored.
    EXPECT_TRUE(std::filesystem::is_directory(*restored));
    EXPECT_TRUE(names_in(*restored).empty());
}

}  // namespace
}  // namespace lumaret::backups
