// The change watcher against the real inotify facility: what counts as a change, the debounce to
// one event per 250 ms, folders that appear, move and vanish, and silence once stopped.

#include "vault/watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fixture.h"

namespace lumaret::vault {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(WatchNoticeTest, DecidesWhatCountsAsAVaultChange) {
    const fs::path vault = "/home/u/Vault";
    struct Case {
        const char* what;
        WatchNotice notice;
        bool changed;
    };
    const Case cases[] = {
        {"a visible note", {WatchNotice::Kind::Change, {"/home/u/Vault/Projects/Ideas.md"}}, true},
        {"the vault folder itself", {WatchNotice::Kind::Change, {"/home/u/Vault"}}, true},
        {"the vault folder with a trailing slash", {WatchNotice::Kind::Change, {"/home/u/Vault/"}}, true},
        {"inside .lumaret", {WatchNotice::Kind::Change, {"/home/u/Vault/.lumaret/trash/x"}}, false},
        {"inside .git", {WatchNotice::Kind::Change, {"/home/u/Vault/.git/index"}}, false},
        {"a hidden folder deeper down",
         {WatchNotice::Kind::Change, {"/home/u/Vault/notes/.hidden/a.md"}},
         false},
        {"a dot-named file", {WatchNotice::Kind::Change, {"/home/u/Vault/notes/.a.md.swp"}}, false},
        {"one hidden and one visible path",
         {WatchNotice::Kind::Change, {"/home/u/Vault/.lumaret/x", "/home/u/Vault/a.md"}},
         true},
        {"only hidden paths", {WatchNotice::Kind::Change, {"/home/u/Vault/.a", "/home/u/Vault/b/.c"}}, false},
        {"a path outside the vault", {WatchNotice::Kind::Change, {"/home/u/Other/.hidden"}}, true},
        {"a sibling sharing the name's prefix", {WatchNotice::Kind::Change, {"/home/u/Vault2/.x"}}, true},
        {"a dot-named path beside the vault", {WatchNotice::Kind::Change, {"/home/u/.x"}}, true},
        {"no paths", {WatchNotice::Kind::Change, {}}, true},
        {"lost notifications", {WatchNotice::Kind::Change, {"/home/u/Vault/.lumaret/x"}, true}, true},
        {"a watch error", {WatchNotice::Kind::Error, {}}, true},
        {"an access", {WatchNotice::Kind::Access, {"/home/u/Vault/a.md"}}, false},
    };
    for (const Case& c : cases) {
        std::atomic<bool> changed{false};
        handle_vault_watch_event(vault, c.notice, changed);
        EXPECT_EQ(changed.load(), c.changed) << c.what;
    }
}

class VaultWatcherTest : public testing::RecordingHomeTest {
protected:
    void SetUp() override {
        RecordingHomeTest::SetUp();
        vault_ = make_vault("Vault");
        // The payload is the path text as sent, trailing separator included.
        path_text_ = vault_.string() + "/";
    }

    std::unique_ptr<VaultWatcher> start() {
        auto watcher = VaultWatcher::start(vault_, path_text_);
        EXPECT_NE(watcher, nullptr);
        return watcher;
    }

    // Expects the change after `seen` to be reported within about a tick, as one event per 250 ms
    // window: a write whose notifications straddle a tick may show in two windows, never more, and
    // never twice in one.
    void expect_reported_once_after(size_t seen, const char* what) {
        // The bound only keeps a fault from hanging: a busy machine may take a while to report.
        ASSERT_TRUE(events().wait_beyond(seen, 10s)) << what;
        events().wait_beyond(seen + 2, 700ms);
        auto all = events().events();
        EXPECT_LE(all.size() - seen, 2u) << what << ": one event per notification";
        for (size_t i = seen; i < all.size(); ++i) {
            EXPECT_EQ(all[i].name, "vault-changed");
            EXPECT_EQ(all[i].payload_json, "\"" + path_text_ + "\"");
            if (i > seen) {
                EXPECT_GE(all[i].at - all[i - 1].at, 200ms) << what << ": two events in one window";
            }
        }
    }

    // Waits for the event of a change made after `seen` (a folder made, moved or renamed), and then
    // for quiet: the watcher reports a folder only once it watches what the folder holds, so a
    // test that goes on from here starts from a watcher that caught up, however slowly it ran.
    void settle_after(size_t seen, const char* what) {
        EXPECT_TRUE(events().wait_beyond(seen, 10s)) << what << ": the change itself was never reported";
        settle();
    }

    void expect_no_event_after(size_t seen, const char* what) {
        EXPECT_FALSE(events().wait_beyond(seen, 700ms)) << what;
    }

    fs::path vault_;
    std::string path_text_;
};

TEST_F(VaultWatcherTest, FollowsNestedFoldersCreatedAfterTheStart) {
    auto watcher = start();
    settle();
    size_t seen = events().count();
    fs::create_directories(vault_ / "a" / "b" / "c");
    settle_after(seen, "a/b/c made");
    // Writing into the deepest folder is only seen when its own watch was added: inotify does not
    // report grandchildren to a parent's watch.
    seen = events().count();
    write_file(vault_ / "a" / "b" / "c" / "note.md", "one");
    expect_reported_once_after(seen, "first write into a/b/c");

    // A folder made one level at a time, each right after the previous one.
    seen = events().count();
    for (const char* level : {"d", "d/e", "d/e/f"}) {
        fs::create_directory(vault_ / level);
    }
    settle_after(seen, "d/e/f made");
    seen = events().count();
    write_file(vault_ / "d" / "e" / "f" / "x.md", "x");
    expect_reported_once_after(seen, "write into d/e/f");

    seen = events().count();
    write_file(vault_ / "a" / "b" / "c" / "note.md", "two");
    expect_reported_once_after(seen, "rewrite in a/b/c");
}

TEST_F(VaultWatcherTest, ABurstOfWritesCollapsesToAtMostFiveEventsASecond) {
    auto watcher = start();
    settle();
    size_t seen = events().count();
    fs::create_directories(vault_ / "burst");
    settle_after(seen, "the burst folder made");
    events().clear();
    // 1,000 writes paced at one per millisecond over one second.
    const int writes = 1000;
    const auto begin = Clock::now();
    for (int i = 0; i < writes; ++i) {
        std::this_thread::sleep_until(begin + i * 1ms);
        std::ofstream(vault_ / "burst" / ("n" + std::to_string(i % 50) + ".md"), std::ios::trunc) << i;
    }
    const auto end = Clock::now();
    settle();
    auto all = events().events();
    ASSERT_GE(all.size(), 2u) << "a burst over one second still reports as it goes";
    // One event per tick while the writes last, and the tick after the last write; a loaded machine
    // may stretch the writes beyond a second.
    EXPECT_LE(all.size(), static_cast<size_t>((end - begin) / DEBOUNCE_INTERVAL) + 2);
    for (size_t i = 0; i < all.size(); ++i) {
        size_t within_a_second = 0;
        for (size_t j = i; j < all.size() && all[j].at - all[i].at <= 1s; ++j) {
            ++within_a_second;
        }
        EXPECT_LE(within_a_second, 5u) << "events in the second from event " << i;
        if (i > 0) {
            EXPECT_GE(all[i].at - all[i - 1].at, 200ms) << "events " << i - 1 << " and " << i;
        }
    }
}

TEST_F(VaultWatcherTest, StaysSilentForDotFoldersDotFilesAndReads) {
    write_file(vault_ / "notes" / "a.md", "a");
    fs::create_directories(vault_ / ".git");
    auto watcher = start();
    settle();
    const std::pair<const char*, std::function<void()>> silent[] = {
        {"a .lumaret folder made after the start, with trash and history inside",
         [&] {
             write_file(vault_ / ".lumaret" / "trash" / "1__a.md", "t");
             write_file(vault_ / ".lumaret" / "history" / "a.md" / "1.bak", "h");
             write_file(vault_ / ".lumaret" / "conflicts.json", "[]");
         }},
        {"a .git folder that existed before",
         [&] { write_file(vault_ / ".git" / "objects" / "ab" / "cd", "o"); }},
        {"a hidden folder below a visible one",
         [&] { write_file(vault_ / "notes" / ".hidden" / "x.md", "x"); }},
        {"a dot-named file", [&] { write_file(vault_ / "notes" / ".a.md.swp", "s"); }},
        {"reading a note", [&] { EXPECT_EQ(read_file(vault_ / "notes" / "a.md"), "a"); }},
    };
    for (const auto& [what, act] : silent) {
        size_t seen = events().count();
        act();
        expect_no_event_after(seen, what);
    }
    size_t seen = events().count();
    write_file(vault_ / "notes" / "b.md", "b");
    expect_reported_once_after(seen, "a visible note after the silent ones");
}

TEST_F(VaultWatcherTest, ReportsChangesOfTheVaultFolderItself) {
    auto watcher = start();
    settle();
    size_t seen = events().count();
    fs::permissions(vault_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    expect_reported_once_after(seen, "a permission change of the vault folder");
}

TEST_F(VaultWatcherTest, FollowsFoldersMovedInAndOutOfTheVault) {
    fs::path outside = root() / "outside";
    write_file(vault_ / "moving" / "deep" / "a.md", "a");
    write_file(outside / "arriving" / "deep" / "b.md", "b");
    auto watcher = start();
    settle();

    size_t seen = events().count();
    fs::rename(vault_ / "moving", outside / "moved");
    settle_after(seen, "a folder moved out");
    seen = events().count();
    write_file(outside / "moved" / "deep" / "a.md", "changed outside");
    expect_no_event_after(seen, "a folder that left the vault");

    seen = events().count();
    fs::rename(outside / "arriving", vault_ / "arrived");
    settle_after(seen, "a folder moved in");
    seen = events().count();
    write_file(vault_ / "arrived" / "deep" / "b.md", "changed inside");
    expect_reported_once_after(seen, "a folder that came into the vault");

    seen = events().count();
    fs::rename(vault_ / "arrived", vault_ / "renamed");
    settle_after(seen, "a folder renamed");
    seen = events().count();
    write_file(vault_ / "renamed" / "deep" / "b.md", "after rename");
    expect_reported_once_after(seen, "a folder renamed inside the vault");

    seen = events().count();
    fs::rename(vault_ / "renamed", vault_ / ".renamed");
    settle_after(seen, "a folder renamed to a dot-name");
    seen = events().count();
    write_file(vault_ / ".renamed" / "deep" / "b.md", "hidden now");
    expect_no_event_after(seen, "a folder renamed to a dot-name");
}

TEST_F(VaultWatcherTest, EmitsNothingOnceStopped) {
    auto watcher = start();
    settle();
    size_t seen = events().count();
    write_file(vault_ / "a.md", "before");
    expect_reported_once_after(seen, "before the stop");

    // A change pending in the flag at the moment of the stop is dropped, not emitted late.
    write_file(vault_ / "a.md", "pending");
    watcher->stop();
    seen = events().count();
    write_file(vault_ / "a.md", "after");
    fs::create_directories(vault_ / "new" / "folder");
    expect_no_event_after(seen, "after the stop");
    watcher.reset();
}

TEST_F(VaultWatcherTest, StartFailsQuietlyWithoutAFolder) {
    EXPECT_EQ(VaultWatcher::start(root() / "missing", "missing"), nullptr);
    write_file(root() / "file.md", "x");
    EXPECT_EQ(VaultWatcher::start(root() / "file.md", "file.md"), nullptr);
}

// The reader is held up inside its callback while more events arrive than the kernel queues; the
// watch must then report lost notifications and re-read the tree, so that a folder created while
// notifications were lost is watched afterwards.
TEST_F(VaultWatcherTest, TreatsAnOverflowAsAChangeAndReadsTheTreeAgain) {
    size_t queue_limit = std::stoul(read_file("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_LT(queue_limit, 1'000'000u) << "the queue is too large to overflow in a test";
    fs::create_directories(vault_ / "flood");

    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::atomic<int> rescans{0};
    std::atomic<int> changes_in_late{0};
    auto watch = TreeWatch::start(vault_, [&](const WatchNotice& notice) {
        if (notice.rescan) {
            ++rescans;
        }
        for (const auto& path : notice.paths) {
            if (path.parent_path() == vault_ / "late") {
                ++changes_in_late;
            }
        }
        std::unique_lock lock(mutex);
        if (!held) {
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    });
    ASSERT_TRUE(watch.ok()) << watch.message();

    write_file(vault_ / "first.md", "hold the reader");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held; }));
    }
    for (size_t i = 0; i < queue_limit + 100; ++i) {
        int fd = ::open((vault_ / "flood" / ("f" + std::to_string(i))).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Made once the queue is full, so that its creation is among the lost notifications.
    fs::create_directories(vault_ / "late");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();

    const auto deadline = Clock::now() + 60s;
    while (rescans.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(rescans.load(), 1);
    write_file(vault_ / "late" / "x.md", "seen after the rescan");
    while (changes_in_late.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(changes_in_late.load(), 1);
}

}  // namespace
}  // namespace lumaret::vault
