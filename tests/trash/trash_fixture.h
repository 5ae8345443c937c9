#pragma once

// Helpers shared by the trash and rename tests: a temporary vault (from the vault tests), a
// bookkeeping twin that records what the synchronisation hears and can report conflicts, a
// byte-for-byte picture of a folder tree, and a way to make file permissions count even when the
// tests run as root.

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../vault/vault_fixture.h"
#include "commands/commands.h"
#include "common/json.h"
#include "lib/command_args.h"
#include "vault/sync_hooks.h"

namespace lumaret::trash_testing {

using vault_testing::args_of;
using vault_testing::put;
using vault_testing::Reply;
using vault_testing::run_command;
using vault_testing::slurp;

// Records every bookkeeping call as one line: "create a.md,b.md | dir" or "delete ...".
class RecordingHooks : public vault::SyncHooks {
public:
    void record_local_write(const std::filesystem::path&, const std::string& rel) override {
        add("write " + rel);
    }
    void record_local_creations(const std::filesystem::path&, const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) override {
        add("create " + join(files) + " | " + join(folders));
    }
    void record_local_deletions(const std::filesystem::path&, const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) override {
        add("delete " + join(files) + " | " + join(folders));
    }
    Status register_conflict(const std::filesystem::path&, const std::string&, const std::string&) override {
        return {};
    }
    Result<std::set<std::string>> conflict_paths(const std::filesystem::path&) override {
        std::lock_guard lock(mutex_);
        if (!conflict_error_.empty()) return fail(conflict_error_);
        return conflicts_;
    }

    void set_conflicts(std::set<std::string> paths) {
        std::lock_guard lock(mutex_);
        conflicts_ = std::move(paths);
    }
    void set_conflict_error(std::string text) {
        std::lock_guard lock(mutex_);
        conflict_error_ = std::move(text);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // The lists are sorted, since their order is the file system's listing order.
    static std::string join(std::vector<std::string> items) {
        std::sort(items.begin(), items.end());
        std::string out;
        for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
        return out;
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> conflicts_;
    std::string conflict_error_;
};

// Every entry below a folder: relative path -> file bytes, "<dir>" or "<link>".
using TreePicture = std::map<std::string, std::string>;

inline void picture_into(const std::filesystem::path& folder, const std::string& prefix, TreePicture& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path path = folder / name;
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "<link>";
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = "<dir>";
            picture_into(path, rel, out);
        } else {
            out[rel] = slurp(path);
        }
    }
    ::closedir(dir);
}

inline TreePicture picture(const std::filesystem::path& folder) {
    TreePicture out;
    picture_into(folder, "", out);
    return out;
}

// Names directly in a folder, sorted.
inline std::vector<std::string> sorted_names(const std::filesystem::path& folder) {
    auto names = vault_testing::names_in(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// The result of a command as a parsed JSON value.
inline json::Value body_of(const Reply& reply) {
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.ok()) << reply.body;
    return parsed.ok() ? std::move(parsed).value() : json::Value();
}

inline std::vector<std::string> strings_of(const Reply& reply) {
    std::vector<std::string> out;
    json::Value v = body_of(reply);
    if (!v.is_array()) return out;
    for (const auto& item : v.as_array()) out.push_back(item.as_string());
    return out;
}

// Makes permission bits count for the calling thread: as root, the capabilities that override
// them are dropped from the thread's effective set for the object's lifetime (credentials are per
// thread on Linux, so commands must then be called on this thread). Not `active` when that is
// impossible.
class PermissionsEnforced {
public:
    PermissionsEnforced() {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header_, reduced) != 0) return;
        dropped_ = true;
        active_ = true;
    }
    ~PermissionsEnforced() {
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsEnforced(const PermissionsEnforced&) = delete;
    PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool active_ = false;
};

// A temporary vault whose bookkeeping is recorded.
class HookedVault : public vault_testing::TempVault {
protected:
    void SetUp() override {
        TempVault::SetUp();
        hooks_ = std::make_shared<RecordingHooks>();
        vault::install_sync_hooks(hooks_);
    }
    void TearDown() override {
        vault::install_sync_hooks(nullptr);
        TempVault::TearDown();
    }

    // Calls a command through the dispatch with this vault as `vaultPath` unless given.
    Reply call(const std::string& name, std::initializer_list<std::pair<const char*, json::Value>> more) {
        json::Value args = args_of(more);
        if (!args.find("vaultPath")) args.set("vaultPath", vault().string());
        return run_command(name, std::move(args));
    }

    // Calls a handler right here on the test thread (for tests that change this thread's
    // credentials), with this vault as `vaultPath` unless given.
    Reply call_here(const char* name, Result<std::string> (*handler)(CommandArgs&),
                    std::initializer_list<std::pair<const char*, json::Value>> more) {
        json::Value args = args_of(more);
        if (!args.find("vaultPath")) args.set("vaultPath", vault().string());
        CommandArgs command_args(name, args);
        Result<std::string> result = handler(command_args);
        if (!result) return Reply{false, "", result.message()};
        return Reply{true, std::move(result).value(), ""};
    }

    std::filesystem::path trash() const { return vault() / ".lumaret" / "trash"; }

    std::shared_ptr<RecordingHooks> hooks_;
};

}  // namespace lumaret::trash_testing
