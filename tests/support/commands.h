#pragma once

// Calling commands as the front-end does and capturing their answers: through the dispatch, which
// answers later from the thread that ran the command, or straight through a handler on the calling
// thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/command_args.h"
#include "lib/dispatch.h"

namespace lumaret::test_support {

// A command's answer as the front-end sees it.
struct CommandAnswer {
    bool ok = false;
    std::string body;        // the result's JSON text
    std::string error;       // a failure's error sentence (the text as sent when it is no JSON string)
    std::thread::id thread;  // the thread that answered

    // The result parsed, for answers that carry a value.
    json::Value value() const {
        auto parsed = json::parse(body);
        EXPECT_TRUE(parsed.ok()) << body;
        return parsed.ok() ? std::move(parsed).value() : json::Value();
    }
    // The result when it is one JSON string.
    std::string text() const { return value().as_string(); }
};

// Records every answer a call is given, so that a test can also see an answer it should not get.
class WaitingResponder : public Responder {
public:
    void resolve(std::string json_text) override { record(true, std::move(json_text)); }
    void reject(std::string json_text) override { record(false, std::move(json_text)); }

    // The first answer, once it came; nothing when none came within the limit.
    std::optional<CommandAnswer> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
        return answers_.front();
    }

    size_t answer_count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    void record(bool ok, std::string text) {
        CommandAnswer answer;
        answer.ok = ok;
        answer.thread = std::this_thread::get_id();
        if (ok) {
            answer.body = std::move(text);
        } else {
            auto parsed = json::parse(text);
            answer.error = parsed.ok() && parsed->is_string() ? parsed->as_string() : std::move(text);
        }
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CommandAnswer> answers_;
};

// An argument object from key and value pairs.
inline json::Value args_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value object = json::Object{};
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

// Hands one call to the dispatch and waits for its answer. Nothing for a name the dispatch leaves to
// the host; a known command that is not answered in time fails the test.
inline std::optional<CommandAnswer> dispatch_call(const std::string& name, json::Value arguments,
                                                  bool bytes_payload = false) {
    auto responder = std::make_shared<WaitingResponder>();
    if (!dispatch_command(CommandCall{name, std::move(arguments), bytes_payload, responder})) {
        return std::nullopt;
    }
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << name << " was not answered";
    return answer;
}

// Calls a command through the dispatch, as a host does, and waits for its one answer.
inline CommandAnswer call_command(const std::string& name, json::Value arguments) {
    auto answer = dispatch_call(name, std::move(arguments));
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(CommandAnswer{});
}

// Runs a handler the way the dispatch does, its blocking work on the calling thread (for tests that
// change this thread's credentials, or that need no runtime).
template <typename Handler>
CommandAnswer call_handler(Handler handler, std::string_view command, const json::Value& arguments) {
    CommandArgs command_args(command, arguments);
    Result<std::string> result = handler(command_args);
    CommandAnswer answer;
    answer.ok = result.ok();
    answer.thread = std::this_thread::get_id();
    if (result.ok()) {
        answer.body = std::move(result).value();
    } else {
        answer.error = result.message();
    }
    return answer;
}

}  // namespace lumaret::test_support
