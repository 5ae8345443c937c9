// Writers, creators, checked writers and a simulated backup with pinning, all at once: nobody
// deadlocks, every file the backup copies is one whole version, creations never replace each other,
// checked writes of unchanged files go ahead during the backup's copy phase, and a waiting backup is
// not starved by a stream of writers. Each interleaving a test relies on is brought about by a
// handshake between its threads, never by sleeping and hoping the scheduler obliged.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "vault/atomic_write.h"
#include "vault/file_lock.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using namespace std::chrono_literals;
using vault_testing::read_file;
using vault_testing::TempVault;
using vault_testing::write_file;

// A text that tells whether it is whole: a header with its own body length, then that many bytes.
std::string version_text(const std::string& owner, int counter) {
    size_t body = 2000 + static_cast<size_t>(counter % 7) * 5000;
    return owner + ":" + std::to_string(counter) + ":" + std::to_string(body) + "\n" + std::string(body, 'x');
}

bool is_whole_version(const std::string& text) {
    size_t newline = text.find('\n');
    size_t colon = text.rfind(':', newline);
    if (newline == std::string::npos || colon == std::string::npos) return false;
    size_t body = std::stoul(text.substr(colon + 1, newline - colon - 1));
    return text.size() == newline + 1 + body && text.find_first_not_of('x', newline + 1) == std::string::npos;
}

// Waits for `done` with a generous bound, so that a slow or busy machine only makes the test take
// longer; answers false when the bound passed, which the caller reports as the failure it is.
template <typename Done>
bool wait_until(Done done, std::chrono::seconds bound = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Joins the threads, or aborts the whole run when they do not finish: a deadlock must not hang it.
void join_or_abort(std::vector<std::thread>& threads) {
    auto joined = std::async(std::launch::async, [&] {
        for (auto& t : threads) t.join();
    });
    if (joined.wait_for(120s) != std::future_status::ready) {
        std::fprintf(stderr, "file operations deadlocked\n");
        std::abort();
    }
}

class Concurrency : public TempVault {};

TEST_F(Concurrency, WritersCreatorsCheckedWritesAndABackupRunTogether) {
    // The run is measured in work, not time: a few backups, each of which starts only after every
    // kind of operation made progress since the last one, and each of which waits in its copy phase
    // until a checked write went ahead of it.
    constexpr int BACKUPS = 4;
    constexpr int CREATOR_ROUNDS = 150;  // bounds the number of files each backup walks
    std::atomic<bool> stop{false};
    // Odd while a backup copies; it changes only while the backup holds the gate.
    std::atomic<int> copy_phase{0};
    std::atomic<int> failures{0};
    std::atomic<int> ahead_of_backup{0};
    std::atomic<int> backups{0};
    std::atomic<int> copies{0};
    std::atomic<int> writes{0};
    std::atomic<int> creations{0};
    std::atomic<int> creators_done{0};
    std::atomic<int> checked_total{0};
    auto report = [&](const std::string& what) {
        if (failures++ < 10) ADD_FAILURE() << what;
    };

    for (int k = 0; k < 2; ++k)
        write_file(vault() / ("k" + std::to_string(k) + ".md"), version_text("k" + std::to_string(k), 0));
    std::vector<std::thread> threads;

    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            std::string rel = "w/" + std::to_string(w) + ".md";
            for (int i = 0; !stop; ++i) {
                auto written = write_note_locked(vault(), rel, version_text(rel, i));
                if (!written.ok()) report("write_note: " + written.message());
                writes++;
            }
        });
    }
    // Two creators race for the same names; exactly one of each pair may win.
    std::atomic<int> shared_created{0};
    std::atomic<int> shared_refused{0};
    std::atomic<int> creator_rounds[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; !stop && i < CREATOR_ROUNDS; ++i) {
                auto own = create_note_file(vault(), "c/" + std::to_string(c) + "-" + std::to_string(i),
                                            version_text("c", i));
                if (!own.ok()) report("create_note: " + own.message());
                auto shared = create_note_file(vault(), "shared/" + std::to_string(i),
                                               version_text("s" + std::to_string(c), i));
                if (shared.ok()) {
                    shared_created++;
                } else if (shared.message() == FILE_ALREADY_EXISTS) {
                    shared_refused++;
                } else {
                    report("create_note shared: " + shared.message());
                }
                creator_rounds[c] = i + 1;
                creations++;
            }
            creators_done++;
        });
    }
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            std::string rel = "k" + std::to_string(k) + ".md";
            std::string expected = version_text(rel.substr(0, 2), 0);
            auto target = vault() / rel;
            for (int i = 1; !stop; ++i) {
                int phase = copy_phase;
                auto guard = lock_for_checked_write(target, std::string_view(expected));
                if (!guard.ok()) {
                    report("checked lock: " + guard.message());
                    continue;
                }
                checked_total++;
                // The same odd phase before and after: the backup was copying all along, so a guard
                // without the gate is one that went ahead of it.
                if (phase % 2 == 1 && copy_phase == phase && !guard->holds_gate()) ahead_of_backup++;
                if (read_file(target) != expected) report("checked write found a text it did not write");
                std::string next = version_text(rel.substr(0, 2), i);
                auto written = write_atomic(target, next);
                if (!written.ok()) report("checked write: " + written.message());
                expected = next;
            }
        });
    }
    threads.emplace_back([&] {
        std::filesystem::path root = std::filesystem::canonical(vault());
        for (int b = 0; b < BACKUPS && failures == 0; ++b) {
            int writes_before = writes, creations_before = creations, checked_before = checked_total;
            if (!wait_until([&] {
                    return writes > writes_before && checked_total > checked_before &&
                           (creations > creations_before || creators_done == 2);
                })) {
                report("the other operations made no progress between two backups");
                break;
            }
            auto pinning = begin_backup_pinning(root);
            if (!pinning.ok()) {
                report("backup: " + pinning.message());
                break;
            }
            int ahead_before = ahead_of_backup;
            copy_phase++;
            platform::DirWalk walk(root);
            while (auto item = next_visible_entry(walk)) {
                if (!item->ok() || item->value().kind != platform::EntryKind::File) continue;
                auto fd = open_for_backup(item->value().path);
                if (!fd.ok()) {
                    report("open_for_backup: " + fd.message());
                    continue;
                }
                auto text = platform::read_all_from(fd->get());
                if (!text.ok() || !is_whole_version(*text))
                    report("backup copied a torn file " + item->value().path.string());
                copies++;
            }
            if (!wait_until([&] { return ahead_of_backup > ahead_before; }))
                report("no checked write went ahead during a copy phase");
            copy_phase++;
            { auto done = std::move(pinning).value(); }
            backups++;
        }
        stop = true;
    });
    join_or_abort(threads);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(backups.load(), BACKUPS);
    EXPECT_GT(copies.load(), 0);
    EXPECT_GE(ahead_of_backup.load(), BACKUPS)
        << "backups " << backups << ", copies " << copies << ", checked " << checked_total;
    EXPECT_EQ(pinned_file_count(), 0u);
    // Every shared name was created once; a refusal never replaced the winner's file.
    int rounds = std::min(creator_rounds[0].load(), creator_rounds[1].load());
    EXPECT_GE(shared_created.load(), rounds);
    EXPECT_EQ(shared_created.load() + shared_refused.load(), creator_rounds[0] + creator_rounds[1]);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault())) {
        if (entry.is_regular_file() && !entry.path().native().ends_with(".bak")) {
            EXPECT_TRUE(is_whole_version(read_file(entry.path()))) << entry.path();
        }
    }
    EXPECT_TRUE(vault_testing::temp_files_below(vault()).empty());
}

// Eight writers save in a tight loop, one after another through the gate. A backup that starts
// waiting for the gate while they do gets it within one turn of each writer that waited before it,
// however long the writers keep going.
TEST_F(Concurrency, ABackupWaitingBehindEightWritersGetsTheGateWithinTheirTurns) {
    constexpr int WRITERS = 8;
    // A starving backup would wait for ever; the writers give up after this many turns instead, so
    // that the test ends and reports how long the backup waited.
    constexpr long GIVE_UP_AFTER = 4000;
    std::atomic<long> turns{0};  // changed only under the gate
    std::atomic<int> started{0};
    std::atomic<bool> backup_may_start{false};
    std::atomic<bool> backup_got_gate{false};
    std::atomic<long> turns_when_all_waited{-1};
    std::atomic<long> turns_when_backup_got_gate{-1};
    std::atomic<int> failures{0};
    auto report = [&](const std::string& what) {
        if (failures++ < 10) ADD_FAILURE() << what;
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            std::string rel = "w/" + std::to_string(w) + ".md";
            for (int i = 0; !backup_got_gate && turns < GIVE_UP_AFTER; ++i) {
                auto guard = lock_file_operations();
                if (!guard.ok()) {
                    report("lock: " + guard.message());
                    return;
                }
                long turn = ++turns;
                auto written = write_note_file(vault(), rel, version_text(rel, i));
                if (!written.ok()) report("write_note: " + written.message());
                if (i == 0) started++;
                if (w == 0 && turns_when_all_waited < 0 && started == WRITERS) {
                    // Every writer is in the stream. Let the backup start and hold the gate until it
                    // and the seven other writers wait for it: from here on, the order of the turns
                    // is the gate's alone.
                    backup_may_start = true;
                    if (!wait_until([&] { return file_operations_waiting() == WRITERS; }))
                        report("the backup and the other writers never queued up for the gate");
                    turns_when_all_waited = turn;
                }
            }
        });
    }
    threads.emplace_back([&] {
        if (!wait_until([&] { return backup_may_start.load(); })) {
            report("the writers never all got a turn");
            return;
        }
        auto pinning = begin_backup_pinning(std::filesystem::canonical(vault()));
        if (!pinning.ok()) {
            report("backup: " + pinning.message());
            return;
        }
        turns_when_backup_got_gate = turns.load();
        backup_got_gate = true;
    });
    join_or_abort(threads);

    ASSERT_EQ(failures.load(), 0);
    ASSERT_GE(turns_when_all_waited.load(), 0);
    long waited = turns_when_backup_got_gate - turns_when_all_waited;
    EXPECT_LE(waited, WRITERS - 1) << "the backup waited " << waited << " writer turns";
    EXPECT_EQ(pinned_file_count(), 0u);
}

}  // namespace
}  // namespace lumaret::vault
