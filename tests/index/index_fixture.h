#pragma once

// A temporary vault for the index tests. HOME and the XDG folders point inside one temporary folder
// (the cache and the protection key land there too), the in-memory index is forgotten before and
// after each test, and the events sent to the page are recorded.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/events.h"
#include "vault/index.h"

namespace lumaret::index_testing {

namespace fs = std::filesystem;

inline void put(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A note's change time must lie a little before the walk for its native stamp to count; tests that
// expect stamps wait this long after writing.
inline void let_changes_settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload_json));
    }
    void channel_send(std::string_view, std::string) override {}

    // The payloads of one event, in order.
    std::vector<std::string> payloads(std::string_view event) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_) {
            if (name == event) out.push_back(payload);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class IndexFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumaret-index-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (auto [name, sub] : {std::pair{"HOME", "home"},
                                 {"XDG_CONFIG_HOME", "config"},
                                 {"XDG_DATA_HOME", "data"},
                                 {"XDG_STATE_HOME", "state"},
                                 {"XDG_CACHE_HOME", "cache"}}) {
            const char* old = ::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, (root_ / sub).c_str(), 1);
        }
        vault_ = root_ / "vault";
        fs::create_directories(vault_);
        sink_ = std::make_shared<RecordingSink>();
        replace_event_sink_for_tests(sink_);
        vault::reset_note_index_for_tests();
        install_hooks({});
    }

    void TearDown() override {
        vault::set_index_test_hooks({});
        vault::reset_note_index_for_tests();
        replace_event_sink_for_tests(nullptr);
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all,
                            fs::perm_options::add | fs::perm_options::nofollow, ec);
        }
        fs::remove_all(root_, ec);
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

    fs::path cache_base() const { return root_ / "cache" / "com.lumaret.notes"; }
    fs::path cache_folder() const { return cache_base() / ".lumaret-index-v1"; }

    Result<IndexScanResult> scan(bool with_cache = true) {
        return vault::refresh_vault_index(vault_.string(),
                                          with_cache ? std::optional<fs::path>(cache_base()) : std::nullopt);
    }

    // Scans and fails the test on an error.
    IndexScanResult scan_ok(bool with_cache = true) {
        auto result = scan(with_cache);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.message());
        return result.ok() ? std::move(result).value() : IndexScanResult{};
    }

    void note(const std::string& rel, std::string_view text) { put(vault_ / rel, text); }

    fs::path root_;
    fs::path vault_;
    std::shared_ptr<RecordingSink> sink_;
    std::shared_ptr<std::atomic<size_t>> opens_ = std::make_shared<std::atomic<size_t>>(0);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Paths of a scan's notes, in the order returned.
inline std::vector<std::string> paths_of(const IndexScanResult& result) {
    std::vector<std::string> out;
    for (const auto& meta : result.notes) out.push_back(meta.path);
    return out;
}

}  // namespace lumaret::index_testing
