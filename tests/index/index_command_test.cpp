// The scan_vault_index command through the dispatch: its reply shape and its use of the per-user
// cache folder.

#include "common/json.h"
#include "index_fixture.h"
#include "lib/harness.h"

namespace lumaret::vault {
namespace {

using index_testing::IndexFixture;
using testing_support::call;
using testing_support::json_quote;
namespace fs = std::filesystem;

// Sends scan_vault_index as JSON through the dispatch and checks the reply body as raw text, so
// the order of the keys counts as well as their values. The fixture supplies the vault and a
// private home. The command gets no cache path in its arguments, yet the cache folder has to
// appear in that home.
class ScanCommand : public IndexFixture {};

TEST_F(ScanCommand, RepliesWithTheScanAndKeepsTheCacheInTheUserCacheFolder) {
    note("b.md", "# B\n[[a|first]] #tag");
    note("a.md", "---\naliases: [A1]\n---\nword");
    const auto answer = call("scan_vault_index", "{\"vaultPath\":" + json_quote(vault().string()) + "}");
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error : "");
    // The text stops at modified_ms because the number after it depends on when the note was
    // written.
    const std::string expected_b =
        "{\"path\":\"b.md\",\"title\":\"b\",\"headings\":[{\"level\":1,\"text\":\"B\",\"line\":1}],"
        "\"wikilinks\":[{\"target\":\"a\",\"alias\":\"first\",\"heading\":null,\"line\":2,\"context\":\"[[a|"
        "first]] #tag\"}],"
        "\"tags\":[\"tag\"],\"aliases\":[],\"frontmatter\":[],\"modified_ms\":";
    EXPECT_NE(answer->body.find(expected_b), std::string::npos) << answer->body;
    // Anchors the ending: with the suffix absent rfind gives npos, which cannot equal the size
    // minus the suffix length.
    EXPECT_EQ(
        answer->body.rfind("],\"skipped_count\":0,\"skipped_files\":[],\"reused\":0}"),
        answer->body.size() - std::string("],\"skipped_count\":0,\"skipped_files\":[],\"reused\":0}").size());
    // b.md was written first, so this order comes from the scan and not from creation.
    EXPECT_LT(answer->body.find("\"path\":\"a.md\""), answer->body.find("\"path\":\"b.md\""));
    EXPECT_TRUE(fs::is_directory(cache_folder()));
}

TEST_F(ScanCommand, ErrorsReachThePageAsSentences) {
    const auto missing =
        call("scan_vault_index", "{\"vaultPath\":" + json_quote((root() / "none").string()) + "}");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->error, "Cannot open vault: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumaret::vault
