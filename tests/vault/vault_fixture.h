#pragma once

// A temporary vault for one test. HOME and the XDG folders point inside the same temporary folder,
// so nothing a test does reaches the real user folders; everything is removed afterwards.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "lib/dispatch.h"

namespace lumaret::vault_testing {

// One answer of a command called through the dispatch.
struct Reply {
    bool ok = false;
    std::string body;   // the result's JSON text
    std::string error;  // the error sentence of a failure
};

class WaitingResponder : public Responder {
public:
    void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
    void reject(std::string json_text) override { finish(false, std::move(json_text)); }
    Reply wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
        return reply_;
    }

private:
    void finish(bool ok, std::string text) {
        std::lock_guard lock(mutex_);
        reply_.ok = ok;
        if (ok) {
            reply_.body = std::move(text);
        } else {
            auto parsed = json::parse(text);
            reply_.error = parsed.ok() && parsed->is_string() ? parsed->as_string() : text;
        }
        done_ = true;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    Reply reply_;
};

// Calls a command through the dispatch, as the page does, and waits for its answer.
inline Reply run_command(const std::string& name, json::Value args) {
    auto responder = std::make_shared<WaitingResponder>();
    bool known = dispatch_command(CommandCall{name, std::move(args), false, responder});
    EXPECT_TRUE(known) << name;
    if (!known) return Reply{false, "", "unknown command"};
    return responder->wait();
}

// An argument object from key and text pairs.
inline json::Value args_of(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value v{json::Object{}};
    for (const auto& [key, value] : members) v.set(key, value);
    return v;
}

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void put(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names in one folder, in no particular order.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        out.push_back(entry.path().filename().native());
    }
    return out;
}

// Temporary files of the atomic write anywhere below a folder.
inline std::vector<std::filesystem::path> temp_files_below(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (name.starts_with(".lumaret-") && name.ends_with(".tmp")) out.push_back(it->path());
    }
    return out;
}

class TempVault : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-vault-XXXXXX").string();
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
        std::filesystem::create_directories(vault_);
    }

    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Folders a test made unreadable must be opened again before they can be removed.
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        chmod_all(root_);
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& vault() const { return vault_; }

private:
    static void chmod_all(const std::filesystem::path& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return;
        while (dirent* d = ::readdir(dir)) {
            std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            if (d->d_type == DT_DIR) {
                ::chmod((folder / d->d_name).c_str(), 0700);
                chmod_all(folder / d->d_name);
            }
        }
        ::closedir(dir);
    }

    std::filesystem::path root_;
    std::filesystem::path vault_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whether the tests run with the power to ignore file permissions (then permission tests say nothing).
inline bool ignores_permissions() {
    return ::geteuid() == 0;
}

}  // namespace lumaret::vault_testing
