// The sync-state health check and repair through the dispatch, on a vault opened as the page opens
// it, and the frame of the synchronisation commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "common/digest.h"
#include "sync/busy.h"
#include "sync_fixture.h"

namespace lumaret::sync_testing {
namespace {

// Damages the sync files of an open vault, asks sync_state_health what it sees, and sends the
// returned revision back to request the repair. inspect gives the source a repair would use and
// that revision; expect_reduced checks what a repair leaves behind, and dot_files shows that a
// refused one wrote nothing. SyncCommands, further down, covers how the other sync commands read
// their config and report history. The last test checks the encoded sync result.
class Health : public SyncVault {
protected:
    void SetUp() override {
        SyncVault::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked before the vault is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(call("open_vault", {{"path", vault().string()}}).ok);
    }

    // Without a revision this only inspects. Any given text asks for a repair, even an empty one.
    CommandAnswer health(std::optional<std::string> revision = std::nullopt) {
        if (!revision) return call("sync_state_health", {});
        return call("sync_state_health", {{"repairRevision", *revision}});
    }
    // The reply's source and revision; empty texts for a healthy state.
    std::pair<std::string, std::string> inspect() {
        CommandAnswer answer = health();
        EXPECT_TRUE(answer.ok) << answer.error;
        // A healthy state is answered with null, which has no fields to look up.
        if (answer.body == "null") return {};
        json::Value v = answer.value();
        return {v.find("source")->as_string(), v.find("revision")->as_string()};
    }
    // Every file of the dot-folder with its bytes, to show that nothing was written.
    std::map<std::string, std::string> dot_files() const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        // With the error code, a missing dot-folder gives an empty map instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(dot(), ec)) {
            out[entry.path().filename().string()] = read_file(entry.path());
        }
        return out;
    }
    // Fills both the parts a repair keeps (endpoint, last sync time, history) and those it drops
    // (files, tombstones, revived folders), so expect_reduced can tell them apart.
    SyncManifest with_history() const {
        SyncManifest m;
        m.endpoint_id = "endpoint";
        m.last_sync_ms = 42;
        m.history = {{"dav-42", "2024-01-01 00:00:00", "WebDAV: 1 up"}};
        m.files["a.md"] = {"s", "e", false, {}};
        m.tombstones["b.md"] = 1;
        m.revived_dirs["d"] = 2;
        return m;
    }
    // After a repair the state keeps its identity and history but knows no files. The verified
    // copy must check out again and the marker must be gone, or the next inspection would report
    // the vault once more.
    void expect_reduced(const SyncManifest& from) {
        SyncManifest repaired = stored();
        EXPECT_EQ(repaired.endpoint_id, from.endpoint_id);
        EXPECT_EQ(repaired.last_sync_ms, from.last_sync_ms);
        EXPECT_EQ(repaired.history, from.history);
        EXPECT_TRUE(repaired.files.empty() && repaired.tombstones.empty() && repaired.revived_dirs.empty());
        EXPECT_TRUE(read_verified_copy(read_file(verified_file())).has_value());
        EXPECT_FALSE(std::filesystem::exists(marker_file()));
        EXPECT_FALSE(is_sync_journal_marked(vault()).value());
    }
};

TEST_F(Health, HealthyStates) {
    // A vault that has never stored a sync state is healthy too.
    EXPECT_EQ(inspect().first, "");
    ASSERT_TRUE(save_sync_state(vault(), with_history()).ok());
    EXPECT_EQ(inspect().first, "");
    write_file(verified_file(), "damaged");
    EXPECT_EQ(inspect().first, "") << "the copy counts only when the current file cannot be used";
    std::filesystem::remove(verified_file());
    EXPECT_EQ(inspect().first, "");
}

TEST_F(Health, AMarkerAloneRepairsToTheEmptyState) {
    std::filesystem::create_directories(dot());
    mark_sync_journal(vault());
    auto [source, revision] = inspect();
    EXPECT_EQ(source, "empty");
    // The revision joins the digest of the state file, the digest of its verified copy and the
    // marker flag with colons. Both files are missing here, so their parts are empty.
    EXPECT_EQ(revision, "::true");
    {
        // Holds the vault's busy lock for this block only; the repair below needs it released. The
        // refused attempt changes nothing, so the same revision still works.
        auto running = acquire_vault_busy(vault().string());
        ASSERT_TRUE(running.ok());
        EXPECT_EQ(health(revision).error, "Vault sync is busy. Retry when it finishes.");
    }
    CommandAnswer repaired = health(revision);
    ASSERT_TRUE(repaired.ok) << repaired.error;
    EXPECT_EQ(repaired.body, "null");
    EXPECT_EQ(stored(), empty_sync_manifest());
    // There was no state file to preserve, so no backup may appear.
    for (const auto& [name, bytes] : dot_files()) EXPECT_FALSE(name.ends_with(".original")) << name;
    EXPECT_FALSE(std::filesystem::exists(marker_file()));
    EXPECT_EQ(inspect().first, "");
}

TEST_F(Health, AMarkedValidStateIsRepairedFromItselfWithABackup) {
    const SyncManifest m = with_history();
    const std::string json = save_sync_state(vault(), m).value();
    mark_sync_journal(vault());
    auto [source, revision] = inspect();
    // The JSON is still valid, so it is the source itself, even though the verified copy is intact
    // as well.
    EXPECT_EQ(source, "current");
    EXPECT_EQ(revision, sha256_hex(json) + ":" + sha256_hex(read_file(verified_file())) + ":true");
    ASSERT_TRUE(health(revision).ok);
    // The backup's name carries the digest of the bytes it preserves, so different damaged states
    // get different files.
    EXPECT_EQ(read_file(dot() / ("sync_state." + sha256_hex(json) + ".original")), json);
    expect_reduced(m);
}

TEST_F(Health, AnInvalidStateIsRepairedFromTheVerifiedCopyOrToEmpty) {
    const SyncManifest m = with_history();
    ASSERT_TRUE(save_sync_state(vault(), m).ok());
    write_file(state_file(), "{broken");
    auto [source, revision] = inspect();
    EXPECT_EQ(source, "verified");
    ASSERT_TRUE(health(revision).ok);
    // The backup holds the broken bytes exactly as found, although the repair took its content
    // from the verified copy.
    EXPECT_EQ(read_file(dot() / ("sync_state." + sha256_hex("{broken") + ".original")), "{broken");
    expect_reduced(m);

    write_file(state_file(), "{broken again");
    // With neither the state nor its copy usable, only the empty state is left to offer.
    write_file(verified_file(), "no digest here");
    EXPECT_EQ(inspect().first, "empty");
}

TEST_F(Health, AMissingStateBesideItsCopy) {
    ASSERT_TRUE(save_sync_state(vault(), with_history()).ok());
    std::filesystem::remove(state_file());
    auto [source, revision] = inspect();
    EXPECT_EQ(source, "verified");
    // A missing state file leaves the first part empty, so the revision begins with the colon; no
    // marker was set, so it ends in false.
    EXPECT_TRUE(revision.starts_with(":")) << revision;
    EXPECT_TRUE(revision.ends_with(":false")) << revision;
    std::string copy = read_file(verified_file());
    // The character changes whatever it was: '0' becomes '1' and anything else becomes '0'. The
    // copy then no longer checks out, and the source falls from verified to empty.
    copy[0] = copy[0] == '0' ? '1' : '0';
    write_file(verified_file(), copy);
    EXPECT_EQ(inspect().first, "empty");
}

TEST_F(Health, RepairsOnlyTheReviewedRevision) {
    ASSERT_TRUE(save_sync_state(vault(), with_history()).ok());
    write_file(state_file(), "{x");
    const std::string reviewed = inspect().second;
    // The new content is just as broken and just as long, so only its digest shows that the
    // reviewed state is gone.
    write_file(state_file(), "{y");
    const auto before = dot_files();
    // The empty revision matters because it must be refused as a stale repair request, not taken
    // for an inspection.
    for (const std::string& revision : {reviewed, std::string()}) {
        CommandAnswer stale = health(revision);
        ASSERT_FALSE(stale.ok);
        EXPECT_EQ(stale.error, "Sync state changed. Review it again.");
        EXPECT_EQ(dot_files(), before) << "nothing written";
    }
    ASSERT_TRUE(save_sync_state(vault(), with_history()).ok());
    CommandAnswer healthy = health(reviewed);
    ASSERT_FALSE(healthy.ok);
    // A state that has become healthy gets its own message, because there is nothing left to
    // review.
    EXPECT_EQ(healthy.error, "Sync state already changed");
}

TEST_F(Health, ASecondRepairOfTheSameContentOnlyReadsItsBackup) {
    ASSERT_TRUE(save_sync_state(vault(), with_history()).ok());
    write_file(state_file(), "{z");
    ASSERT_TRUE(health(inspect().second).ok);
    const auto backup = dot() / ("sync_state." + sha256_hex("{z") + ".original");
    struct stat first {};
    ASSERT_EQ(::stat(backup.c_str(), &first), 0);
    // The same broken bytes have the same digest and so lead to the same backup name as the first
    // repair.
    write_file(state_file(), "{z");
    ASSERT_TRUE(health(inspect().second).ok);
    struct stat second {};
    ASSERT_EQ(::stat(backup.c_str(), &second), 0);
    // A backup replaced by a new file would normally show another inode number.
    EXPECT_EQ(first.st_ino, second.st_ino) << "the backup was not written again";
}

TEST_F(Health, AnotherPathTextIsNotTheActiveVault) {
    // The first two spellings lead to the same folder, yet they are refused: the path is compared
    // as text and not resolved.
    for (const std::string& other :
         {vault().string() + "/", (vault() / ".").string(), (root() / "x").string()}) {
        CommandAnswer answer = call("sync_state_health", {{"vaultPath", other}});
        ASSERT_FALSE(answer.ok) << other;
        EXPECT_EQ(answer.error, "Vault is no longer active");
    }
}

class SyncCommands : public SyncVault {
protected:
    // Sends the provider alone, so the tests using it also rely on the other config fields being
    // optional.
    json::Value config(const char* provider) { return args_of({{"provider", provider}}); }
};

TEST_F(SyncCommands, ProvidersAreChosenByteForByte) {
    // Neither case nor spaces are forgiven: only the exact text "webdav" would choose that
    // provider.
    for (const char* disabled : {"WebDAV", " webdav", "none", ""}) {
        SCOPED_TRACE(disabled);
        EXPECT_EQ(call("sync_vault_now", {{"config", config(disabled)}}).error, "Sync provider is disabled");
        EXPECT_EQ(call("test_sync_connection", {{"config", config(disabled)}}).error,
                  "Sync provider is disabled");
        // Asking for history with a disabled provider is no error; it gives an empty list, unlike
        // the two commands above.
        CommandAnswer history = call("get_sync_history", {{"config", config(disabled)}});
        ASSERT_TRUE(history.ok);
        EXPECT_EQ(history.body, "[]");
    }
    // The array form is read in field order: enabled, provider.
    json::Value array_form = json::Array{json::Value(false), json::Value("none")};
    EXPECT_EQ(call("sync_vault_now", {{"config", array_form}}).error, "Sync provider is disabled");
    // A bare string is neither an object nor an array, so it fails while the arguments are
    // decoded, even though its text names a valid provider.
    CommandAnswer bad = call("get_sync_history", {{"config", json::Value("webdav")}});
    ASSERT_FALSE(bad.ok);
    EXPECT_TRUE(bad.error.starts_with("invalid args `config` for command `get_sync_history`: ")) << bad.error;
    EXPECT_NE(bad.error.find("struct VaultSyncConfig"), std::string::npos) << bad.error;
}

TEST_F(SyncCommands, WebDavHistoryIsTheStoredOne) {
    CommandAnswer none = call("get_sync_history", {{"config", config("webdav")}});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.body, "[]");
    SyncManifest m;
    // The entries come back in their stored order, with dav-2 first.
    m.history = {{"dav-2", "t2", "WebDAV: b"}, {"dav-1", "t1", "WebDAV: a"}};
    ASSERT_TRUE(save_sync_state(vault(), m).ok());
    CommandAnswer stored_history = call("get_sync_history", {{"config", config("webdav")}});
    EXPECT_EQ(
        stored_history.body,
        R"([{"id":"dav-2","timestamp":"t2","summary":"WebDAV: b"},{"id":"dav-1","timestamp":"t1","summary":"WebDAV: a"}])");
    // The stored history is still valid, but the marker alone is enough to withhold it.
    mark_sync_journal(vault());
    EXPECT_EQ(call("get_sync_history", {{"config", config("webdav")}}).error,
              "Sync journal needs attention. Review the local journal before syncing.");
}

TEST(SyncResultReply, PreservedEditsOnlyWhenThereAreSome) {
    SyncResult r;
    r.ok = true;
    r.provider = "webdav";
    r.message = "m";
    // The whole text is compared, so the order of the keys is fixed as well. Empty conflicts and
    // skipped_files stay as empty arrays, while preserved_edits is left out.
    EXPECT_EQ(encode_sync_result(r),
              R"({"ok":true,"provider":"webdav","uploaded":0,"downloaded":0,"deleted":0,"conflicts":[],)"
              R"("skipped_files":[],"message":"m","synced_at_ms":0})");
    r.preserved_edits = {"a.md"};
    // When present, the key stands between conflicts and skipped_files.
    EXPECT_NE(encode_sync_result(r).find(R"("conflicts":[],"preserved_edits":["a.md"],"skipped_files")"),
              std::string::npos);
}

}  // namespace
}  // namespace lumaret::sync_testing
