// The run's planning steps, which need no server: deletions of files that vanished while the
// application was closed, the merge of pending and shared deletions, and emptied folders.

#include <gtest/gtest.h>

#include <limits>

#include "sync/webdav_run.h"

namespace lumaret::sync {
namespace {

RemoteEntry listed_entry(const std::string& path) {
    return RemoteEntry{"/dav/R/" + path, "\"t\"", false};
}

TEST(RunPlanning, UnrecordedDeletionsAreQueuedOnlyForRecordedListedFilesThatVanished) {
    SyncManifest manifest;
    for (const char* path : {"gone.md", "here.md", "conflict.md", "big.pdf", "pending.md", "revived.md", "max.md"}) {
        manifest.files[path] = SyncFileRecord{"sha", "\"t\"", false, {}};
    }
    manifest.pending_deletes["pending.md"] = 7;
    manifest.revived_files["revived.md"] = 900;
    manifest.revived_files["max.md"] = std::numeric_limits<uint64_t>::max();
    std::map<std::string, RemoteEntry> listed;
    for (const char* path :
         {"gone.md", "here.md", "conflict.md", "big.pdf", "pending.md", "revived.md", "max.md", "unknown.md"}) {
        listed[path] = listed_entry(path);
    }
    const std::map<std::string, FileFingerprint> scanned = {{"here.md", FileFingerprint{}}};
    EXPECT_TRUE(queue_unrecorded_deletions(manifest, scanned, listed, {"conflict.md"}, {"big.pdf"}, 500));
    EXPECT_EQ(manifest.pending_deletes, (TimeMap{{"gone.md", 500},
                                                 {"pending.md", 7},
                                                 {"revived.md", 901},
                                                 {"max.md", std::numeric_limits<uint64_t>::max()}}));
    EXPECT_TRUE(manifest.revived_files.empty());
    // Nothing new the second time; nothing at all without records.
    EXPECT_FALSE(queue_unrecorded_deletions(manifest, scanned, listed, {"conflict.md"}, {"big.pdf"}, 600));
    SyncManifest fresh;
    EXPECT_FALSE(queue_unrecorded_deletions(fresh, scanned, listed, {}, {}, 600));
}

TEST(RunPlanning, MergedDeletionsKeepTheLatestTimeAboveTheCutoff) {
    SyncManifest manifest;
    manifest.files["recorded.pdf"] = SyncFileRecord{};
    manifest.pending_deletes = {{"a.md", 300}, {"old.md", 50}, {"recorded.pdf", 300}, {"unrecorded.pdf", 300},
                                {"bad:name.md", 300}};
    manifest.pending_dir_deletes = {{"Dir", 400}};
    manifest.revived_files = {{"a.md", 350}, {"b.md", 200}, {"c.md", 250}};
    manifest.revived_dirs = {{"Dir", 400}};
    RemoteTombstones log{{{"a.md", 320}, {"b.md", 250}, {"c.md", 250}, {"old.md", 60}}, {{"Dir", 390}, {"Top", 99}}};

    auto [files, folders] = merge_deletions(manifest, log, true, 100);
    // a.md: revived at 350 after both deletions; b.md: deleted at 250 after its revival at 200; an
    // equal time keeps the deletion (c.md); attachments without a record stay local.
    EXPECT_EQ(files, (TimeMap{{"b.md", 250}, {"c.md", 250}, {"recorded.pdf", 300}}));
    EXPECT_EQ(folders, (TimeMap{{"Dir", 400}}));

    // Without attachments no pending deletion of one is taken; the shared log's entries always are.
    log.files["theirs.pdf"] = 500;
    std::tie(files, folders) = merge_deletions(manifest, log, false, 0);
    EXPECT_FALSE(files.contains("recorded.pdf"));
    EXPECT_TRUE(files.contains("theirs.pdf"));
    EXPECT_EQ(files.at("old.md"), 60u);
}

TEST(RunPlanning, EmptiedFoldersAreListedUnprotectedAndManagedOnly) {
    DeletionPlan plan;
    plan.time = 77;
    plan.remote = {{"A/B/one.md", "\"1\""}, {"A/C/two.md", "\"2\""}, {"Foreign/x.md", "\"3\""}, {"top.md", "\"4\""}};
    TimeMap folders = {{"A/C", 5}};
    add_emptied_folders(plan, {"A", "A/B", "A/C", "Foreign"}, {"A"}, {"Foreign"}, folders);
    EXPECT_EQ(folders, (TimeMap{{"A/B", 77}, {"A/C", 5}}));
}

}  // namespace
}  // namespace lumaret::sync
