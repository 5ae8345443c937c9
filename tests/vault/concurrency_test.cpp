// Writers, creators, checked writers and a simulated backup with pinning, all at once: nobody
// deadlocks, every file the backup copies is one whole version, creations never replace each other,
// and checked writes of unchanged files go ahead during the backup's copy phase.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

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

class Concurrency : public TempVault {};

TEST_F(Concurrency, WritersCreatorsCheckedWritesAndABackupRunTogether) {
    const auto run_for = 1500ms;
    std::atomic<bool> stop{false};
    std::atomic<bool> backup_copying{false};
    std::atomic<int> failures{0};
    std::atomic<int> ahead_of_backup{0};
    std::atomic<int> backups{0};
    std::atomic<int> copies{0};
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
                // Saves come at the pace of people and programs, not in a tight loop: the lock is a
                // plain mutex, and a tight loop could hold a waiting backup off indefinitely.
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Two creators race for the same names; exactly one of each pair may win.
    std::atomic<int> shared_created{0};
    std::atomic<int> shared_refused{0};
    std::atomic<int> creator_rounds[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; !stop; ++i) {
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
                std::this_thread::sleep_for(1ms);  // bounds the number of files the backup walks
            }
        });
    }
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            std::string rel = "k" + std::to_string(k) + ".md";
            std::string expected = version_text(rel.substr(0, 2), 0);
            auto target = vault() / rel;
            for (int i = 1; !stop; ++i) {
                bool during_backup = backup_copying;
                auto guard = lock_for_checked_write(target, std::string_view(expected));
                if (!guard.ok()) {
                    report("checked lock: " + guard.message());
                    continue;
                }
                checked_total++;
                if (during_backup && backup_copying && !guard->holds_gate()) ahead_of_backup++;
                if (read_file(target) != expected) report("checked write found a text it did not write");
                std::string next = version_text(rel.substr(0, 2), i);
                auto written = write_atomic(target, next);
                if (!written.ok()) report("checked write: " + written.message());
                expected = next;
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    threads.emplace_back([&] {
        std::filesystem::path root = std::filesystem::canonical(vault());
        while (!stop) {
            auto pinning = begin_backup_pinning(root);
            if (!pinning.ok()) {
                report("backup: " + pinning.message());
                return;
            }
            backup_copying = true;
            platform::DirWalk walk(root);
            while (auto item = next_visible_entry(walk)) {
                if (!item->ok() || item->value().kind != platform::EntryKind::File) continue;
                std::this_thread::sleep_for(50us);  // copying takes a while, so checked writes pile up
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
            backup_copying = false;
            { auto done = std::move(pinning).value(); }
            backups++;
            std::this_thread::sleep_for(2ms);
        }
    });

    // Run at least `run_for`, and on a slow build (sanitizers, a loaded machine) go on until a few
    // backups finished and a checked write overtook one, within a generous bound.
    const auto started = std::chrono::steady_clock::now();
    const auto give_up = started + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
        bool long_enough = std::chrono::steady_clock::now() - started >= run_for;
        if (long_enough && backups.load() >= 3 && ahead_of_backup.load() > 0) break;
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    auto joined = std::async(std::launch::async, [&] {
        for (auto& t : threads) t.join();
    });
    if (joined.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "file operations deadlocked\n");
        std::abort();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(backups.load(), 0);
    EXPECT_GT(copies.load(), 0);
    EXPECT_GT(ahead_of_backup.load(), 0) << "no checked write went ahead during a copy phase; backups "
                                         << backups << ", copies " << copies << ", checked " << checked_total;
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

}  // namespace
}  // namespace lumaret::vault
