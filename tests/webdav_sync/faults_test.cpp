// Runs that meet a broken connection or a hostile listing: a write whose answer was lost and that
// the HTTP client sent again, another writer's change under a held write, and folders nested
// without end.

#include <thread>

#include "run_fixture.h"

namespace lumaret::webdav_sync_testing {
namespace {

using test_support::DavFaultProxy;

// The connection dies after Apache stored the write and before its answer arrived; the client sends
// the same request again on a fresh connection, and its precondition now fails against our own
// bytes. That is the run's own write, not a conflict: nothing is kept twice and the run completes.
TEST_F(WebDavRuns, WriteWhoseAnswerWasLostIsNotAConflictWithItself) {
    struct Case {
        const char* name;
        bool e2e;
    };
    for (const Case& c : {Case{"plain", false}, Case{"encrypted", true}}) {
        SCOPED_TRACE(c.name);
        proxy_.clear();
        Device a = device(std::string("a-") + c.name, std::string("R-") + c.name);
        a.config.e2e_enabled = c.e2e;
        a.config.e2e_passphrase = c.e2e ? "correct horse" : "";
        write_file(a.at("Edited.md"), "v1");
        ASSERT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
        ASSERT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");

        write_note(a, "Edited.md", "v2");
        write_file(a.at("New.md"), "new");
        const std::string root = std::string("/dav/R-") + c.name + "/";
        for (const char* name : {"Edited.md", "New.md"}) {
            proxy_.add(DavFaultProxy::Rule().method("PUT").path(root + name).times(1).drop_response());
        }
        const size_t before = sent_so_far();
        json::Value reply = synced(a);
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply.find("message")->as_string(), "WebDAV sync complete (↑2 ↓0 ✕0)");
        EXPECT_TRUE(strings(reply, "conflicts").empty());
        // Each write went out twice: the lost one and the resend that met it.
        const auto lines = requests_since(before);
        EXPECT_EQ(count(lines, "PUT"), 4u);
        EXPECT_EQ(tree(a.vault),
                  (std::map<std::string, std::string>{{"Edited.md", "v2"}, {"New.md", "new"}}));
        EXPECT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    }
}

// Another writer changes the file while our write waits: the failed precondition is a real
// conflict with other bytes and stays an error, and the next run keeps both versions.
TEST_F(WebDavRuns, WriteThatMetAnotherWritersChangeStaysRefused) {
    Device a = device("a");
    write_file(a.at("Note.md"), "v1");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑1 ↓0 ✕0)");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓0 ✕0)");
    write_note(a, "Note.md", "ours");
    proxy_.add(DavFaultProxy::Rule().method("PUT").path("/dav/Shared/Note.md").times(1).hold("put"));
    CommandAnswer answer;
    std::thread run([&] { answer = sync(a); });
    ASSERT_TRUE(proxy_.wait_held("put"));
    server_.put_file("Shared/Note.md", "theirs");
    proxy_.release("put");
    run.join();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "PUT Note.md returned HTTP 412");
    EXPECT_EQ(server_.read_file("Shared/Note.md"), "theirs");

    json::Value reply = synced(a);
    ASSERT_EQ(strings(reply, "conflicts").size(), 1u);
    EXPECT_EQ(read_file(a.at("Note.md")), "ours");
    EXPECT_EQ(read_file(a.at(strings(reply, "conflicts")[0])), "theirs");
}

// A server whose folders nest without end would keep the listing going forever; past the limit the
// run stops with a clear error before it transfers anything.
TEST_F(WebDavRuns, ListingDeeperThanTheLimitStopsTheRun) {
    std::string deep = "Shared";
    for (size_t level = 0; level < MAX_REMOTE_FOLDER_DEPTH; ++level) deep += "/d";
    server_.put_file(deep + "/At the limit.md", "fine");
    Device a = device("a");
    ASSERT_EQ(message_of(a), "WebDAV sync complete (↑0 ↓1 ✕0)");

    server_.put_file(deep + "/d/Too deep.md", "too deep");
    write_file(a.at("Mine.md"), "mine");
    CommandAnswer answer = sync(a);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error.starts_with(std::string(LISTING_TOO_DEEP) + "128 folders: d/d/"))
        << answer.error;
    EXPECT_FALSE(fs::exists(server_.data() / "Shared" / "Mine.md"));
}

}  // namespace
}  // namespace lumaret::webdav_sync_testing
