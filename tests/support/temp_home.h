#pragma once

// A private home for tests: HOME and the four XDG folders point inside a fresh temporary folder, so
// that nothing a test does reaches the real user folders. The variables are put back and the folder
// removed afterwards, also when a test made some of its folders unreadable.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumaret::test_support {

// The home itself, for a test fixture or for a whole test program.
class ScopedHome {
public:
    ScopedHome() = default;
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;
    ~ScopedHome() { stop(); }

    // Makes the folder and points the variables into it: HOME at root/home, XDG_CONFIG_HOME at
    // root/config, XDG_DATA_HOME at root/data, XDG_STATE_HOME at root/state and XDG_CACHE_HOME at
    // root/cache. None of them exists yet. False when no temporary folder could be made.
    bool start() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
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
        return true;
    }

    // Puts the variables back and removes the folder; nothing happens when it was not started.
    void stop() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        saved_.clear();
        if (root_.empty()) return;
        open_folders(root_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }

    const std::filesystem::path& root() const { return root_; }

private:
    // Folders a test made unreadable must be opened again before their content can be removed.
    static void open_folders(const std::filesystem::path& folder) {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) {
                open_folders(it->path());
            }
        }
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A test fixture with its own private home, and the application's folders inside it.
class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.start()) << "no temporary folder"; }
    void TearDown() override { home_.stop(); }

    const std::filesystem::path& root() const { return home_.root(); }
    std::filesystem::path config_dir() const { return root() / "config" / "com.lumaret.notes"; }
    std::filesystem::path data_dir() const { return root() / "data" / "com.lumaret.notes"; }
    std::filesystem::path local_data_dir() const { return root() / "state" / "com.lumaret.notes"; }
    std::filesystem::path cache_dir() const { return root() / "cache" / "com.lumaret.notes"; }

    // A fresh, empty vault folder under the temporary root.
    std::filesystem::path make_vault(const std::string& name) const {
        std::filesystem::path vault = root() / name;
        std::filesystem::create_directories(vault);
        return vault;
    }

private:
    ScopedHome home_;
};

// A private home with one empty vault folder in it, root/vault.
class TempVaultTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        if (HasFatalFailure()) return;
        vault_ = make_vault("vault");
    }

    const std::filesystem::path& vault() const { return vault_; }

private:
    std::filesystem::path vault_;
};

}  // namespace lumaret::test_support
