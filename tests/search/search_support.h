#pragma once

// A temporary vault per test inside a private home (see support/temp_home.h), and small helpers to
// write notes into it and search them.

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/replies.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "vault/search.h"

namespace lumaret::search_testing {

class TempVault : public test_support::TempVaultTest {
protected:
    // Writes the bytes to a vault-relative path, creating its folders.
    void write(const std::string& rel, std::string_view bytes) const {
        test_support::write_file(vault() / rel, bytes);
    }

    Result<std::vector<SearchHit>> search(std::string_view query, bool case_sensitive = true,
                                          bool use_regex = false,
                                          const std::optional<SearchPage>& page = std::nullopt) const {
        return vault::run_vault_search(vault(), query, case_sensitive, use_regex, page);
    }

    // The hits of a search that must succeed.
    std::vector<SearchHit> hits(std::string_view query, bool case_sensitive = true, bool use_regex = false,
                                const std::optional<SearchPage>& page = std::nullopt) const {
        auto result = search(query, case_sensitive, use_regex, page);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.message());
        return result.ok() ? std::move(result).value() : std::vector<SearchHit>{};
    }
};

inline std::vector<std::string> paths_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path);
    return out;
}

// The visible names directly in a folder, in the order the file system lists them (the order a walk
// meets them in).
inline std::vector<std::string> listing_order(const std::filesystem::path& folder) {
    std::vector<std::string> listing;
    DIR* dir = ::opendir(folder.c_str());
    EXPECT_NE(dir, nullptr) << folder;
    if (dir == nullptr) return listing;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] != '.') listing.push_back(d->d_name);
    }
    ::closedir(dir);
    return listing;
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

}  // namespace lumaret::search_testing
