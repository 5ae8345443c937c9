#pragma once

// A temporary vault for the index tests inside a private home (see support/temp_home.h), so that
// the cache and the protection key land there too. The in-memory index is forgotten before and after
// each test, and the events sent to the page are recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/events.h"
#include "support/events.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "vault/index.h"

namespace lumaret::index_testing {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// A note's change time must lie a little before the walk for its native stamp to count; tests that
// expect stamps wait this long after writing.
inline void let_changes_settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

class IndexFixture : public test_support::TempVaultTest {
protected:
    void SetUp() override {
        TempVaultTest::SetUp();
        if (HasFatalFailure()) return;
        sink_ = std::make_shared<test_support::EventRecorder>();
        replace_event_sink_for_tests(sink_);
        vault::reset_note_index_for_tests();
        install_hooks({});
    }

    void TearDown() override {
        vault::set_index_test_hooks({});
        vault::reset_note_index_for_tests();
        replace_event_sink_for_tests(nullptr);
        TempVaultTest::TearDown();
    }

    // Installs hooks that also count note opens; `extra` may add more.
    void install_hooks(vault::IndexTestHooks extra) {
        auto counter = opens_;
        auto chained = extra.on_note_open;
        extra.on_note_open = [counter, chained](const fs::path& path) {
            counter->fetch_add(1);
            if (chained) chained(path);
        };
        vault::set_index_test_hooks(std::move(extra));
    }

    size_t take_opens() { return opens_->exchange(0); }

    fs::path cache_folder() const { return cache_dir() / ".lumaret-index-v1"; }

    Result<IndexScanResult> scan(bool with_cache = true) {
        return vault::refresh_vault_index(vault().string(),
                                          with_cache ? std::optional<fs::path>(cache_dir()) : std::nullopt);
    }

    // Scans and fails the test on an error.
    IndexScanResult scan_ok(bool with_cache = true) {
        auto result = scan(with_cache);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.message());
        return result.ok() ? std::move(result).value() : IndexScanResult{};
    }

    void note(const std::string& rel, std::string_view text) { write_file(vault() / rel, text); }

    std::shared_ptr<test_support::EventRecorder> sink_;
    std::shared_ptr<std::atomic<size_t>> opens_ = std::make_shared<std::atomic<size_t>>(0);
};

// Paths of a scan's notes, in the order returned.
inline std::vector<std::string> paths_of(const IndexScanResult& result) {
    std::vector<std::string> out;
    for (const auto& meta : result.notes) out.push_back(meta.path);
    return out;
}

}  // namespace lumaret::index_testing
