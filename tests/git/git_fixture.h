#pragma once

// What the git synchronisation tests share: a private home with a vault folder and a bare
// repository as its remote, the real git program for the tests' own set-up and checks, and a shim
// named `git` put first on PATH, through which every git call of the code under test goes. The shim
// records each call's arguments, the names (never the values) of its GIT_CONFIG_* variables and the
// few prompt settings, then runs the real git.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "settings/app_settings.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "sync/git.h"

namespace lumaret::test_support {

// One recorded git call.
struct ShimCall {
    std::vector<std::string> args;
    std::vector<std::string> config_names;    // GIT_CONFIG_* variable names
    std::map<std::string, std::string> vars;  // the prompt-related variables and their values
    std::string subcommand() const { return args.empty() ? std::string() : args.front(); }
    bool has_config() const { return !config_names.empty(); }
};

class GitTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        if (HasFatalFailure()) return;
        real_git_ = find_real_git();
        ASSERT_FALSE(real_git_.empty()) << "git is not installed";
        const char* old_path = ::getenv("PATH");
        saved_path_ = old_path ? old_path : "";
        shim_dir_ = root() / "shim";
        std::filesystem::create_directories(shim_dir_);
        shim_log_ = root() / "shim.log";
        write_shim();
        ::setenv("PATH", (shim_dir_.string() + ":" + saved_path_).c_str(), 1);
        ::setenv("LUMARET_GIT_SHIM_LOG", shim_log_.c_str(), 1);
        // The user's system configuration must not change what the tests see.
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        vault_ = make_vault("vault");
        remote_ = root() / "remote.git";
        git_ok(root(), {"init", "--quiet", "--bare", "-b", "main", remote_.string()});
        sync::set_git_timeouts_for_tests({});
    }
    void TearDown() override {
        sync::set_git_timeouts_for_tests({});
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("LUMARET_GIT_SHIM_LOG");
        ::unsetenv("GIT_CONFIG_NOSYSTEM");
        TempHomeTest::TearDown();
    }

    const std::filesystem::path& vault() const { return vault_; }
    const std::filesystem::path& remote() const { return remote_; }

    settings::VaultSyncConfig config() const {
        settings::VaultSyncConfig c;
        c.provider = "git";
        c.git_remote_url = remote_.string();
        c.git_branch = "";
        c.git_author_name = "";
        c.git_author_email = "";
        return c;
    }

    // Runs the real git (not the shim) for the test's own set-up and checks.
    platform::process::Completion git_run(const std::filesystem::path& dir,
                                          std::vector<std::string> args) const {
        platform::process::Command command;
        command.program = real_git_;
        command.args = std::move(args);
        command.working_dir = dir;
        command.timeout = std::chrono::seconds(300);
        command.set_env = {{"GIT_AUTHOR_NAME", "Tester"},    {"GIT_AUTHOR_EMAIL", "tester@localhost"},
                           {"GIT_COMMITTER_NAME", "Tester"}, {"GIT_COMMITTER_EMAIL", "tester@localhost"},
                           {"GIT_TERMINAL_PROMPT", "0"},     {"LC_ALL", "C"}};
        command.unset_env = {"LUMARET_GIT_SHIM_LOG"};
        auto done = platform::process::run(command);
        EXPECT_TRUE(done.ok()) << done.message();
        return done.ok() ? *done : platform::process::Completion{};
    }
    // The same, expecting success; the output without its final line end.
    std::string git_ok(const std::filesystem::path& dir, std::vector<std::string> args) const {
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        auto done = git_run(dir, std::move(args));
        EXPECT_TRUE(done.succeeded()) << "git" << shown << ": " << done.err;
        std::string out = done.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // A clone of the remote with its own identity, for the other device's changes.
    std::filesystem::path clone(const std::string& name) const {
        std::filesystem::path dir = root() / name;
        git_ok(root(), {"clone", "--quiet", remote_.string(), dir.string()});
        return dir;
    }
    // Commits everything in a clone and pushes it to the remote's main branch.
    void commit_and_push(const std::filesystem::path& dir, const std::string& message) const {
        git_ok(dir, {"add", "-A"});
        git_ok(dir, {"commit", "--quiet", "-m", message});
        git_ok(dir, {"push", "--quiet", "origin", "HEAD:refs/heads/main"});
    }
    // The paths of the files on a branch of the remote, sorted.
    std::vector<std::string> remote_files(const std::string& branch = "main") const {
        std::string listing = git_ok(remote_, {"ls-tree", "-r", "--name-only", branch});
        std::vector<std::string> files;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) files.push_back(line);
        return files;
    }

    // Every git call the code under test made since the last `clear_calls`.
    std::vector<ShimCall> calls() const {
        std::vector<ShimCall> result;
        std::string log = read_file(shim_log_);
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] == '\0') {
                fields.push_back(log.substr(start, i - start));
                start = i + 1;
            }
        }
        ShimCall current;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == "end") {
                result.push_back(std::move(current));
                current = ShimCall();
            } else if (fields[i] == "arg" && i + 1 < fields.size()) {
                current.args.push_back(fields[++i]);
            } else if (fields[i] == "config" && i + 1 < fields.size()) {
                current.config_names.push_back(fields[++i]);
            } else if (fields[i] == "var" && i + 1 < fields.size()) {
                const std::string& entry = fields[++i];
                size_t eq = entry.find('=');
                current.vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
            }
        }
        return result;
    }
    std::vector<std::string> subcommands() const {
        std::vector<std::string> names;
        for (const auto& call : calls()) names.push_back(call.subcommand());
        return names;
    }
    void clear_calls() const { std::filesystem::remove(shim_log_); }

private:
    static std::string find_real_git() {
        const char* path = ::getenv("PATH");
        std::string search = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= search.size()) {
            size_t end = search.find(':', start);
            if (end == std::string::npos) end = search.size();
            std::filesystem::path candidate =
                std::filesystem::path(search.substr(start, end - start)) / "git";
            // A shim of an earlier test is never taken for the real program.
            if (candidate.string().find("/shim/") == std::string::npos &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
            start = end + 1;
        }
        return {};
    }

    void write_shim() const {
        const std::filesystem::path shim = shim_dir_ / "git";
        std::ofstream out(shim);
        out << "#!/bin/bash\n"
            << "if [ -n \"$LUMARET_GIT_SHIM_LOG\" ]; then\n"
            << "  {\n"
            << "    for a in \"$@\"; do printf 'arg\\0%s\\0' \"$a\"; done\n"
            << "    for v in $(compgen -e); do\n"
            << "      case \"$v\" in GIT_CONFIG_NOSYSTEM) ;; GIT_CONFIG_*) printf 'config\\0%s\\0' \"$v\" ;; "
               "esac\n"
            << "    done\n"
            << "    for v in GIT_TERMINAL_PROMPT GIT_ASKPASS GIT_SSH_COMMAND SSH_ASKPASS_REQUIRE; do\n"
            << "      if [ -n \"${!v+set}\" ]; then printf 'var\\0%s=%s\\0' \"$v\" \"${!v}\"; fi\n"
            << "    done\n"
            << "    printf 'end\\0'\n"
            << "  } >> \"$LUMARET_GIT_SHIM_LOG\"\n"
            << "fi\n"
            << "exec '" << real_git_ << "' \"$@\"\n";
        out.close();
        std::filesystem::permissions(shim, std::filesystem::perms(0755));
    }

    std::string real_git_;
    std::string saved_path_;
    std::filesystem::path shim_dir_;
    std::filesystem::path shim_log_;
    std::filesystem::path vault_;
    std::filesystem::path remote_;
};

}  // namespace lumaret::test_support
