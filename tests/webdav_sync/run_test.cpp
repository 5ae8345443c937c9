// Whole WebDAV runs through the dispatch against Apache: the first, second and third run and the
// requests each sends, endpoint changes, links, oversized attachments, the attachment switch, the
// deletion log's cutoff, files deleted while the application was closed, a marked journal, refused
// guards, names the server could not hold, and local changes recorded while a run proceeds.

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/encoding.h"
#include "run_fixture.h"
#include "sync/tombstones.h"
#include "vault/demo_notes.h"
#include "vault/trash.h"

namespace lumaret::webdav_sync_testing {
namespace {

// The three runs differ in what the manifest knows: nothing, then the files without their tags,
// then the files with them. Each stage should cost fewer requests than the one before.
TEST_F(WebDavRuns, FirstSecondAndThirdRunSendOnlyWhatTheyNeed) {
    Device a = device("a");
    write_file(a.at("One.md"), "one");
    write_file(a.at("Folder/Two.md"), "two");
    write_file(a.at("Folder/Sub/Board.canvas"), "{}");

    size_t before = sent_so_far();
    json::Value first = synced(a);
    EXPECT_EQ(first.find("message")->as_string(), "WebDAV sync complete (↑3 ↓0 ✕0)");
    EXPECT_EQ(first.find("provider")->as_string(), "webdav");
    auto lines = requests_since(before);
    ASSERT_EQ(count(lines, "PUT"), 3u);
    for (const auto& line : lines) {
        if (line.method == "PUT") {
            // `If-None-Match: *` lets the PUT succeed only where no file exists yet, so a first
            // upload cannot overwrite one that another device has just created.
            EXPECT_EQ(line.if_none_match, "*") << line.path;
        }
    }
    EXPECT_EQ(server_.read_file("Shared/Folder/Sub/Board.canvas"), "{}");
    EXPECT_EQ(stored(a).history.size(), 1u);
    auto records = page_->records("a");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().phase, "scan");
    EXPECT_EQ(records.back().phase, "finish");

    // Apache answers a PUT without a tag, so the second run reads each uploaded file once.
    before = sent_so_far();
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    lines = requests_since(before);
    EXPECT_EQ(count(lines, "PUT"), 0u);
    // A multiset, so that a file read twice would show up as an extra entry.
    std::multiset<std::string> gets;
    for (const auto& line : lines) {
        if (line.method == "GET") gets.insert(line.path);
    }
    EXPECT_EQ(gets, (std::multiset<std::string>{"/dav/Shared/.lumaret_tombstones.json", "/dav/Shared/One.md",
                                                "/dav/Shared/Folder/Two.md", "/dav/Shared/Folder/Sub/Board.canvas"}));

    // Now every tag is known: one MKCOL, one listing per folder and the deletion log, nothing more.
    before = sent_so_far();
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    lines = requests_since(before);
    std::multiset<std::string> seen;
    for (const auto& line : lines) seen.insert(line.method + " " + line.path);
    // Five requests in all: one MKCOL, three listings for the root, Folder and Folder/Sub, and one
    // GET. No note is read, because the listed tags match the stored ones.
    EXPECT_EQ(seen, (std::multiset<std::string>{"MKCOL /dav/Shared", "PROPFIND /dav/Shared/",
                                                "PROPFIND /dav/Shared/Folder/", "PROPFIND /dav/Shared/Folder/Sub/",
                                                "GET /dav/Shared/.lumaret_tombstones.json"}));
    // Runs that transferred nothing are entered in the history too.
    EXPECT_EQ(stored(a).history.size(), 3u);
}

// Apache's digest tags are the base64 of the content's SHA-1; one note in about 4,096 has a strong
// tag whose text begins with "W/". Such a note must be edited and deleted like any other.
std::string text_with_tag_beginning_w_slash() {
    // Two base64 characters carry 12 bits, hence one text in 64 × 64 = 4,096 on average. "W/"
    // stands for the values 22 and 63, so the loop looks for a digest whose first hexadecimal
    // digits are 5bf.
    for (int i = 0;; ++i) {
        std::string text = "note " + std::to_string(i);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        if (base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)).starts_with("W/")) {
            return text;
        }
    }
}

TEST_F(WebDavRuns, StrongTagThatBeginsLikeAWeakOneGuardsWrites) {
    Device a = device("a");
    const std::string text = text_with_tag_beginning_w_slash();
    write_file(a.at("Odd.md"), text);
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
    // This second run is needed: the PUT brought no tag, so only now is the file read and its tag
    // stored.
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    // The tag is stored without its quotation marks, which is why a strong one can look like the
    // `W/` prefix of a weak one.
    EXPECT_TRUE(stored(a).files.at("Odd.md").remote_etag.starts_with("W/"));
    // Known now, the tag spares the next run its read.
    size_t before = sent_so_far();
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    // The one GET is for the deletion log. Had the tag been taken for a weak one and not trusted,
    // the note would have been read as well.
    EXPECT_EQ(count(requests_since(before), "GET"), 1u);

    write_note(a, "Odd.md", text + " edited");
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
    EXPECT_EQ(server_.read_file("Shared/Odd.md"), text + " edited");
}

TEST_F(WebDavRuns, UntouchedDemoNoteTheServerLacksGoesToTheTrash) {
    Device a = device("a");
    // The note is written with exactly the text the application ships, which is what makes it
    // count as untouched.
    const vault::DemoEntry& demo = vault::DEMO_ENTRIES[0];
    write_file(a.at(std::string(demo.path)), demo.text);
    write_file(a.at("Mine.md"), "mine");
    // Mine.md is the one upload and the demo note the one deletion. The demo note is moved to the
    // local trash and never reaches the server.
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕1)");
    EXPECT_FALSE(fs::exists(a.at(std::string(demo.path))));
    EXPECT_EQ(trash_contents(a).count(std::string(demo.text)), 1u);
    EXPECT_FALSE(fs::exists(server_.data() / "Shared" / std::string(demo.path)));
}

TEST_F(WebDavRuns, AnotherFolderOrUserStartsAfreshAndKeepsTheHistory) {
    Device a = device("a");
    write_file(a.at("One.md"), "one");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
    server_.put_file("Other/There.md", "there");
    // Kept from before the change of folder, to show below that the manifest belongs to another
    // endpoint afterwards.
    const std::string old_endpoint = stored(a).endpoint_id;

    a.config.webdav_remote_dir = "Other";
    size_t before = sent_so_far();
    // One.md is missing from the new folder. Judged by the old manifest it would look deleted on
    // the server; starting afresh, the run uploads it and fetches There.md.
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓1 ✕0)");
    // The listed file is read once by the encryption check and once more for the decision.
    auto lines = requests_since(before);
    size_t reads = 0;
    for (const auto& line : lines) reads += line.method == "GET" && line.path == "/dav/Other/There.md" ? 1 : 0;
    EXPECT_EQ(reads, 2u);
    SyncManifest manifest = stored(a);
    EXPECT_NE(manifest.endpoint_id, old_endpoint);
    // The list of runs is carried over to the new endpoint, while the file entries are built anew:
    // One.md and There.md.
    EXPECT_EQ(manifest.history.size(), 2u);
    EXPECT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(read_file(a.at("There.md")), "there");
    EXPECT_EQ(server_.read_file("Other/One.md"), "one");
}

TEST_F(WebDavRuns, SymbolicLinkStopsTheRunBeforeTheListing) {
    Device a = device("a");
    write_file(a.at("One.md"), "one");
    fs::create_directory(a.at("Folder"));
    // The link sits in a subfolder and points to a note of the same vault, so neither its depth
    // nor its harmless target lets it through.
    fs::create_symlink(a.at("One.md"), a.at("Folder/Link.md"));
    size_t before = sent_so_far();
    EXPECT_EQ(sync(a).error, "Cannot sync a symbolic link: " + a.at("Folder/Link.md").string());
    // Not even the MKCOL was sent: the local files are scanned before the server is contacted.
    EXPECT_TRUE(requests_since(before).empty());
}

TEST_F(WebDavRuns, AttachmentsOverTheCapAreSkippedAndReported) {
    Device a = device("a");
    write_file(a.at("Note.md"), "note");
    // The cap is 64 × 1,048,576 = 67,108,864 bytes and is inclusive. This file is one byte over it
    // and is skipped; the next has exactly that size and is sent.
    write_file(a.at("Files/Big/big.pdf"), std::string(67'108'865, 'b'));
    write_file(a.at("Files/exact.pdf"), std::string(67'108'864, 'e'));
    json::Value reply = synced(a);
    EXPECT_EQ(reply.find("message")->as_string(),
              "WebDAV skipped attachments: 1 over 64 MiB. Skipped files were not synced or encrypted. "
              "(↑2 ↓0 ✕0 • >64 MiB: 1)");
    EXPECT_EQ(strings(reply, "skipped_files"), std::vector<std::string>{"Files/Big/big.pdf"});
    EXPECT_EQ(fs::file_size(server_.data() / "Shared/Files/exact.pdf"), 67'108'864u);
    EXPECT_FALSE(fs::exists(server_.data() / "Shared/Files/Big/big.pdf"));
    // A skipped file gets no entry in the manifest, as it was never brought in line with the
    // server.
    EXPECT_FALSE(stored(a).files.contains("Files/Big/big.pdf"));
    EXPECT_TRUE(stored(a).files.contains("Files/exact.pdf"));
}

TEST_F(WebDavRuns, AttachmentThatGrewPastTheCapKeepsItsServerCopyAndFolder) {
    Device a = device("a");
    write_file(a.at("Files/Big/big.pdf"), "small");
    write_file(a.at("Files/Big/note.md"), "note");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑2 ↓0 ✕0)");
    // The file is already known to the manifest and present on the server when it outgrows the
    // cap, so the run must not take its absence from the synchronised files for a deletion.
    write_file(a.at("Files/Big/big.pdf"), std::string(67'108'865, 'b'));
    // With the note gone, the oversized file is the only thing left in the folder, which tests
    // whether the folder is wrongly treated as empty.
    delete_entry(a, "Files/Big/note.md");

    json::Value reply = synced(a);
    // The single deletion is note.md; the oversized file counts only as skipped.
    EXPECT_TRUE(reply.find("message")->as_string().ends_with("(↑0 ↓0 ✕1 • >64 MiB: 1)"))
        << reply.find("message")->as_string();
    EXPECT_EQ(server_.read_file("Shared/Files/Big/big.pdf"), "small");
    EXPECT_FALSE(fs::exists(server_.data() / "Shared/Files/Big/note.md"));
    EXPECT_FALSE(stored(a).files.contains("Files/Big/big.pdf"));
    auto log = remote_tombstones_from_json(server_.read_file("Shared/.lumaret_tombstones.json"));
    ASSERT_TRUE(log.ok());
    EXPECT_TRUE(log->files.contains("Files/Big/note.md"));
    // An entry in the shared log makes other devices delete their copies, so neither the skipped
    // file nor its folder may appear there.
    EXPECT_FALSE(log->files.contains("Files/Big/big.pdf"));
    EXPECT_TRUE(log->dirs.empty());
}

TEST_F(WebDavRuns, WithoutAttachmentsOnlyNotesAndImagesTravel) {
    Device a = device("a");
    a.config.sync_attachments = false;
    write_file(a.at("Note.md"), "note");
    write_file(a.at("Pics/p.png"), "png");
    write_file(a.at("Docs/d.pdf"), "pdf");
    // A PDF that only the server has: the switch must hold back downloads as well as uploads.
    server_.put_file("Shared/Theirs/t.pdf", "theirs");
    json::Value reply = synced(a);
    // The note and the image are sent. The local PDF stays where it is and is not entered in the
    // manifest.
    EXPECT_EQ(reply.find("message")->as_string(), "WebDAV sync complete (↑2 ↓0 ✕0)");
    EXPECT_TRUE(fs::exists(server_.data() / "Shared/Pics/p.png"));
    EXPECT_FALSE(fs::exists(server_.data() / "Shared/Docs/d.pdf"));
    EXPECT_FALSE(fs::exists(a.at("Theirs/t.pdf")));
    EXPECT_FALSE(stored(a).files.contains("Docs/d.pdf"));
}

uint64_t ninety_one_days_later() {
    // In milliseconds: 91 × 86,400,000 = 7,862,400,000, which makes the time 17,862,400,000. The
    // cutoff 90 days earlier is 10,086,400,000.
    return 10'000'000'000 + 91ull * 86'400'000;
}

TEST_F(WebDavRuns, DeletionsOlderThanNinetyDaysLeaveTheSharedLog) {
    Device a = device("a");
    // Against that cutoff, old.md and the folder Gone, both at 10,000,000,000, are one day too
    // old. recent.md, at 17,000,000,000, is about ten days old and stays.
    server_.put_file("Shared/.lumaret_tombstones.json",
                     R"({"files": {"old.md": 10000000000, "recent.md": 17000000000}, "dirs": {"Gone": 10000000000}})");
    // The clock is replaced for the whole process; `TearDown` puts the real one back.
    set_clock_for_tests(&ninety_one_days_later);
    write_file(a.at("One.md"), "one");
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
    auto log = remote_tombstones_from_json(server_.read_file("Shared/.lumaret_tombstones.json"));
    ASSERT_TRUE(log.ok()) << log.message();
    EXPECT_EQ(log->files, (TimeMap{{"recent.md", 17'000'000'000}}));
    EXPECT_TRUE(log->dirs.empty());
}

TEST_F(WebDavRuns, FileDeletedWhileClosedIsDeletedOnTheServerInTheSameRun) {
    Device a = device("a");
    write_file(a.at("Keep.md"), "keep");
    write_file(a.at("Gone.md"), "gone");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑2 ↓0 ✕0)");
    // This run reads back the tags that the uploads did not return. Without them the DELETE below
    // would have nothing to send as its condition.
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    // Removed directly on the disk, so no command records the deletion. The run has to notice it
    // by comparing the manifest with the folder.
    fs::remove(a.at("Gone.md"));

    size_t before = sent_so_far();
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕1)");
    auto lines = requests_since(before);
    ASSERT_EQ(count(lines, "DELETE"), 1u);
    for (const auto& line : lines) {
        if (line.method == "DELETE") {
            // The DELETE names the tag it expects, so the server refuses it if the file has
            // changed there in the meantime.
            EXPECT_FALSE(line.if_match.empty());
        }
    }
    EXPECT_FALSE(fs::exists(server_.data() / "Shared/Gone.md"));
    auto log = remote_tombstones_from_json(server_.read_file("Shared/.lumaret_tombstones.json"));
    ASSERT_TRUE(log.ok());
    EXPECT_TRUE(log->files.contains("Gone.md"));
    // The deletion has been carried out and logged, so nothing is left over for a later run to
    // repeat.
    EXPECT_TRUE(stored(a).pending_deletes.empty());
}

TEST_F(WebDavRuns, MarkedJournalStopsTheRunWithAWarning) {
    Device a = device("a");
    write_file(a.at("One.md"), "one");
    // The mark is a file in the vault's own `.lumaret` folder. While it is there, the run stops
    // before it sends any request.
    write_file(a.at(".lumaret/sync_state.interrupted"), "review\n");
    size_t before = sent_so_far();
    EXPECT_EQ(sync(a).error, SYNC_JOURNAL_NEEDS_ATTENTION);
    // Exactly one warning is sent, and its payload is the vault's path as a JSON string.
    EXPECT_EQ(page_->payloads(SYNC_STATE_WARNING_EVENT), std::vector<std::string>{json::write(json::Value(a.vault.string()))});
    EXPECT_TRUE(requests_since(before).empty());
}

TEST_F(WebDavRuns, RefusedGuardStillReportsTheStartAndTheLastState) {
    struct Case {
        std::string name;
        std::function<void(VaultSyncConfig&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"url", [](VaultSyncConfig& c) { c.webdav_url = "  "; }, "WebDAV URL is empty"},
        {"pass", [](VaultSyncConfig& c) {
             // A passphrase of blanks and tabs counts as empty, as does the URL of two spaces in
             // the case before.
             c.e2e_enabled = true;
             c.e2e_passphrase = " \t";
         },
         "E2E passphrase cannot be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d = device(c.name);
        c.change(d.config);
        EXPECT_EQ(sync(d).error, c.error);
        auto records = page_->records(c.name);
        // The run is refused before it has anything to count, so the opening record and the
        // closing one both still show the scan phase at 0 of 0.
        ASSERT_EQ(records.size(), 2u);
        for (const auto& record : records) {
            EXPECT_EQ(record.phase, "scan");
            EXPECT_EQ(record.done, 0u);
            EXPECT_EQ(record.total, 0u);
        }
    }
}

TEST_F(WebDavRuns, WithoutAChannelNothingIsSent) {
    Device a = device("a");
    // The switch is the page's business: the command synchronises when it is called.
    a.config.enabled = false;
    write_file(a.at("One.md"), "one");
    CommandAnswer answer = test_support::call_command("sync_vault_now", sync_args(a, std::nullopt));
    ASSERT_TRUE(answer.ok) << answer.error;
    // `sync` would have named the channel "a"; the arguments built here name none, so nothing may
    // arrive under it.
    EXPECT_TRUE(page_->records("a").empty());
}

TEST_F(WebDavRuns, NamesTheServerCouldNotHoldAreSkippedAndListed) {
    Device a = device("a");
    write_file(a.at("Fine.md"), "fine");
    // This name and the two folders after it cannot be held on Windows, which does not allow a
    // colon or a name that ends in a space or a dot. One such folder is enough to rule out the
    // notes inside it.
    write_file(a.at("a:b.md"), "colon");
    write_file(a.at("x /In.md"), "space");
    write_file(a.at("dot./In.md"), "dot");
    // A trailing space before the extension is a name every system can hold.
    write_file(a.at("x .md"), "fine too");
    write_file(a.at("line\nfeed.md"), "feed");
    ::mkfifo(a.at("pipe.md").c_str(), 0600);
    json::Value reply = synced(a);
    EXPECT_EQ(reply.find("message")->as_string(), "WebDAV sync complete (↑2 ↓0 ✕0)");
    // The list is sorted by path. The named pipe is not in it: it is no regular file, so it is
    // passed over without a report.
    EXPECT_EQ(strings(reply, "skipped_files"),
              (std::vector<std::string>{"a:b.md", "dot./In.md", "line\nfeed.md", "x /In.md"}));
    EXPECT_EQ(tree(server_.data() / "Shared"),
              (std::map<std::string, std::string>{{"Fine.md", "fine"}, {"x .md", "fine too"}}));
}

TEST_F(WebDavRuns, LocalDeletionRecordedDuringARunFailsItsCommitAndReachesTheServerNext) {
    Device a = device("a");
    write_file(a.at("Keep.md"), "keep");
    write_file(a.at("Later.md"), "later");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑2 ↓0 ✕0)");

    // The page deletes a note while the run is between its transfers and its deletion log.
    page_->set_hook([&](const std::string&, const SyncProgress& record) {
        if (record.phase != "journal") return;
        // The hook removes itself first, so the deletion happens once even if more records of this
        // phase follow. It can do so because the recorder calls it without holding its lock.
        page_->set_hook(nullptr);
        auto deleted = vault::delete_entry(a.vault, "Later.md");
        EXPECT_TRUE(deleted.ok()) << deleted.message();
    });
    // The manifest the run started from is no longer the one on the disk. Committing would
    // overwrite the deletion just recorded, so the run fails instead.
    EXPECT_EQ(sync(a).error, SYNC_STATE_CHANGED_DURING_TRANSFER);
    EXPECT_TRUE(fs::exists(server_.data() / "Shared/Later.md"));
    // The history shows the last run that was committed.
    CommandAnswer history = test_support::call_command("get_sync_history", sync_args(a, std::nullopt));
    ASSERT_TRUE(history.ok) << history.error;
    // Only the first run was committed; the failed one left no entry.
    EXPECT_EQ(history.value().as_array().size(), 1u);

    // The recorded deletion outlived the failed run, and this run carries it to the server as its
    // only change.
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕1)");
    EXPECT_FALSE(fs::exists(server_.data() / "Shared/Later.md"));
    EXPECT_EQ(read_file(server_.data() / "Shared/Keep.md"), "keep");
}

}  // namespace
}  // namespace lumaret::webdav_sync_testing
