#pragma once

// A temporary vault per test, with HOME and the XDG folders pointed inside it so that nothing a test
// does reaches the real user folders, and small helpers to write notes into it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/replies.h"
#include "vault/search.h"

namespace lumaret::search_testing {

class TempVault : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-search-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        vault_ = base_ / "vault";
        std::filesystem::create_directories(vault_);
        for (const char* var :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const char* old = ::getenv(var);
            saved_[var] = old ? std::optional<std::string>(old) : std::nullopt;
            const auto dir = base_ / "home" / var;
            std::filesystem::create_directories(dir);
            ::setenv(var, dir.c_str(), 1);
        }
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    const std::filesystem::path& vault() const { return vault_; }

    // Writes the bytes to a vault-relative path, creating its folders.
    void write(const std::string& rel, std::string_view bytes) const {
        const auto file = vault_ / rel;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    Result<std::vector<SearchHit>> search(std::string_view query, bool case_sensitive = true,
                                          bool use_regex = false,
                                          const std::optional<SearchPage>& page = std::nullopt) const {
        return vault::run_vault_search(vault_, query, case_sensitive, use_regex, page);
    }

    // The hits of a search that must succeed.
    std::vector<SearchHit> hits(std::string_view query, bool case_sensitive = true, bool use_regex = false,
                                const std::optional<SearchPage>& page = std::nullopt) const {
        auto result = search(query, case_sensitive, use_regex, page);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.message());
        return result.ok() ? std::move(result).value() : std::vector<SearchHit>{};
    }

private:
    std::filesystem::path base_;
    std::filesystem::path vault_;
    std::map<std::string, std::optional<std::string>> saved_;
};

inline std::vector<std::string> paths_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path);
    return out;
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

}  // namespace lumaret::search_testing
