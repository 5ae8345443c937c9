// The version store: the five-minute rule, unchanged texts, forced versions and their stamps, the
// cap of 25, folder names, and the three history commands through the dispatch.

#include "vault/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/time.h"
#include "vault/notes.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using vault_testing::CommandAnswer;
using vault_testing::names_in;
using vault_testing::read_file;
using vault_testing::TempVault;
using vault_testing::write_file;

// Checks the version store against real files in a temporary vault: a test puts a note on disk,
// triggers a version through a full save, a direct snapshot call or a dispatched command, then
// looks at what lies in the note's history folder. A version's time is carried by its file name,
// so the tests make time pass by renaming versions instead of waiting. Direct snapshot calls come
// in two kinds that differ only in the last argument: with the coming text the save is ordinary
// and may be skipped, with nullopt it is forced.
class History : public TempVault {
protected:
    std::filesystem::path history(const std::string& rel) const { return note_history_dir(vault(), rel); }

    // Version timestamps of a note, newest first.
    std::vector<uint64_t> stamps(const std::string& rel) const {
        // Cuts the four characters of ".bak" and parses the rest, so a version with a name such as
        // "notes.bak" would make std::stoull throw; tests that plant such names must check the
        // listing instead.
        std::vector<uint64_t> out;
        for (const auto& name : names_in(history(rel))) {
            if (name.ends_with(".bak")) out.push_back(std::stoull(name.substr(0, name.size() - 4)));
        }
        // Sorting through reverse iterators gives descending order: front() and [0] are the newest
        // version, back() is the oldest.
        std::sort(out.rbegin(), out.rend());
        return out;
    }

    // Moves a version to another timestamp, as if it had been written then.
    void restamp(const std::string& rel, uint64_t from, uint64_t to) const {
        // Only the name changes, the text stays. The target stamp must be free, because a rename
        // onto an existing version would silently replace it.
        std::filesystem::rename(history(rel) / (std::to_string(from) + ".bak"),
                                history(rel) / (std::to_string(to) + ".bak"));
    }

    // What gets stored is the text now on disk; new_text is only what the caller is about to
    // write. The note itself is not changed, so a test can call this repeatedly against the same
    // file.
    Status ordinary(const std::string& rel, std::string_view new_text) const {
        return save_history_snapshot(vault(), rel, vault() / rel, new_text);
    }
    Status forced(const std::string& rel) const {
        return save_history_snapshot(vault(), rel, vault() / rel, std::nullopt);
    }
};

// Each save keeps the text it replaces, not the one it writes. Saving v2 therefore stores v1,
// saving v3 right after stores nothing, and saving v4 once the interval has passed stores v3; v2
// never enters the history.
TEST_F(History, OrdinarySavesKeepAVersionAtMostEveryFiveMinutes) {
    write_file(vault() / "a.md", "v1");
    ASSERT_TRUE(write_note_locked(vault(), "a.md", "v2").ok());
    auto first = stamps("a.md");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(read_file(history("a.md") / (std::to_string(first[0]) + ".bak")), "v1");

    ASSERT_TRUE(write_note_locked(vault(), "a.md", "v3").ok());
    EXPECT_EQ(stamps("a.md").size(), 1u);  // within five minutes

    // The clock is read before the save, so by the time the save looks, the version is at least
    // the full interval old; an age of exactly the interval must already count as enough.
    uint64_t five_minutes_ago = now_unix_ms() - HISTORY_MIN_INTERVAL_MS;
    restamp("a.md", first[0], five_minutes_ago);
    ASSERT_TRUE(write_note_locked(vault(), "a.md", "v4").ok());
    auto later = stamps("a.md");
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(read_file(history("a.md") / (std::to_string(later[0]) + ".bak")), "v3");

    // The same text as on disk never makes a version, however old the newest is.
    restamp("a.md", later[0], five_minutes_ago - 10);
    // Both versions are now at least five minutes old, so the interval no longer holds anything
    // back and only the equality with the text on disk can prevent a version. The 10 ms offset
    // above keeps the two stamps apart.
    ASSERT_TRUE(ordinary("a.md", "v4").ok());
    EXPECT_EQ(stamps("a.md").size(), 2u);
}

TEST_F(History, ForcedVersionsAreAlwaysKeptWithStrictlyIncreasingStamps) {
    write_file(vault() / "a.md", "one");
    ASSERT_TRUE(forced("a.md").ok());
    write_file(vault() / "a.md", "two");
    ASSERT_TRUE(forced("a.md").ok());
    auto two = stamps("a.md");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_GT(two[0], two[1]);

    // A version stamped in the future suppresses ordinary versions, and forced ones go one after it.
    uint64_t future = now_unix_ms() + 3'600'000;
    // One hour ahead of the clock. The newest stamp alone decides, so an ordinary save sees no
    // elapsed interval, and a forced one cannot use the current time without sorting below it.
    restamp("a.md", two[0], future);
    write_file(vault() / "a.md", "three");
    ASSERT_TRUE(ordinary("a.md", "four").ok());
    EXPECT_EQ(stamps("a.md").size(), 2u);
    ASSERT_TRUE(forced("a.md").ok());
    EXPECT_EQ(stamps("a.md").front(), future + 1);
    EXPECT_EQ(read_file(history("a.md") / (std::to_string(future + 1) + ".bak")), "three");
}

// Two windows have a lock each, so two saves of one note can choose their version's name at the
// same moment; neither version may replace the other.
TEST_F(History, VersionsSavedAtTheSameMomentByTwoWritersAreBothKept) {
    write_file(vault() / "a.md", "current");
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 6;  // 24 versions, within the 25 kept
    std::barrier start(WRITERS);
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Lines the four threads up before each round, so that they are likely to pick a
                // stamp within the same millisecond.
                start.arrive_and_wait();
                // A failure is counted and the loop goes on: a thread that left early would keep
                // the others waiting at the barrier for ever.
                if (!forced("a.md").ok()) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    auto kept = stamps("a.md");
    // Names in a folder are unique, so a version that replaced another shows up here as a count
    // below 4 * 6 = 24.
    EXPECT_EQ(kept.size(), static_cast<size_t>(WRITERS * ROUNDS));
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
}

TEST_F(History, KeepsTheNewestTwentyFive) {
    write_file(vault() / "a.md", "current");
    std::filesystem::create_directories(history("a.md"));
    // Stamps 1000 to 1024 fill the cap of 25 exactly and are far older than the interval. The save
    // below adds a 26th, so 1000 must go and 1001 becomes the oldest.
    for (uint64_t t = 1000; t < 1025; ++t) write_file(history("a.md") / (std::to_string(t) + ".bak"), "old");
    write_file(history("a.md") / "notes.txt", "not a version");
    ASSERT_TRUE(ordinary("a.md", "next").ok());
    auto kept = stamps("a.md");
    ASSERT_EQ(kept.size(), HISTORY_MAX_VERSIONS);
    EXPECT_EQ(kept.back(), 1001u);  // the oldest went
    EXPECT_TRUE(std::filesystem::exists(history("a.md") / "notes.txt"));
}

TEST_F(History, FolderNamesFollowTheRelativePathAsGiven) {
    EXPECT_EQ(history("a/b c.md").filename(), "a%2Fb%20c.md");
    EXPECT_EQ(history("a\\b.md").filename(), "a%5Cb.md");
    // Encoding works on UTF-8 bytes: each of the seven Cyrillic letters takes two bytes and so
    // becomes six characters, while ".md" stays as it is.
    EXPECT_EQ(history("Заметка.md").filename(), "%D0%97%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0.md");
    EXPECT_EQ(history("a/b.md").parent_path(), vault() / ".lumaret/history");

    std::string long_rel = std::string(85, '/') + "x";  // 85 * 3 + 1 = 256 encoded characters
    // From 256 characters on, the encoded name gives way to a digest of the path as given, not of
    // its encoded form; 255 is the longest name still used directly.
    EXPECT_EQ(history(long_rel).filename(), "sha256-" + sha256_hex(long_rel));
    std::string just_short = std::string(85, '/');  // 255 encoded characters
    EXPECT_EQ(history(just_short).filename().native().size(), 255u);

    // Each part of this path is short enough for a file name, but the encoded whole is 5 + 3 + 120
    // + 3 + 122 + 3 = 256 characters, so a note that can be saved still needs the digest folder.
    std::string deep = "notes/" + std::string(120, 'x') + "/" + std::string(122, 'y') + ".md";
    write_file(vault() / deep, "v1");
    ASSERT_TRUE(write_note_locked(vault(), deep, "v2").ok());
    EXPECT_EQ(names_in(history(deep)).size(), 1u);
    EXPECT_EQ(history(deep).filename(), "sha256-" + sha256_hex(deep));
}

TEST_F(History, FailuresNameTheNoteAndTheSystemError) {
    EXPECT_EQ(forced("missing.md").message(),
              "Cannot back up missing.md: No such file or directory (os error 2)");

    write_file(vault() / "b.md", "x");
    write_file(vault() / ".lumaret/history", "a file in the way");
    EXPECT_EQ(forced("b.md").message(), "Cannot create history for b.md: Not a directory (os error 20)");
    // Clears the blocking file, or the history folder for the next case could not be created.
    std::filesystem::remove_all(vault() / ".lumaret");

    write_file(vault() / "a.md", "x");
    std::filesystem::create_directories(history("a.md"));
    // The largest 64-bit value. A forced version would need the stamp after it, which does not
    // exist, so the save has to fail and not wrap round to 0.
    write_file(history("a.md") / "18446744073709551615.bak", "x");
    EXPECT_EQ(forced("a.md").message(), INVALID_HISTORY_TIMESTAMP);
}

TEST_F(History, ListingShowsVersionsNewestFirst) {
    // A note without a history folder has an empty list, not an error.
    EXPECT_EQ(call("list_note_snapshots", {{"relPath", "a.md"}}).body, "[]");

    std::filesystem::create_directories(history("a.md"));
    write_file(history("a.md") / "100.bak", "hundred");
    write_file(history("a.md") / "+300.bak", "x");
    write_file(history("a.md") / "notes.bak", "named");
    write_file(history("a.md") / "17.BAK", "upper case");
    write_file(history("a.md") / "200.txt", "other");
    std::filesystem::create_directories(history("a.md") / "400.bak");
    CommandAnswer listed = call("list_note_snapshots", {{"relPath", "a.md"}});
    ASSERT_TRUE(listed.ok) << listed.error;
    // The folder 400.bak, the upper-case suffix and the .txt file are left out. "+300" parses as
    // 300 and leads the list; "notes" does not parse, gets timestamp 0 and comes last.
    EXPECT_EQ(listed.body,
              "[{\"id\":\"+300.bak\",\"rel_path\":\"a.md\",\"timestamp_ms\":300,\"size_bytes\":1},"
              "{\"id\":\"100.bak\",\"rel_path\":\"a.md\",\"timestamp_ms\":100,\"size_bytes\":7},"
              "{\"id\":\"notes.bak\",\"rel_path\":\"a.md\",\"timestamp_ms\":0,\"size_bytes\":5}]");
}

TEST_F(History, ReadingAVersionAcceptsPlainFileNamesOnly) {
    std::filesystem::create_directories(history("a.md"));
    write_file(history("a.md") / "100.bak", "version text");
    EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "100.bak"}}).body,
              "\"version text\"");
    // Besides separators and a colon, two dots in a row are refused anywhere, even in "x..bak",
    // which could not leave the folder.
    for (const char* id : {"../x.bak", "a\\x.bak", "C:x.bak", "a/x.bak", "..", "x..bak"}) {
        EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", id}}).error,
                  INVALID_SNAPSHOT_ID)
            << id;
    }
    EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "9.bak"}}).error,
              "Failed to read snapshot: No such file or directory (os error 2)");
    EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", ""}}).error,
              "Failed to read snapshot: Is a directory (os error 21)");
    // The bytes FF and FE never occur in valid UTF-8, so the text cannot be returned as a JSON
    // string.
    write_file(history("a.md") / "5.bak", "\xFF\xFE");
    EXPECT_EQ(call("read_note_snapshot", {{"relPath", "a.md"}, {"snapshotId", "5.bak"}}).error,
              "Failed to read snapshot: stream did not contain valid UTF-8");
}

TEST_F(History, RestoringKeepsTheCurrentTextFirst) {
    write_file(vault() / "notes/a.md", "original");
    ASSERT_TRUE(write_note_locked(vault(), "notes/a.md", "edited").ok());
    auto before = stamps("notes/a.md");
    ASSERT_EQ(before.size(), 1u);

    // Within five minutes of the previous version the restore still keeps the current text.
    CommandAnswer restored =
        call("restore_note_snapshot",
             {{"relPath", "notes/a.md"}, {"snapshotId", std::to_string(before[0]) + ".bak"}});
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(read_file(vault() / "notes/a.md"), "original");
    // The reported time must be that of the file after the restore wrote it, so it is compared
    // with a fresh look at the disk.
    EXPECT_EQ(restored.body, "{\"path\":\"notes/a.md\",\"content\":\"original\",\"modified_ms\":" +
                                 std::to_string(file_modified_ms(vault() / "notes/a.md")) + "}");
    auto after = stamps("notes/a.md");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(read_file(history("notes/a.md") / (std::to_string(after[0]) + ".bak")), "edited");

    // A note that was deleted cannot be restored, and nothing is written.
    std::filesystem::remove(vault() / "notes/a.md");
    // The version still exists and its id is valid; the restore stops because the current text
    // cannot be kept first.
    CommandAnswer gone = call("restore_note_snapshot", {{"relPath", "notes/a.md"},
                                                        {"snapshotId", std::to_string(before[0]) + ".bak"}});
    EXPECT_EQ(gone.error, "Cannot back up notes/a.md: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(vault() / "notes/a.md"));

    // The note is still missing here, yet the answer is about the id: the id is checked before the
    // backup is tried.
    EXPECT_EQ(call("restore_note_snapshot", {{"relPath", "notes/a.md"}, {"snapshotId", "../x"}}).error,
              INVALID_SNAPSHOT_ID);
}

}  // namespace
}  // namespace lumaret::vault
