// The note index build: reuse of unchanged notes without opening them, the disk cache across a
// restart, digests for notes without a native stamp, parallel parsing, progress events, skipped
// notes, the caps and the index lock.

#include "vault/index.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <stdexcept>

#include "common/json.h"
#include "index_fixture.h"
#include "vault/index_cache.h"

namespace lumaret::vault {
namespace {

using index_testing::IndexFixture;
using index_testing::let_changes_settle;
using index_testing::paths_of;
namespace fs = std::filesystem;

// Scans generated vaults and checks what is reused: take_opens() tells how many notes were opened
// since it was last read, and reused how many were taken over from memory or disk. Tests write
// notes, wait with let_changes_settle() where stamps must count, scan, then change something and
// scan again. reset_note_index_for_tests() stands for a restart, after which the disk cache alone
// can supply entries. The generated text varies by number, so that mixed-up notes show: 10 gives
// tag t3, alias N10, a link to Note 11 and #topic1.
std::string note_text(int i) {
    return "---\ntags: [t" + std::to_string(i % 7) + "]\naliases: N" + std::to_string(i) +
           "\n---\n# Heading " + std::to_string(i) + "\nSee [[Note " + std::to_string(i + 1) +
           "|next]] and #topic" + std::to_string(i % 3) +
           " here.\n\n## Part\nMore words in the body of note " + std::to_string(i) + ".\n";
}

class NoteIndexBuild : public IndexFixture {
protected:
    // Spreads the notes over five folders: 7 becomes notes/sub2/Note 7.md. Several tests build
    // these paths by hand, so a change here must be carried over to them.
    void write_notes(int count, const std::string& folder = "notes") {
        for (int i = 0; i < count; ++i) {
            note(folder + "/sub" + std::to_string(i % 5) + "/Note " + std::to_string(i) + ".md",
                 note_text(i));
        }
    }
    // Shard 3 gives index-03.bin; the name must match what the index writes, as a test renames the
    // file it expects there.
    std::string cache_file(uint32_t shard) const {
        char name[32];
        std::snprintf(name, sizeof name, "index-%02u.bin", shard);
        return (cache_folder() / name).string();
    }
};

TEST_F(NoteIndexBuild, RescanOfAnUnchangedVaultOpensNoNote) {
    write_notes(40);
    let_changes_settle();
    const IndexScanResult first = scan_ok();
    EXPECT_EQ(first.notes.size(), 40u);
    EXPECT_EQ(first.reused, 0u);
    // Reading the counter also sets it to zero, so the next check sees the second scan's opens
    // alone.
    EXPECT_EQ(take_opens(), 40u);

    const IndexScanResult second = scan_ok();
    EXPECT_EQ(take_opens(), 0u);
    EXPECT_EQ(second.reused, 40u);
    EXPECT_EQ(second.notes, first.notes);
}

TEST_F(NoteIndexBuild, RestartReusesTheProtectedDiskCache) {
    write_notes(40);
    note("secret.md", "# Zanzibar-unique-heading\nplain words here");
    let_changes_settle();
    const IndexScanResult first = scan_ok();
    ASSERT_EQ(take_opens(), 41u);

    // The cache holds no readable note text.
    size_t shard_files = 0;
    for (const auto& entry : fs::directory_iterator(cache_folder())) {
        ++shard_files;
        const std::string bytes = index_testing::read_file(entry.path());
        EXPECT_EQ(bytes.substr(0, 4), "LMP1");
        EXPECT_EQ(bytes.find("Zanzibar"), std::string::npos);
    }
    // Without a file the loop above would have checked nothing.
    EXPECT_GT(shard_files, 0u);

    reset_note_index_for_tests();  // a new process: only the disk cache is left
    const IndexScanResult after_restart = scan_ok();
    EXPECT_EQ(take_opens(), 0u);
    EXPECT_EQ(after_restart.reused, 41u);
    EXPECT_EQ(after_restart.notes, first.notes);
}

// One shard's notes hold far more cache text than its file may: after a restart the notes left out
// are parsed again, yet the shard would be written exactly as it is, so no file is replaced, on the
// first restart or on later ones, and each restart reuses as many notes as the last.
TEST_F(NoteIndexBuild, AnUnchangedVaultRewritesNoShardEvenWhenAShardIsFull) {
    write_notes(10);
    // Names are tried until 20 of them fall into this shard; at about 200 KiB each they come to
    // some 4 MB, while its file takes in seven of them.
    const uint32_t full_shard = 3;
    int big_notes = 0;
    for (int k = 0; big_notes < 20; ++k) {
        const std::string path = "big/Note " + std::to_string(k) + ".md";
        if (shard_of_path(path) != full_shard) continue;
        note(path, "---\nblob: " + std::string(200 * 1024, 'z') + "\n---\n# Big\n");
        ++big_notes;
    }
    let_changes_settle();
    // A shard replaced by a newly written file gets another inode, so equal maps mean that the
    // same files stayed in place.
    auto inodes = [&] {
        std::map<std::string, ino_t> out;
        for (const auto& entry : fs::directory_iterator(cache_folder())) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) == 0) out[entry.path().filename()] = st.st_ino;
        }
        return out;
    };
    const IndexScanResult cold = scan_ok();
    ASSERT_EQ(cold.notes.size(), 30u);
    const auto written = inodes();
    // Two empty maps would be equal and prove nothing.
    ASSERT_FALSE(written.empty());

    scan_ok();
    EXPECT_EQ(inodes(), written) << "a rescan in the same process";
    std::optional<uint64_t> reused;
    for (int restart = 1; restart <= 2; ++restart) {
        reset_note_index_for_tests();
        const IndexScanResult after = scan_ok();
        EXPECT_EQ(after.notes, cold.notes);
        EXPECT_EQ(inodes(), written) << "restart " << restart;
        // Every ordinary note and the big ones that fit: seven of them.
        EXPECT_EQ(after.reused, 17u) << "restart " << restart;
        if (reused) {
            EXPECT_EQ(after.reused, *reused);
        }
        reused = after.reused;
    }
}

TEST_F(NoteIndexBuild, EditedNotesAreParsedAgainAndDeletedOnesDisappear) {
    write_notes(10);
    let_changes_settle();
    scan_ok();
    take_opens();

    note("notes/sub1/Note 1.md", "# Brand new heading\n");
    fs::remove(vault() / "notes/sub2/Note 2.md");
    let_changes_settle();
    const IndexScanResult second = scan_ok();
    // The edited note is opened; of ten notes one was edited and one removed, which leaves eight
    // to reuse.
    EXPECT_EQ(take_opens(), 1u);
    EXPECT_EQ(second.reused, 8u);
    ASSERT_EQ(second.notes.size(), 9u);
    for (const auto& meta : second.notes) {
        EXPECT_NE(meta.path, "notes/sub2/Note 2.md");
        if (meta.path == "notes/sub1/Note 1.md") {
            ASSERT_EQ(meta.headings.size(), 1u);
            EXPECT_EQ(meta.headings[0].text, "Brand new heading");
        }
    }

    // The cache followed both changes.
    reset_note_index_for_tests();
    // No opens here, and equal notes, show that the edited note was stored anew and the deleted
    // one did not come back from disk.
    const IndexScanResult restarted = scan_ok();
    EXPECT_EQ(take_opens(), 0u);
    EXPECT_EQ(restarted.notes, second.notes);
}

TEST_F(NoteIndexBuild, NotesWithoutNativeStampAreConfirmedByTheirDigest) {
    write_notes(6);
    let_changes_settle();
    IndexTestHooks no_stamps;
    no_stamps.walk_scan_start_ms = 0;  // every note looks freshly changed
    install_hooks(no_stamps);

    const IndexScanResult first = scan_ok();
    // With stamps ruled out by the hook, reuse has to be earned by reading the note and comparing
    // its digest: the next scan still opens six notes, yet counts six as reused.
    EXPECT_EQ(take_opens(), 6u);
    const IndexScanResult second = scan_ok();
    EXPECT_EQ(take_opens(), 6u) << "read and hashed, not parsed";
    EXPECT_EQ(second.reused, 6u);
    EXPECT_EQ(second.notes, first.notes);

    // Changed bytes under a digest are parsed again.
    note("notes/sub0/Note 0.md", "# Changed\n");
    const IndexScanResult third = scan_ok();
    EXPECT_EQ(third.reused, 5u);
    take_opens();

    // Once the notes get native stamps, the stamps replace the digests, on disk too.
    install_hooks({});
    let_changes_settle();
    EXPECT_EQ(scan_ok().reused, 6u);
    // The remembered entries still hold digests, so this scan reads all six once more to confirm
    // them; the stamps it stores let the next one open none.
    EXPECT_EQ(take_opens(), 6u);
    EXPECT_EQ(scan_ok().reused, 6u);
    EXPECT_EQ(take_opens(), 0u);
    reset_note_index_for_tests();
    EXPECT_EQ(scan_ok().reused, 6u);
    EXPECT_EQ(take_opens(), 0u);
}

TEST_F(NoteIndexBuild, OneThreadAndFourGiveTheSameResult) {
    // Enough notes for every stage to share its work out: the walk, the table lookups, the parsing.
    write_notes(PARALLEL_LOOKUP_MIN_NOTES + 100);
    let_changes_settle();
    // Gets one entry per scan, the cold one and then the rescan, for 1, 4 and 16 processors in
    // turn: 0, 0, 4, 0, 4, 0. A 0 stands both for parsing without workers on one processor and for
    // a rescan with nothing to parse; 16 processors still give four workers.
    std::vector<unsigned> workers;
    auto run_with = [&](unsigned processors) {
        // Gives each processor count a cold start. The disk cache stays off as well, since entries
        // loaded from it would leave nothing to parse.
        reset_note_index_for_tests();
        IndexTestHooks hooks;
        hooks.available_parallelism = processors;
        hooks.on_parse_workers = [&](unsigned n) { workers.push_back(n); };
        install_hooks(hooks);
        IndexScanResult cold = scan_ok(/*with_cache=*/false);
        take_opens();
        const IndexScanResult rescan = scan_ok(false);
        EXPECT_EQ(take_opens(), 0u) << processors << " processors";
        EXPECT_EQ(rescan.reused, rescan.notes.size());
        EXPECT_TRUE(rescan.notes == cold.notes);
        return cold;
    };
    const IndexScanResult serial = run_with(1);
    const IndexScanResult parallel = run_with(4);
    const IndexScanResult capped = run_with(16);
    // The rescans parse nothing, so only the cold scans report.
    EXPECT_EQ(workers, (std::vector<unsigned>{0, 0, 4, 0, 4, 0}));
    // Compared whole, but not printed whole when they differ.
    EXPECT_TRUE(json::write(serial) == json::write(parallel));
    EXPECT_TRUE(json::write(serial) == json::write(capped));
    EXPECT_EQ(serial.notes.size(), PARALLEL_LOOKUP_MIN_NOTES + 100);
}

TEST_F(NoteIndexBuild, TheSharedReplyEqualsTheRecord) {
    write_notes(12);
    // The quotes in the name need escaping in JSON, so both ways of writing the reply have to
    // escape alike.
    note("odd \"name\".md", "text with \\ and \"quotes\"");
    auto scan = scan_note_index(vault().string(), cache_dir());
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->to_json(), json::write(scan->to_result()));
}

TEST_F(NoteIndexBuild, ParallelParsingStartsAt128QueuedNotes) {
    write_notes(127);
    let_changes_settle();
    std::vector<unsigned> workers;
    IndexTestHooks hooks;
    hooks.available_parallelism = 2;
    hooks.on_parse_workers = [&](unsigned n) { workers.push_back(n); };
    install_hooks(hooks);
    scan_ok(false);
    note("extra.md", "one more");
    // extra.md makes 128 notes. Without the reset it alone would wait for parsing, and the
    // threshold would not be reached.
    reset_note_index_for_tests();
    scan_ok(false);
    EXPECT_EQ(workers, (std::vector<unsigned>{0, 2}));
}

TEST_F(NoteIndexBuild, SortsByLowerCasedPath) {
    // Three names begin with a once lower-cased, so their second byte decides: space, full stop,
    // slash. The first byte of a lower-cased Ä lies above ASCII, so that name comes last.
    for (const char* name : {"b.md", "A.md", "a/c.md", "Ä.md", "a b.md"}) note(name, "x");
    const IndexScanResult result = scan_ok();
    // Compared as bytes of the lower-cased text: " " < "." < "/" < letters < non-ASCII.
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{"a b.md", "A.md", "a/c.md", "b.md", "Ä.md"}));
    EXPECT_EQ(paths_of(scan_ok()), paths_of(result));

    // A rename changes the order of the next scan.
    fs::rename(vault() / "b.md", vault() / "0.md");
    EXPECT_EQ(paths_of(scan_ok()), (std::vector<std::string>{"0.md", "a b.md", "A.md", "a/c.md", "Ä.md"}));
}

TEST_F(NoteIndexBuild, UnreadableTextIsSkippedAndCounted) {
    note("good.md", "# fine");
    note("bad.md", "broken \xFF bytes");
    note(std::string("name-\xFF.md"), "fine text, but the name is no UTF-8");
    const IndexScanResult result = scan_ok();
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{"good.md"}));
    EXPECT_EQ(result.skipped_count, 2u);
    std::vector<std::string> skipped = result.skipped_files;
    std::sort(skipped.begin(), skipped.end());
    // The bad byte of the name appears as U+FFFD, whose UTF-8 form is EF BF BD, so the list itself
    // stays valid text.
    EXPECT_EQ(skipped, (std::vector<std::string>{"bad.md", "name-\xEF\xBF\xBD.md"}));
}

TEST_F(NoteIndexBuild, ProgressEventsAtStartAfterTheWalkAndAtTheEnd) {
    // The payload names the vault as the caller gave it, not its canonical form.
    const std::string given = (vault() / "." / "").string();
    auto scan_given = [&] { return refresh_vault_index(given, cache_dir()); };

    ASSERT_TRUE(scan_given().ok());
    const std::string empty = json::write(
        json::Value(json::Array{json::Value(given), json::Value(uint64_t{0}), json::Value(uint64_t{0})}));
    // An empty vault has nothing to parse, so the start and end events are the only two, both with
    // 0 done and 0 skipped.
    EXPECT_EQ(sink_->payloads(INDEX_PROGRESS_EVENT), (std::vector<std::string>{empty, empty}));

    note("a.md", "a");
    note("b.md", "b");
    note("bad.md", "\xFF");
    let_changes_settle();
    sink_->clear();
    ASSERT_TRUE(scan_given().ok());
    auto payload = [&](uint64_t done, uint64_t skipped) {
        return json::write(
            json::Value(json::Array{json::Value(given), json::Value(done), json::Value(skipped)}));
    };
    const auto cold = sink_->payloads(INDEX_PROGRESS_EVENT);
    // Further events may come during parsing, so just the first two and the last are fixed.
    ASSERT_GE(cold.size(), 3u);
    EXPECT_EQ(cold[0], payload(0, 0));
    EXPECT_EQ(cold[1], payload(0, 0)) << "after the walk, since notes wait for parsing";
    // Skipped notes count as done too: three notes, one of them bad, end as 3 and 1.
    EXPECT_EQ(cold.back(), payload(3, 1));

    sink_->clear();
    // The bad note is read again each time; with it moved away every note is taken over.
    fs::remove(vault() / "bad.md");
    // With nothing waiting to be parsed the event after the walk is left out, which leaves the
    // start and the end.
    ASSERT_TRUE(scan_given().ok());
    EXPECT_EQ(sink_->payloads(INDEX_PROGRESS_EVENT),
              (std::vector<std::string>{payload(0, 0), payload(2, 0)}));
}

TEST_F(NoteIndexBuild, RefusesPathsThatAreNoVaultFolderWithoutEvents) {
    auto missing = refresh_vault_index((root() / "nowhere").string(), cache_dir());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "Cannot open vault: No such file or directory (os error 2)");

    note("file.md", "x");
    auto file = refresh_vault_index((vault() / "file.md").string(), cache_dir());
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.message(), "Expected a vault directory");
    // Both refusals come before the start event, so the page hears nothing of a scan that did not
    // begin.
    EXPECT_TRUE(sink_->payloads(INDEX_PROGRESS_EVENT).empty());
}

TEST_F(NoteIndexBuild, AFaultInsideAScanMakesTheIndexUnusable) {
    // 200 notes are above the 128 at which parsing is shared out, so with four processors the
    // exception has to travel from a worker to the caller; with one there are no workers.
    for (unsigned processors : {1u, 4u}) {
        // Lifts the unusable state that the previous round left.
        reset_note_index_for_tests();
        write_notes(200);
        IndexTestHooks hooks;
        hooks.available_parallelism = processors;
        hooks.on_note_open = [](const fs::path& path) {
            if (path.filename() == "Note 150.md") throw std::runtime_error("fault while reading");
        };
        install_hooks(hooks);
        EXPECT_THROW((void)scan(), std::runtime_error) << processors << " processors";

        // With the throwing hook gone, the error below comes from the state that the fault left
        // behind.
        install_hooks({});
        auto after = scan();
        ASSERT_FALSE(after.ok());
        EXPECT_EQ(after.message(), "Cannot access note index");
    }
}

TEST_F(NoteIndexBuild, AnotherVaultReplacesTheMemoryButNotTheDiskCache) {
    write_notes(5);
    // The other vault's note goes to a shard that holds none of the first vault's notes; a shared
    // shard would be taken over by the vault that wrote it last.
    std::set<uint32_t> used;
    for (int i = 0; i < 5; ++i)
        used.insert(shard_of_path("notes/sub" + std::to_string(i) + "/Note " + std::to_string(i) + ".md"));
    std::string other_name = "o.md";
    for (int k = 0; used.count(shard_of_path(other_name)); ++k) other_name = "o" + std::to_string(k) + ".md";
    const fs::path other = root() / "other";
    index_testing::write_file(other / other_name, "other vault");
    let_changes_settle();

    scan_ok();
    // Memory holds one vault at a time, so this drops the first vault's entries; the next scan has
    // to find them on disk.
    ASSERT_TRUE(refresh_vault_index(other.string(), cache_dir()).ok());
    take_opens();
    const IndexScanResult back = scan_ok();
    EXPECT_EQ(back.reused, 5u) << "read back from the disk cache";
    EXPECT_EQ(take_opens(), 0u);

    // Without a cache the first vault's notes are read again.
    reset_note_index_for_tests();
    scan_ok(false);
    ASSERT_TRUE(refresh_vault_index(other.string(), std::nullopt).ok());
    take_opens();
    EXPECT_EQ(scan_ok(false).reused, 0u);
    EXPECT_EQ(take_opens(), 5u);
}

TEST_F(NoteIndexBuild, NotesWhoseLinksRepeatTheirTextStayOutOfTheDiskCache) {
    note("only-link.md", "[[Target]]\n");
    note("long-link.md", "intro\n" + std::string(300, 'x') + " [[Target]]\n");
    note("normal.md", "# Title\nsee [[Target]] here\nmore text follows\n");
    let_changes_settle();
    scan_ok();
    EXPECT_EQ(take_opens(), 3u);
    EXPECT_EQ(scan_ok().reused, 3u) << "kept in memory";
    EXPECT_EQ(take_opens(), 0u);

    reset_note_index_for_tests();
    std::vector<std::string> opened;
    // The hook may run on several parsing threads at once, so the list needs a lock; it is sorted
    // later because their order is not fixed.
    std::mutex m;
    IndexTestHooks hooks;
    hooks.on_note_open = [&](const fs::path& p) {
        std::lock_guard lock(m);
        opened.push_back(p.filename().string());
    };
    install_hooks(hooks);
    const IndexScanResult restarted = scan_ok();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"long-link.md", "only-link.md"}));
    EXPECT_EQ(restarted.reused, 1u);
}

TEST_F(NoteIndexBuild, ANoteAboveTheEntryCapIsReturnedButNotRemembered) {
    // 600 KiB of front matter is over the cap for one entry, while the 200 KiB notes of the
    // full-shard test are under it.
    note("huge.md", "---\nbig: " + std::string(600 * 1024, 'v') + "\n---\nbody\n");
    note("small.md", "body");
    let_changes_settle();
    EXPECT_EQ(scan_ok().notes.size(), 2u);
    take_opens();
    const IndexScanResult second = scan_ok();
    EXPECT_EQ(second.notes.size(), 2u);
    EXPECT_EQ(second.reused, 1u);
    EXPECT_EQ(take_opens(), 1u);
}

TEST_F(NoteIndexBuild, ACacheBaseInsideTheVaultIsNotUsed) {
    write_notes(3);
    let_changes_settle();
    const fs::path inside = vault() / "cache";
    ASSERT_TRUE(refresh_vault_index(vault().string(), inside).ok());
    // The scan succeeds without a cache; a folder made here would put the index's own files among
    // the user's notes.
    EXPECT_FALSE(fs::exists(inside));
    reset_note_index_for_tests();
    take_opens();
    ASSERT_TRUE(refresh_vault_index(vault().string(), inside).ok());
    // Three opens after the reset show that no entry came back from disk.
    EXPECT_EQ(take_opens(), 3u);
}

TEST_F(NoteIndexBuild, AShardReplacedByALinkIsNeitherReadNorWritten) {
    write_notes(30);
    let_changes_settle();
    scan_ok();
    // Turn the shard of one note into a link to a file elsewhere.
    const std::string victim = "notes/sub3/Note 3.md";
    const fs::path shard_file = cache_file(shard_of_path(victim));
    const fs::path elsewhere = root() / "elsewhere.bin";
    // The link leads to the unchanged shard bytes, so an index that followed it would find its own
    // entries; the opens counted below show that it did not.
    fs::rename(shard_file, elsewhere);
    fs::create_symlink(elsewhere, shard_file);
    const std::string elsewhere_bytes = index_testing::read_file(elsewhere);

    // Other notes can share the victim's shard, so the expected number of opens is counted, not
    // assumed to be one.
    size_t in_shard = 0;
    for (int i = 0; i < 30; ++i) {
        if (shard_of_path("notes/sub" + std::to_string(i % 5) + "/Note " + std::to_string(i) + ".md") ==
            shard_of_path(victim)) {
            ++in_shard;
        }
    }
    reset_note_index_for_tests();
    take_opens();
    scan_ok();
    EXPECT_EQ(take_opens(), in_shard) << "the linked shard's notes are parsed again";
    EXPECT_EQ(index_testing::read_file(elsewhere), elsewhere_bytes) << "the link's target is never written";
    // Writing the shard anew by replacing the file would have removed the link.
    EXPECT_TRUE(fs::is_symlink(shard_file));
}

}  // namespace
}  // namespace lumaret::vault
