// Two devices on one remote folder until they agree, plain and end-to-end encrypted; what another
// synchronisation, a resolution or a note write meets while a run of the same vault is under way.

#include <condition_variable>
#include <mutex>

#include "run_fixture.h"
#include "sync/busy.h"

namespace lumaret::webdav_sync_testing {
namespace {

using test_support::DavFaultProxy;
using test_support::WaitingResponder;

// Takes two vaults through one long script of edits, conflicts, deletions and renames. The script
// reads only the configuration already set on the devices, so the plain and the encrypted test run
// exactly the same steps.
class TwoDevices : public WebDavRuns {
protected:
    // Every file and folder below the vault outside `.lumaret`, files with their bytes: what
    // `diff -r` compares.
    static std::map<std::string, std::string> entries(const Device& d) {
        // Folders are entered as "<folder>", so an empty folder left on one side counts as a
        // difference. An error while walking ends the walk and returns what was gathered so far.
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(d.vault, ec); !ec && it != fs::end(it); it.increment(ec)) {
            const std::string rel = fs::relative(it->path(), d.vault).string();
            if (rel == ".lumaret") {
                // `continue` alone would leave out only the entry itself; the iterator would still
                // step into the folder on its next increment.
                it.disable_recursion_pending();
                continue;
            }
            out[rel] = it->is_directory() ? "<folder>" : read_file(it->path());
        }
        return out;
    }
    std::vector<std::string> conflict_ids(const Device& d) {
        CommandAnswer listed = command(d, "list_sync_conflicts", {});
        EXPECT_TRUE(listed.ok) << listed.error;
        std::vector<std::string> ids;
        const json::Value list = listed.value();
        for (const json::Value& entry : list.as_array()) ids.push_back(entry.find("id")->as_string());
        return ids;
    }

    // The steps build on each other and on which device runs first: a change reaches the other
    // side only through a run of the device that made it followed by a run of the one that lacks
    // it. A failed ASSERT returns from this helper, not from the test that called it.
    void converge(Device& a, Device& b) {
        write_file(a.at("Plan.md"), "plan v1");
        write_file(a.at("Folder/Deep/Idea.md"), "idea");
        write_file(a.at("Old/x.md"), "x");
        write_file(a.at("Old/y.md"), "y");
        write_file(a.at("Move/m.md"), "m");
        write_file(a.at("Ren.md"), "ren");
        write_file(a.at("Gone.md"), "gone");
        write_file(a.at("Edited.md"), "e1");
        write_file(a.at("Edited2.md"), "f1");
        write_file(b.at("FromB.md"), "from b");
        // Nine notes were written for the first device and one for the second. The first run finds
        // an empty remote folder and sends 9; the second fetches those 9 and sends its own 1. The
        // first device needs one more run before it has FromB.md.
        EXPECT_EQ(message_of(a), "WebDAV sync complete (↑9 ↓0 ✕0)");
        EXPECT_EQ(message_of(b), "WebDAV sync complete (↑1 ↓9 ✕0)");
        synced(a);
        EXPECT_EQ(read_file(a.at("FromB.md")), "from b");

        // Edits on either side.
        write_note(a, "Plan.md", "plan v2");
        synced(a);
        synced(b);
        EXPECT_EQ(read_file(b.at("Plan.md")), "plan v2");
        write_note(b, "Folder/Deep/Idea.md", "idea by b");
        synced(b);
        synced(a);
        EXPECT_EQ(read_file(a.at("Folder/Deep/Idea.md")), "idea by b");

        // Edits on both sides: the second device keeps both versions and registers the pair.
        write_note(a, "Plan.md", "plan by a");
        write_note(b, "Plan.md", "plan by b");
        // The first device runs first, so its text is on the server when the second device's run
        // compares. The second device therefore is the one that sees the conflict: its own bytes
        // stay under the original name and the server's go into the copy.
        synced(a);
        json::Value reply = synced(b);
        std::vector<std::string> conflicts = strings(reply, "conflicts");
        ASSERT_EQ(conflicts.size(), 1u);
        const std::string copy = conflicts.front();
        EXPECT_TRUE(copy.starts_with("Plan (conflict ")) << copy;
        EXPECT_EQ(read_file(b.at("Plan.md")), "plan by b");
        EXPECT_EQ(read_file(b.at(copy)), "plan by a");
        // Later runs leave both files alone until the pair is resolved.
        synced(a);
        // While the pair is open, the second device sends neither its own Plan.md nor the copy, so
        // the first device still has its own text and no second file.
        synced(b);
        EXPECT_EQ(read_file(b.at("Plan.md")), "plan by b");
        EXPECT_EQ(read_file(b.at(copy)), "plan by a");
        EXPECT_EQ(read_file(a.at("Plan.md")), "plan by a");
        EXPECT_FALSE(fs::exists(a.at(copy)));

        // A deletion against an unchanged copy: trashed on the other device.
        delete_entry(a, "Gone.md");
        synced(a);
        synced(b);
        EXPECT_FALSE(fs::exists(b.at("Gone.md")));
        // The trash is looked up by content, so this holds whatever name the trashed file was
        // given.
        EXPECT_EQ(trash_contents(b).count("gone"), 1u);

        // A deletion against an edit: the edit returns, whichever device runs first.
        delete_entry(a, "Edited.md");
        write_note(b, "Edited.md", "e2 by b");
        // Here the deletion reaches the server before the edit does. The second device then finds
        // its edited note missing there and sends it back, and the run after that restores it on
        // the first device.
        synced(a);
        json::Value from_b = synced(b);
        EXPECT_EQ(strings(from_b, "preserved_edits"), std::vector<std::string>{"Edited.md"});
        // The note is reported under its own name, not under that of a conflict copy, because only
        // one version has any bytes.
        EXPECT_EQ(strings(from_b, "conflicts"), std::vector<std::string>{"Edited.md"});
        synced(a);
        EXPECT_EQ(read_file(a.at("Edited.md")), "e2 by b");

        // The same clash in the other order: the edit is on the server first, and it is the
        // deleting device that meets it, reports it and fetches the note back in a single run.
        delete_entry(a, "Edited2.md");
        write_note(b, "Edited2.md", "f2 by b");
        synced(b);
        json::Value from_a = synced(a);
        EXPECT_EQ(strings(from_a, "preserved_edits"), std::vector<std::string>{"Edited2.md"});
        EXPECT_EQ(strings(from_a, "conflicts"), std::vector<std::string>{"Edited2.md"});
        EXPECT_EQ(read_file(a.at("Edited2.md")), "f2 by b");

        // A rename, a move and a folder deletion.
        rename_entry(a, "Ren.md", "Renamed.md");
        rename_entry(a, "Move/m.md", "Elsewhere/m.md");
        // The folder still holds x.md and y.md. The check below asks for the folder itself to be
        // gone on the other device, not just its two notes.
        delete_entry(a, "Old");
        synced(a);
        synced(b);
        EXPECT_EQ(read_file(b.at("Renamed.md")), "ren");
        EXPECT_EQ(read_file(b.at("Elsewhere/m.md")), "m");
        EXPECT_FALSE(fs::exists(b.at("Ren.md")));
        EXPECT_FALSE(fs::exists(b.at("Move/m.md")));
        EXPECT_FALSE(fs::exists(b.at("Old")));

        // The user keeps the second device's version of the plan.
        std::vector<std::string> ids = conflict_ids(b);
        // Only the Plan.md pair is registered. The second device's run also named Edited.md among
        // its conflicts, but a deletion against an edit leaves nothing for the user to resolve.
        ASSERT_EQ(ids.size(), 1u);
        json::Value detail = command(b, "read_sync_conflict", {{"id", json::Value(ids[0])}}).value();
        // The two hashes come from the detail read just before and are handed back with the
        // choice, which ties the resolution to the versions that were read.
        CommandAnswer resolved = command(b, "resolve_sync_conflict",
                                         {{"id", json::Value(ids[0])},
                                          {"originalHash", *detail.find("original_hash")},
                                          {"copyHash", *detail.find("copy_hash")},
                                          {"choice", json::Value("original")}});
        ASSERT_TRUE(resolved.ok) << resolved.error;

        // The second device has to run first: it sends the version that was kept, and the first
        // device's run then fetches it. In the other order the first device would still hold its
        // old text.
        synced(b);
        synced(a);
        // Two quiet rounds show that neither device's run leaves work behind for the other.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)") << round;
            EXPECT_EQ(message_of(b), "WebDAV sync complete (↑0 ↓0 ✕0)") << round;
        }
        EXPECT_EQ(read_file(a.at("Plan.md")), "plan by b");
        // The comparison includes folders, so an emptied `Move` or a conflict copy left on one
        // side only would fail here.
        EXPECT_EQ(entries(a), entries(b));
    }
};

TEST_F(TwoDevices, PlainFoldersConverge) {
    Device a = device("a");
    Device b = device("b");
    converge(a, b);
}

TEST_F(TwoDevices, EncryptedFoldersConvergeAndStayEncrypted) {
    Device a = device("a", "Sealed");
    Device b = device("b", "Sealed");
    // Both devices need the same passphrase before their first run, since each has to read what
    // the other wrote.
    for (Device* d : {&a, &b}) {
        d->config.e2e_enabled = true;
        d->config.e2e_passphrase = "correct horse battery";
    }
    converge(a, b);
    // Dot-named files are included here so that the shared deletion log is checked for the
    // encryption header along with the notes.
    const auto files = tree(server_.data() / "Sealed", false);
    ASSERT_TRUE(files.contains(".lumaret_tombstones.json"));
    for (const auto& [path, bytes] : files) EXPECT_TRUE(bytes.starts_with("LUMARET1")) << path;

    // A wrong passphrase stops the run before anything is transferred.
    Device c = device("c", "Sealed");
    c.config.e2e_enabled = true;
    c.config.e2e_passphrase = "wrong";
    write_file(c.at("New.md"), "new");
    size_t before = sent_so_far();
    CommandAnswer wrong = sync(c);
    EXPECT_FALSE(wrong.ok);
    auto lines = requests_since(before);
    // Only writing requests are counted. The run may read from the server, as it has to see
    // encrypted content to find out that the passphrase does not fit.
    EXPECT_EQ(count(lines, "PUT") + count(lines, "DELETE"), 0u);
    EXPECT_FALSE(fs::exists(c.at("Plan.md")));

    // Without encryption the folder is refused.
    Device d = device("d", "Sealed");
    EXPECT_EQ(sync(d).error, ENCRYPTED_WITHOUT_E2E);
}

// Blocks one device's run inside its files phase until the test lets it go.
class Gate {
public:
    // The recorder calls the hook on the run's own thread and outside its lock, so waiting here
    // stops that run alone while other channels go on recording. The hook keeps a pointer to this
    // gate, which must therefore outlive every run that can still reach it.
    void hold(PageRecorder& page, const std::string& channel) {
        page.set_hook([this, channel](const std::string& ch, const SyncProgress& record) {
            if (ch != channel || record.phase != "files") return;
            std::unique_lock lock(mutex_);
            // Only the first record of the files phase blocks. Later records, and later runs on
            // the same channel, pass straight through.
            if (entered_) return;
            entered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
        });
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        // The predicate covers a run that got here before the test began to wait; its notification
        // would otherwise be missed.
        cv_.wait(lock, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

TEST_F(WebDavRuns, DuringARunTheSameVaultIsBusyAndAnotherSyncsAlongside) {
    Device a = device("a");
    Device c = device("c", "Other");
    write_file(a.at("One.md"), "one");
    write_file(c.at("Two.md"), "two");
    Gate gate;
    gate.hold(*page_, "a");
    auto first = std::make_shared<WaitingResponder>();
    // The responder collects the answer later, so the dispatch returns while the run is still
    // going. `sync` would wait for the answer and never reach the checks below.
    ASSERT_TRUE(dispatch_command(CommandCall{"sync_vault_now", sync_args(a, "a"), false, first}));
    gate.wait_entered();

    EXPECT_EQ(sync(a).error, VAULT_SYNC_BUSY);
    // The id and the empty hashes match no registered pair. The busy answer shows that the vault
    // is checked before the conflict is looked up.
    CommandAnswer resolve = command(a, "resolve_sync_conflict", {{"id", json::Value(std::string(32, 'a'))},
                                                                 {"originalHash", json::Value("")},
                                                                 {"copyHash", json::Value("")},
                                                                 {"choice", json::Value("both")}});
    EXPECT_EQ(resolve.error, VAULT_SYNC_BUSY);
    EXPECT_EQ(message_of(c), "WebDAV sync complete (↑1 ↓0 ✕0)");
    // The held run has still not answered, so the three calls above really did overlap with it.
    EXPECT_EQ(first->answer_count(), 0u);

    gate.open();
    auto answer = first->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->error;
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
}

TEST_F(WebDavRuns, NoteWritesGoOnWhileAnUploadIsHeld) {
    Device a = device("a");
    write_file(a.at("A.md"), "first");
    write_file(a.at("Big.md"), std::string(1 << 20, 'b'));
    // One PUT of the large note is held under the label "put"; `wait_held` and `release` refer to
    // it by that label.
    proxy_.add(DavFaultProxy::Rule().method("PUT").path("/dav/Shared/Big.md").times(1).hold("put"));
    auto run = std::make_shared<WaitingResponder>();
    ASSERT_TRUE(dispatch_command(CommandCall{"sync_vault_now", sync_args(a, "a"), false, run}));
    ASSERT_TRUE(proxy_.wait_held("put"));

    // The run waits for the server with no lock held: the page's write is done at once.
    write_note(a, "A.md", "second");
    EXPECT_EQ(run->answer_count(), 0u);
    EXPECT_EQ(read_file(a.at("A.md")), "second");

    proxy_.release("put");
    auto answer = run->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->error;
    // The held run must not record the newer text as synchronised. The next run therefore sends
    // exactly one file, A.md, and nothing for Big.md.
    EXPECT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
    EXPECT_EQ(server_.read_file("Shared/A.md"), "second");
}

}  // namespace
}  // namespace lumaret::webdav_sync_testing
