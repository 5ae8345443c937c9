// The per-file step against Apache behind the fault proxy: one case per row of the decision table
// and per confirming fetch, each checked by the requests that reached the server (method and
// precondition), the local and server files, the counters and lists, and the new record.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "common/digest.h"
#include "support/apache_dav.h"
#include "support/dav_fault_proxy.h"
#include "support/files.h"
#include "support/proxy_environment.h"
#include "support/temp_home.h"
#include "sync/conflicts.h"
#include "sync/e2e.h"
#include "sync/transfer.h"
#include "vault/demo_notes.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;
using test_support::ApacheDav;
using test_support::DavFaultProxy;
using test_support::read_file;
using test_support::write_file;

const vault::DemoEntry& demo() {
    return vault::DEMO_ENTRIES[0];
}
const std::string DEMO_TEXT(demo().text);

class Decisions : public test_support::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        if (HasFatalFailure()) return;
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(proxy_.start(server_.port()));
        vault_ = make_vault("vault");
        direct_.webdav_url = server_.dav_url();
        direct_.webdav_remote_dir = "R";
        direct_.webdav_username = ApacheDav::USER;
        direct_.webdav_password = ApacheDav::PASSWORD;
        config_ = direct_;
        config_.webdav_url = proxy_.url("/dav");
        auto direct = open_webdav_connection(direct_, quiet_);
        ASSERT_TRUE(direct.ok());
        direct_connection_.emplace(std::move(direct).value());
        ASSERT_TRUE(webdav_make_dirs(*direct_connection_, direct_, "").ok());
    }
    void open_run() {
        auto connection = open_webdav_connection(config_, quiet_);
        ASSERT_TRUE(connection.ok()) << connection.message();
        connection_.emplace(std::move(connection).value());
        run_.emplace(WebDavRun{.vault = vault_, .config = config_, .connection = *connection_});
        run_->now = 1'000;
    }
    // Stores a file on the server (encrypted when the setting says so) past the proxy; its tag.
    std::string put_remote(const std::string& path, const std::string& bytes, bool encrypted = false) {
        VaultSyncConfig c = direct_;
        c.e2e_enabled = encrypted;
        c.e2e_passphrase = config_.e2e_passphrase;
        fs::remove(server_.data() / "R" / path);
        auto tag = webdav_upload_file(*direct_connection_, c, path, bytes, std::nullopt);
        EXPECT_TRUE(tag.ok()) << tag.message();
        auto fetched = webdav_get_file(*direct_connection_, c, path);
        return fetched.ok() ? fetched->file.etag : std::string();
    }
    FileFingerprint scan(const std::string& path, const std::string& bytes) {
        write_file(vault_ / path, bytes);
        return FileFingerprint{std::nullopt, sha256_hex(bytes), vault::is_untouched_demo_note(path, bytes)};
    }
    // What reached the server past the proxy, folders left out: "GET", "PUT If-Match", ...
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& r : proxy_.requests()) {
            if (r.method == "MKCOL") continue;
            std::string line = r.method;
            if (r.if_match) line += " If-Match";
            if (r.if_none_match) line += " If-None-Match";
            out.push_back(line);
        }
        return out;
    }
    std::optional<std::string> remote_bytes(const std::string& path) {
        auto fetched = webdav_get_file(*direct_connection_, direct_, path);
        if (!fetched.ok() || fetched->kind != FetchResult::Kind::Found) return std::nullopt;
        return fetched->file.bytes;
    }

    ApacheDav server_;
    DavFaultProxy proxy_;
    fs::path vault_;
    VaultSyncConfig direct_;
    VaultSyncConfig config_;
    ProgressReporter quiet_;
    std::optional<WebDavConnection> direct_connection_;
    std::optional<WebDavConnection> connection_;
    std::optional<WebDavRun> run_;
};

// The record of the last sync, by which version it describes.
enum class Recorded { None, Local, Remote, Other };
// The next record, by which version it describes.
enum class Next { None, Local, Remote };

struct Row {
    std::string name;
    std::optional<std::string> local;   // the local file (none: absent)
    std::optional<std::string> remote;  // the listed server copy (none: not on the server)
    Recorded recorded;
    bool deleted_elsewhere;
    bool listed;
    // Expectations.
    std::vector<std::string> requests;
    std::optional<std::string> local_after;
    std::optional<std::string> remote_after;
    uint64_t uploaded, downloaded, deleted;
    std::vector<std::string> conflicts;  // "P" for the path, "copy" for a conflict copy
    bool preserved;
    bool queued;
    Next next;
    std::string error;
};

TEST_F(Decisions, EachRowOfTheTable) {
    const std::string P(demo().path);
    // clang-format off
    const std::vector<Row> rows = {
        // 1: deleted here, the server still as recorded: its copy is queued for deletion.
        {"row1", std::nullopt, "v1", Recorded::Remote, false, true, {"GET"}, std::nullopt, "v1", 0, 0, 0, {}, false,
         true, Next::None, ""},
        // 2: deleted here, edited there: the edit comes back and the user is told.
        {"row2", std::nullopt, "v2", Recorded::Other, false, true, {"GET"}, "v2", "v2", 0, 1, 0, {"P"}, true, false,
         Next::Remote, ""},
        // 2 without a record: a new file from elsewhere.
        {"row2-new", std::nullopt, "v2", Recorded::None, false, true, {"GET"}, "v2", "v2", 0, 1, 0, {}, false, false,
         Next::Remote, ""},
        // 3: the demo note on both sides goes.
        {"row3", DEMO_TEXT, DEMO_TEXT, Recorded::None, false, true, {"GET"}, DEMO_TEXT, DEMO_TEXT, 0, 0, 0, {}, false,
         true, Next::None, ""},
        // 4: the same bytes on both sides, no record yet.
        {"row4", "same", "same", Recorded::None, false, true, {"GET"}, "same", "same", 0, 0, 0, {}, false, false,
         Next::Remote, ""},
        // 5: the untouched demo note gives way to the server's version.
        {"row5", DEMO_TEXT, "real", Recorded::None, false, true, {"GET"}, "real", "real", 0, 1, 0, {}, false, false,
         Next::Remote, ""},
        // 6: edited here, the server as recorded.
        {"row6", "mine", "base", Recorded::Remote, false, true, {"GET", "PUT If-Match"}, "mine", "mine", 1, 0, 0, {},
         false, false, Next::Local, ""},
        // 7: edited on both sides: both versions kept.
        {"row7", "mine", "theirs", Recorded::Other, false, true, {"GET"}, "mine", "theirs", 0, 0, 0, {"copy"}, false,
         false, Next::Remote, ""},
        // 8: unchanged here, a demo note there: the real note wins.
        {"row8", "mine", DEMO_TEXT, Recorded::Local, false, true, {"GET", "PUT If-Match"}, "mine", "mine", 1, 0, 0, {},
         false, false, Next::Local, ""},
        // 9: unchanged here, edited there.
        {"row9", "old", "new", Recorded::Local, false, true, {"GET"}, "new", "new", 0, 1, 0, {}, false, false,
         Next::Remote, ""},
        // 4.2: listed, but gone when fetched.
        {"gone", "mine", std::nullopt, Recorded::Local, false, true, {"GET"}, "mine", std::nullopt, 0, 0, 0, {}, false,
         false, Next::None, "WebDAV file disappeared during sync: " + P},
        // 5.1: deleted elsewhere and confirmed gone: the unchanged local file goes to the trash.
        {"trash", "mine", std::nullopt, Recorded::Local, true, false, {"GET"}, std::nullopt, std::nullopt, 0, 0, 1, {},
         false, false, Next::None, ""},
        // 5.1: the listing did not show a file the server holds.
        {"incomplete", "mine", "mine", Recorded::Local, true, false, {"GET"}, "mine", "mine", 0, 0, 0, {}, false,
         false, Next::None, "Incomplete WebDAV listing for " + P + ". Retry sync."},
        // 5.2: a new local file is created on the server only if it is still absent there.
        {"new", "mine", std::nullopt, Recorded::None, false, false, {"PUT If-None-Match"}, "mine", "mine", 1, 0, 0, {},
         false, false, Next::Local, ""},
        // 5.2: edited here, deleted elsewhere: the edit returns.
        {"revive", "edited", std::nullopt, Recorded::Other, true, false, {"PUT If-None-Match"}, "edited", "edited", 1,
         0, 0, {"P"}, true, false, Next::Local, ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(vault_);
        fs::create_directories(vault_);
        fs::remove_all(server_.data() / "R");
        ASSERT_TRUE(webdav_make_dirs(*direct_connection_, direct_, "").ok());
        open_run();
        std::string tag;
        if (row.remote) tag = put_remote(P, *row.remote);
        if (row.listed) run_->listed[P] = RemoteEntry{"/dav/R/" + P, tag, false};
        if (row.local) run_->scanned[P] = scan(P, *row.local);
        const std::string base = row.recorded == Recorded::Local    ? row.local.value_or("")
                                 : row.recorded == Recorded::Remote ? row.remote.value_or("")
                                                                    : "something else";
        // A recorded tag that differs from the listed one makes the step fetch.
        if (row.recorded != Recorded::None)
            run_->manifest.files[P] = SyncFileRecord{sha256_hex(base), "old", false, {}};
        if (row.deleted_elsewhere) {
            run_->log.files[P] = 500;
            run_->file_deletions[P] = 500;
        }
        proxy_.clear();

        Status status = sync_one_file(*run_, P);
        EXPECT_EQ(status.ok() ? std::string() : status.message(), row.error);
        EXPECT_EQ(requests(), row.requests);
        EXPECT_EQ(fs::exists(vault_ / P) ? std::optional<std::string>(read_file(vault_ / P)) : std::nullopt,
                  row.local_after);
        EXPECT_EQ(remote_bytes(P), row.remote_after);
        EXPECT_EQ(run_->uploaded, row.uploaded);
        EXPECT_EQ(run_->downloaded, row.downloaded);
        EXPECT_EQ(run_->deleted, row.deleted);
        std::vector<std::string> conflicts;
        for (const std::string& c : run_->conflicts) conflicts.push_back(c == P ? "P" : "copy");
        EXPECT_EQ(conflicts, row.conflicts);
        EXPECT_EQ(run_->preserved_edits,
                  row.preserved ? std::vector<std::string>{P} : std::vector<std::string>{});
        EXPECT_EQ(!run_->plan.remote.empty(), row.queued);
        if (row.queued) {
            EXPECT_EQ(run_->plan.remote.front(), (std::pair<std::string, std::string>{P, tag}));
            EXPECT_EQ(run_->file_deletions.at(P), 1'000u);
        }
        if (row.name == "trash") {
            EXPECT_EQ(run_->plan.trashed, std::vector<std::string>{P});
        }
        const auto next = run_->new_records.find(P);
        if (row.next == Next::None || !row.error.empty()) {
            EXPECT_EQ(next, run_->new_records.end());
            continue;
        }
        ASSERT_NE(next, run_->new_records.end());
        const std::string described = row.next == Next::Local ? *row.local : *row.remote;
        EXPECT_EQ(next->second.local_sha256, sha256_hex(described));
        EXPECT_FALSE(next->second.encrypted);
        // Apache gives no tag on PUT; a fetched record carries the tag of the fetch.
        EXPECT_EQ(next->second.remote_etag, row.next == Next::Remote ? tag : "");
        if (row.name == "row7") {
            ASSERT_EQ(run_->conflicts.size(), 1u);
            const std::string copy = run_->conflicts.front();
            EXPECT_EQ(read_file(vault_ / copy), "theirs");
            EXPECT_TRUE(conflict_paths(vault_).value().contains(copy));
        }
    }
}

TEST_F(Decisions, CurrentTagsAvoidTheFetch) {
    const std::string P = "Note.md";
    struct Case {
        std::string name, local;
        bool same_tag, encrypted_record;
        std::vector<std::string> requests;
        uint64_t uploaded;
    };
    const std::vector<Case> cases = {
        {"unchanged", "base", true, false, {}, 0},
        {"edited", "mine", true, false, {"PUT If-Match"}, 1},
        {"other tag", "base", false, false, {"GET"}, 0},
        {"other encryption", "base", true, true, {"GET"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_run();
        const std::string tag = put_remote(P, "base");
        run_->listed[P] = RemoteEntry{"/dav/R/" + P, tag, false};
        run_->scanned[P] = scan(P, c.local);
        run_->manifest.files[P] =
            SyncFileRecord{sha256_hex("base"), c.same_tag ? tag : "other", c.encrypted_record, {}};
        proxy_.clear();
        ASSERT_TRUE(sync_one_file(*run_, P).ok());
        EXPECT_EQ(requests(), c.requests);
        EXPECT_EQ(run_->uploaded, c.uploaded);
        EXPECT_EQ(run_->new_records.at(P).local_sha256, sha256_hex(c.local));
    }
    // A weak tag is normalised away before it gets here; a strong one whose text begins "W/" is a
    // tag like any other.
    EXPECT_FALSE(remote_unchanged(normalize_etag("W/\"x\""), false, SyncFileRecord{"", "x", false, {}}));
    EXPECT_TRUE(remote_unchanged(normalize_etag("\"W/x\""), false, SyncFileRecord{"", "W/x", false, {}}));
    EXPECT_FALSE(remote_unchanged("", false, SyncFileRecord{"", "", false, {}}));
}

TEST_F(Decisions, LocalEditAfterTheScanWritesNothing) {
    const std::string P = "Note.md";
    for (const std::string remote : {"base", "theirs"}) {
        SCOPED_TRACE(remote);
        open_run();
        const std::string tag = put_remote(P, remote);
        run_->listed[P] = RemoteEntry{"/dav/R/" + P, tag, false};
        run_->scanned[P] = scan(P, "scanned");
        run_->manifest.files[P] = SyncFileRecord{sha256_hex("base"), "other", false, {}};
        write_file(vault_ / P, "typed after the scan");
        Status status = sync_one_file(*run_, P);
        EXPECT_EQ(status.message(), (vault_ / P).string() + " changed during sync. Retry to merge changes.");
        EXPECT_EQ(read_file(vault_ / P), "typed after the scan");
        EXPECT_EQ(remote_bytes(P), remote);
        EXPECT_EQ(test_support::names_in(vault_), std::vector<std::string>{P});
    }
}

TEST_F(Decisions, ServerWithoutUsableTagsIsNeverOverwritten) {
    const std::string P = "Note.md";
    open_run();
    put_remote(P, "base");
    proxy_.add(DavFaultProxy::Rule().method("GET").path("/dav/R/" + P).reply(200, "base"));
    run_->listed[P] = RemoteEntry{"/dav/R/" + P, "", false};
    run_->scanned[P] = scan(P, "mine");
    run_->manifest.files[P] = SyncFileRecord{sha256_hex("base"), "", false, {}};
    EXPECT_EQ(sync_one_file(*run_, P).message(), NO_STRONG_ETAG);
    EXPECT_EQ(remote_bytes(P), "base");
}

TEST_F(Decisions, OversizedServerCopyIsSkippedWithoutARecord) {
    const std::string P = "Files/big.pdf";
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed);
        open_run();
        proxy_.clear_rules();
        proxy_.add(
            DavFaultProxy::Rule().method("GET").path("/dav/R/" + P).reply_generated(200, 67'108'917, "x"));
        if (listed) run_->listed[P] = RemoteEntry{"/dav/R/" + P, "\"t\"", false};
        run_->scanned[P] = scan(P, "small");
        run_->manifest.files[P] = SyncFileRecord{sha256_hex("small"), "old", false, {}};
        run_->log.files[P] = 5;
        run_->file_deletions[P] = 5;
        ASSERT_TRUE(sync_one_file(*run_, P).ok());
        EXPECT_TRUE(run_->skipped.contains(P));
        EXPECT_FALSE(run_->new_records.contains(P));
        EXPECT_EQ(read_file(vault_ / P), "small");
    }
}

TEST_F(Decisions, EncryptedSyncStoresAPlainServerCopyAgainEncrypted) {
    const std::string P = "Note.md";
    config_.e2e_enabled = true;
    config_.e2e_passphrase = "correct horse";
    open_run();
    const std::string tag = put_remote(P, "same");
    run_->listed[P] = RemoteEntry{"/dav/R/" + P, tag, false};
    run_->scanned[P] = scan(P, "same");
    proxy_.clear();
    ASSERT_TRUE(sync_one_file(*run_, P).ok());
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET", "PUT If-Match"}));
    EXPECT_EQ(run_->uploaded, 1u);
    const SyncFileRecord& record = run_->new_records.at(P);
    EXPECT_TRUE(record.encrypted);
    EXPECT_EQ(record.local_sha256, sha256_hex("same"));
    EXPECT_TRUE(read_file(server_.data() / "R" / P).starts_with("LUMARET1"));
}

TEST_F(Decisions, ConflictCopiesTakeTheNextFreeSuffix) {
    const FileFingerprint local = scan("Projects/Plan.md", "mine");
    std::vector<std::string> copies;
    for (int i = 0; i < 3; ++i) {
        auto copy = save_conflict_copy(vault_, "Projects/Plan.md", local, "theirs " + std::to_string(i));
        ASSERT_TRUE(copy.ok()) << copy.message();
        copies.push_back(*copy);
    }
    // Within one second the names differ only by their suffix; a second boundary restarts them.
    const std::string stamp = copies[0].substr(std::string("Projects/Plan (conflict ").size(), 19);
    if (copies[2].find(stamp) != std::string::npos) {
        EXPECT_EQ(copies[0], "Projects/Plan (conflict " + stamp + ").md");
        EXPECT_EQ(copies[1], "Projects/Plan (conflict " + stamp + " 1).md");
        EXPECT_EQ(copies[2], "Projects/Plan (conflict " + stamp + " 2).md");
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(vault_ / copies[i]), "theirs " + std::to_string(i));
    EXPECT_EQ(read_conflict_list(vault_).value().size(), 3u);
    const FileFingerprint bare = scan("Projects/Plan", "mine");
    EXPECT_EQ(save_conflict_copy(vault_, "Projects/Plan", bare, "x").message(),
              "Missing extension: Projects/Plan");
}

}  // namespace
}  // namespace lumaret::sync
