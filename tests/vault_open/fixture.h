#pragma once

// Shared helpers of the vault-opening tests: a private home (HOME and the XDG folders inside a fresh
// temporary folder), an event sink that records what the back-end emits, small file helpers, and a
// scope that takes away the file-permission override of a root user on the calling thread, so that
// permission tests mean the same under root as under an ordinary user.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "lib/dispatch.h"
#include "lib/events.h"

namespace lumaret::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct RecordedEvent {
    std::string name;
    std::string payload_json;
    Clock::time_point at;
};

// Records every event; tests wait on it with a deadline.
class EventRecorder : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json), Clock::now()});
        cv_.notify_all();
    }
    void channel_send(std::string_view, std::string) override {}

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // Waits until more than `seen` events were recorded or the timeout passes.
    bool wait_beyond(size_t seen, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() > seen; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};

// The answer of one command call made through the dispatch, as the front-end would see it.
struct CommandAnswer {
    bool ok = false;
    std::string body;   // the resolved JSON text
    std::string error;  // the rejection's error sentence
    // The resolved JSON parsed, for answers that carry a value.
    json::Value value() const {
        auto parsed = json::parse(body);
        EXPECT_TRUE(parsed.ok()) << body;
        return parsed.ok() ? std::move(parsed).value() : json::Value();
    }
};

class WaitingResponder : public Responder {
public:
    void resolve(std::string json_text) override { answer(true, std::move(json_text)); }
    void reject(std::string json_text) override { answer(false, std::move(json_text)); }
    std::optional<CommandAnswer> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
        return answer_;
    }

private:
    void answer(bool ok, std::string text) {
        CommandAnswer a;
        a.ok = ok;
        if (ok) {
            a.body = std::move(text);
        } else {
            auto parsed = json::parse(text);
            a.error = parsed.ok() && parsed->is_string() ? parsed->as_string() : text;
        }
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<CommandAnswer> answer_;
};

// An argument object from key and value pairs.
inline json::Value args(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value object = json::Object{};
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

// Calls a command through the dispatch and waits for its one answer.
inline CommandAnswer call_command(const std::string& name, json::Value arguments) {
    auto responder = std::make_shared<WaitingResponder>();
    EXPECT_TRUE(dispatch_command(CommandCall{name, std::move(arguments), false, responder})) << name;
    auto answer = responder->wait(std::chrono::seconds(60));
    EXPECT_TRUE(answer.has_value()) << name << " was not answered";
    return answer.value_or(CommandAnswer{});
}

class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumaret-vaultopen-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const auto& [name, sub] : {std::pair{"HOME", "home"},
                                        {"XDG_CONFIG_HOME", "config"},
                                        {"XDG_DATA_HOME", "data"},
                                        {"XDG_STATE_HOME", "state"},
                                        {"XDG_CACHE_HOME", "cache"}}) {
            const char* old = ::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, (root_ / sub).c_str(), 1);
        }
        recorder_ = std::make_shared<EventRecorder>();
        replace_event_sink_for_tests(recorder_);
    }

    void TearDown() override {
        replace_event_sink_for_tests(nullptr);
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, ec);
            }
        }
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    fs::path config_dir() const { return root_ / "config" / "com.lumaret.notes"; }
    fs::path data_dir() const { return root_ / "data" / "com.lumaret.notes"; }
    EventRecorder& events() { return *recorder_; }

    // A fresh vault folder under the temporary root.
    fs::path make_vault(const std::string& name) {
        fs::path vault = root_ / name;
        fs::create_directories(vault);
        return vault;
    }

    static std::string read_file(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    static void write_file(const fs::path& file, std::string_view bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Waits until no event has arrived for `quiet`, so that a test starts from a settled watcher.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
        size_t seen = events().count();
        while (events().wait_beyond(seen, quiet)) {
            seen = events().count();
        }
    }

private:
    fs::path root_;
    std::shared_ptr<EventRecorder> recorder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's effective set for the
// scope's lifetime (capabilities are per thread on Linux). Without root it changes nothing.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::geteuid() != 0) {
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (active_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace lumaret::testing
