#pragma once

// Shared pieces of the draft, attachment and share tests: a private home (HOME and the four XDG
// folders inside a fresh temporary folder), command calls through the handlers as the dispatch
// makes them, and small file helpers. Every test leaves no vault active behind it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/command_args.h"
#include "lib/dispatch.h"
#include "vault/state.h"

namespace lumaret::testing {

namespace fs = std::filesystem;

// A command's answer as the front-end sees it: the result's JSON text or the error sentence.
struct Answer {
    bool ok = false;
    std::string body;
    std::string error;

    json::Value value() const {
        auto parsed = json::parse(body);
        EXPECT_TRUE(parsed.ok()) << body;
        return parsed.ok() ? std::move(parsed).value() : json::Value();
    }
    // The result when it is one JSON string.
    std::string text() const { return value().as_string(); }
};

inline json::Value args(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value object = json::Object{};
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

// Runs a handler the way the dispatch does, its blocking work on the calling thread.
template <typename Handler>
Answer call(Handler handler, std::string_view command, const json::Value& arguments) {
    CommandArgs command_args(command, arguments);
    Result<std::string> result = handler(command_args);
    Answer answer;
    answer.ok = result.ok();
    if (result.ok()) {
        answer.body = std::move(result).value();
    } else {
        answer.error = result.message();
    }
    return answer;
}

// Calls a command through the dispatch, as a host does, and waits for its one answer.
inline Answer dispatch(const std::string& name, json::Value arguments) {
    struct Waiter : Responder {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Answer> answer;
        void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
        void reject(std::string json_text) override { finish(false, std::move(json_text)); }
        void finish(bool ok, std::string text) {
            Answer a;
            a.ok = ok;
            if (ok) {
                a.body = std::move(text);
            } else {
                auto parsed = json::parse(text);
                a.error = parsed.ok() && parsed->is_string() ? parsed->as_string() : text;
            }
            std::lock_guard lock(mutex);
            answer = std::move(a);
            done.notify_all();
        }
    };
    auto waiter = std::make_shared<Waiter>();
    EXPECT_TRUE(dispatch_command(CommandCall{name, std::move(arguments), false, waiter})) << name;
    std::unique_lock lock(waiter->mutex);
    EXPECT_TRUE(
        waiter->done.wait_for(lock, std::chrono::seconds(60), [&] { return waiter->answer.has_value(); }))
        << name << " was not answered";
    return waiter->answer.value_or(Answer{});
}

class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumaret-drafts-XXXXXX").string();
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
    }

    void TearDown() override {
        (void)vault::app_state().set_active(std::nullopt);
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
    fs::path data_dir() const { return root_ / "data" / "com.lumaret.notes"; }
    fs::path local_data_dir() const { return root_ / "state" / "com.lumaret.notes"; }

    fs::path make_vault(const std::string& name) {
        fs::path vault = root_ / name;
        fs::create_directories(vault);
        return vault;
    }

    // Makes `path` (the text as the front-end would send it) the active vault.
    static void activate(const std::string& path) {
        auto active = vault::make_active_vault(path);
        ASSERT_TRUE(active.has_value()) << path;
        ASSERT_TRUE(vault::app_state().set_active(std::move(active)).ok());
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

    // The names in a folder, sorted; empty when the folder does not exist.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lumaret::testing
