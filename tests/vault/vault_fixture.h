#pragma once

// A temporary vault for one test, inside a private home (see support/temp_home.h), and a bookkeeping
// twin that records what the synchronisation hears of the vault's changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "lib/command_args.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "vault/sync_hooks.h"

namespace lumaret::vault_testing {

using test_support::args_of;
using test_support::call_command;
using test_support::CommandAnswer;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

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

class TempVault : public test_support::TempVaultTest {
protected:
    // Calls a command through the dispatch with this vault as `vaultPath` unless given.
    CommandAnswer call(const std::string& name,
                       std::initializer_list<std::pair<const char*, json::Value>> more) {
        return call_command(name, with_vault(more));
    }

    // Calls a handler right here on the test thread (for tests that change this thread's
    // credentials), with this vault as `vaultPath` unless given.
    CommandAnswer call_here(const char* name, Result<std::string> (*handler)(CommandArgs&),
                            std::initializer_list<std::pair<const char*, json::Value>> more) {
        return test_support::call_handler(handler, name, with_vault(more));
    }

private:
    json::Value with_vault(std::initializer_list<std::pair<const char*, json::Value>> more) const {
        json::Value args = args_of(more);
        if (!args.find("vaultPath")) args.set("vaultPath", vault().string());
        return args;
    }
};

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

// A temporary vault whose bookkeeping is recorded.
class HookedVault : public TempVault {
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

    std::shared_ptr<RecordingHooks> hooks_;
};

// Whether the tests run with the power to ignore file permissions (then permission tests say nothing).
inline bool ignores_permissions() {
    return ::geteuid() == 0;
}

}  // namespace lumaret::vault_testing
