/*
 * Points a test's environment at a throwaway folder and puts the old environment back afterwards.
 * SetUp notes each old value in saved_ before replacing it, and TearDown replays that list, so a
 * derived fixture that overrides either must call the base version. The environment belongs to the
 * whole process, so two such tests must not run at once in one process.
 */
#pragma once

// A private home folder for one test: HOME and the four XDG folders point inside a fresh temporary
// folder, so that nothing a test does reaches the real user folders. Everything is removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lumaret::testing {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-settings-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real path only
        // after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        remember_and_set("HOME", root_ / "home");
        remember_and_set("XDG_CONFIG_HOME", root_ / "config");
        remember_and_set("XDG_DATA_HOME", root_ / "data");
        remember_and_set("XDG_STATE_HOME", root_ / "state");
        remember_and_set("XDG_CACHE_HOME", root_ / "cache");
    }

    void TearDown() override {
        // An empty optional means the variable was not set, which differs from set but empty, so
        // it is removed again.
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The error code overloads keep a failed cleanup from throwing.
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config_dir() const { return root_ / "config" / "com.lumaret.notes"; }
    std::filesystem::path data_dir() const { return root_ / "data" / "com.lumaret.notes"; }

    // A missing file reads as an empty string; check existence separately where that matters.
    static std::string read_file(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    static void write_file(const std::filesystem::path& file, std::string_view bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    void remember_and_set(const std::string& name, const std::filesystem::path& value) {
        const char* old = ::getenv(name.c_str());
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lumaret::testing
