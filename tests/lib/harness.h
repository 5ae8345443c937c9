#pragma once

// Shared pieces of the dispatch tests: a responder that records its answers, a call helper that
// waits for the single answer, and a per-process temporary HOME so that no command that really
// runs can touch the user's folders.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "lib/dispatch.h"

namespace lumaret::testing_support {

struct Answer {
    bool ok = false;
    std::string body;     // the resolved JSON text, or the rejected JSON value as sent
    std::string message;  // for a rejection carrying a JSON string: the decoded string
    std::thread::id thread;
};

class RecordingResponder : public Responder {
public:
    void resolve(std::string json_text) override { record(true, std::move(json_text)); }
    void reject(std::string json_text) override { record(false, std::move(json_text)); }

    // Waits for the first answer.
    std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return !answers_.empty(); })) {
            return std::nullopt;
        }
        return answers_.front();
    }

    size_t answer_count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    void record(bool ok, std::string text) {
        Answer a;
        a.ok = ok;
        a.body = std::move(text);
        a.thread = std::this_thread::get_id();
        if (!ok) {
            auto parsed = json::parse(a.body);
            if (parsed.ok() && parsed->is_string()) {
                a.message = parsed->as_string();
            }
        }
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(a));
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

inline json::Value parse_args(const std::string& args_json) {
    auto parsed = json::parse_value(args_json);
    EXPECT_TRUE(parsed.ok()) << args_json;
    return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// Dispatches one call and waits for its answer. A name the dispatch does not know gives none.
inline std::optional<Answer> call(const std::string& name, const std::string& args_json = "{}",
                                  bool bytes_payload = false) {
    auto responder = std::make_shared<RecordingResponder>();
    CommandCall c{name, parse_args(args_json), bytes_payload, responder};
    if (!dispatch_command(std::move(c))) {
        return std::nullopt;
    }
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << name << " was not answered";
    return answer;
}

// The error sentence of a call that must fail.
inline std::string call_error(const std::string& name, const std::string& args_json = "{}",
                              bool bytes_payload = false) {
    auto answer = call(name, args_json, bytes_payload);
    if (!answer) {
        ADD_FAILURE() << name << " not recognised";
        return {};
    }
    EXPECT_FALSE(answer->ok) << name << " answered " << answer->body;
    return answer->message;
}

inline std::string json_quote(const std::string& text) {
    return json::write(json::Value(text));
}

// HOME and the XDG folders point into one temporary folder for the whole test program.
class TempHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-lib-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        ASSERT_NE(made, nullptr);
        root_ = made;
        setenv("HOME", root_.c_str(), 1);
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            auto dir = root_ / var;
            std::filesystem::create_directories(dir);
            setenv(var, dir.c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static const std::filesystem::path& root() { return root_; }

private:
    static inline std::filesystem::path root_;
};

}  // namespace lumaret::testing_support
