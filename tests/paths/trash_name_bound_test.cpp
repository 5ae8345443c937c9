// The search for a free trash name is bounded: a trash whose names for every nearby deletion time
// are all taken makes the deletion fail with a clear error instead of searching on, and leaves the
// entry where it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_home.h"
#include "vault/trash.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

TEST(TrashNameBound, ATrashWithEveryNearbyNameTakenFailsTheDeletion) {
    test_support::ScopedHome home;
    ASSERT_TRUE(home.start());
    const fs::path vault = home.root() / "vault";
    test_support::write_file(vault / "a.md", "keep me");
    const fs::path trash = vault / ".lumaret" / "trash";
    fs::create_directories(trash);
    constexpr uint64_t T = 1'700'000'000'000;
    for (uint64_t i = 0; i < vault::TRASH_NAME_MAX_TRIES; ++i) {
        test_support::write_file(trash / (std::to_string(T + i) + "__a.md"), "");
    }

    Status moved = vault::move_to_trash(vault, "a.md", T);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.message(), vault::NO_FREE_TRASH_NAME);
    EXPECT_EQ(test_support::read_file(vault / "a.md"), "keep me");

    // One free name within reach is found and used.
    fs::remove(trash / (std::to_string(T + vault::TRASH_NAME_MAX_TRIES - 1) + "__a.md"));
    ASSERT_TRUE(vault::move_to_trash(vault, "a.md", T).ok());
    EXPECT_FALSE(fs::exists(vault / "a.md"));
    EXPECT_EQ(
        test_support::read_file(trash / (std::to_string(T + vault::TRASH_NAME_MAX_TRIES - 1) + "__a.md")),
        "keep me");
}

}  // namespace
}  // namespace lumaret
