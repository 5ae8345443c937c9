// The index scan answered in pages through the dispatch: where pages start and end, what the
// last page says, and that the pages of one scan hold its notes exactly once even while the vault
// changes between them.

#include "vault/index_pages.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/json.h"
#include "index_fixture.h"
#include "lib/harness.h"

namespace lumaret::vault {
namespace {

using index_testing::IndexFixture;
using testing_support::call;
using testing_support::json_quote;

// Asks for a scan in pages through the command and checks that the pages fit together. A request
// with scan 0 and from 0 starts a scan; its reply names the scan and the offset of the next page,
// which page() parses into a Page, all_pages() follows to the end and joined() strings together.
// The page size and the kept scans outlive a single call, so the fixture sets or clears them
// around each test. A scan is dropped once its pages have been answered, so tests save what they
// need from earlier replies.
struct Page {
    std::vector<std::string> paths;
    uint64_t scan = 0;
    uint64_t from = 0;
    // Left empty on the last page, where the reply holds null.
    std::optional<uint64_t> next;
    uint64_t total = 0;
    // Offsets of the scan's pages, the same list in every reply, so later pages can be asked for
    // without following next.
    std::vector<uint64_t> starts;
    size_t skipped_files = 0;
};

class IndexPages : public IndexFixture {
protected:
    // The base fixture comes first, since it makes the vault and home; scans kept by an earlier
    // test are then dropped so that they do not count towards the limit on kept scans.
    void SetUp() override {
        IndexFixture::SetUp();
        forget_index_pages_for_tests();
        // Every note of these tests is written in well under 300 bytes, so a page holds two or three.
        set_index_page_bytes_for_tests(300);
    }
    void TearDown() override {
        set_index_page_bytes_for_tests(0);
        forget_index_pages_for_tests();
        IndexFixture::TearDown();
    }

    std::string args(uint64_t scan, uint64_t from, const std::filesystem::path& folder) const {
        return "{\"vaultPath\":" + json_quote(folder.string()) +
               ",\"page\":{\"scan\":" + std::to_string(scan) + ",\"from\":" + std::to_string(from) + "}}";
    }

    // One page, or the error text of a call that failed.
    Result<Page> page(uint64_t scan, uint64_t from, std::optional<std::filesystem::path> folder = {}) {
        // A failed dispatch, an error reply and unreadable JSON all come back as a failed Result,
        // so callers need to look at message() alone.
        auto answer = call("scan_vault_index", args(scan, from, folder.value_or(vault())));
        if (!answer) return fail("not dispatched");
        if (!answer->ok) return fail(answer->error);
        auto parsed = json::parse(answer->body);
        if (!parsed.ok()) return fail(parsed.message());
        const json::Value& reply = parsed.value();
        Page out;
        for (const auto& note : reply.find("notes")->as_array())
            out.paths.push_back(note.find("path")->as_string());
        const json::Value* info = reply.find("page");
        out.scan = info->find("scan")->as_uint();
        out.from = info->find("from")->as_uint();
        if (!info->find("next")->is_null()) out.next = info->find("next")->as_uint();
        out.total = info->find("total")->as_uint();
        for (const auto& start : info->find("starts")->as_array()) out.starts.push_back(start.as_uint());
        out.skipped_files = reply.find("skipped_files")->as_array().size();
        return out;
    }

    // Every page of one scan from its first, in order.
    std::vector<Page> all_pages() {
        std::vector<Page> pages;
        auto first = page(0, 0);
        EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.message());
        if (!first.ok()) return pages;
        pages.push_back(first.value());
        // The bound of 100 ends the loop even if the replies kept naming a next page.
        while (pages.back().next && pages.size() < 100) {
            auto next = page(pages.back().scan, *pages.back().next);
            EXPECT_TRUE(next.ok()) << (next.ok() ? "" : next.message());
            if (!next.ok()) break;
            pages.push_back(next.value());
        }
        return pages;
    }

    // Starts at 10 so that the names have two digits and sort in the order of i: seven notes are
    // n10.md to n16.md. With more than 90 notes that order would break.
    void notes(int count) {
        for (int i = 0; i < count; ++i) note("n" + std::to_string(10 + i) + ".md", "# N\nword");
    }
};

std::vector<std::string> joined(const std::vector<Page>& pages) {
    std::vector<std::string> paths;
    for (const auto& p : pages) paths.insert(paths.end(), p.paths.begin(), p.paths.end());
    return paths;
}

TEST_F(IndexPages, PagesFollowEachOtherAndTogetherHoldTheWholeScanInItsOrder) {
    notes(7);
    const auto whole = scan_ok();
    std::vector<std::string> expected;
    for (const auto& meta : whole.notes) expected.push_back(meta.path);
    // The memory left by the direct scan is dropped, so the paged scan does not start from it.
    reset_note_index_for_tests();

    const auto pages = all_pages();
    ASSERT_GE(pages.size(), 3u) << "first, middle and last pages";
    EXPECT_EQ(joined(pages), expected);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].scan, pages[0].scan);
        EXPECT_EQ(pages[i].total, 7u);
        EXPECT_EQ(pages[i].starts, pages[0].starts);
        ASSERT_EQ(pages[0].starts.size(), pages.size());
        EXPECT_EQ(pages[i].from, pages[0].starts[i]);
        EXPECT_FALSE(pages[i].paths.empty());
        if (i > 0) {
            EXPECT_EQ(pages[i].from, *pages[i - 1].next);
        }
        EXPECT_EQ(pages[i].next.has_value(), i + 1 < pages.size());
    }
}

TEST_F(IndexPages, PagesAskedForAtOnceInAnyOrderAreAllAnsweredAndThenTheScanIsForgotten) {
    notes(7);
    auto first = page(0, 0);
    ASSERT_TRUE(first.ok()) << first.message();
    const auto starts = first.value().starts;
    ASSERT_GE(starts.size(), 3u);
    // The last page first, then the others back to front.
    std::vector<std::string> paths = first.value().paths;
    // Slot i receives page i whatever the order of asking; slot 0 stays empty, as the first page
    // is already in paths.
    std::vector<std::vector<std::string>> later(starts.size());
    // Stops at 1: page 0 has been answered, and an unsigned i could not go below 0 to end the
    // loop.
    for (size_t i = starts.size() - 1; i >= 1; --i) {
        auto p = page(first.value().scan, starts[i]);
        ASSERT_TRUE(p.ok()) << p.message();
        later[i] = p.value().paths;
    }
    for (size_t i = 1; i < starts.size(); ++i) paths.insert(paths.end(), later[i].begin(), later[i].end());
    EXPECT_EQ(paths.size(), 7u);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    // The loop answered the last outstanding page, so a request that worked a moment ago is now
    // refused.
    EXPECT_EQ(page(first.value().scan, starts[1]).message(), INDEX_SCAN_EXPIRED);
}

TEST_F(IndexPages, EdgesOfTheScan) {
    struct Case {
        const char* name;
        int notes;
        size_t page_bytes;
        size_t pages;
    };
    // With a limit of 1 byte no note fits, yet each page must carry one or the offset would stand
    // still: three notes give three pages.
    const Case cases[] = {
        {"an empty vault answers one empty last page", 0, 300, 1},
        {"a vault that fits in one page", 2, 300, 1},
        {"a note larger than a page still moves on by one note", 3, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(vault());
        std::filesystem::create_directories(vault());
        reset_note_index_for_tests();
        set_index_page_bytes_for_tests(c.page_bytes);
        notes(c.notes);
        const auto pages = all_pages();
        ASSERT_EQ(pages.size(), c.pages);
        EXPECT_EQ(joined(pages).size(), static_cast<size_t>(c.notes));
        EXPECT_FALSE(pages.back().next.has_value());
        EXPECT_EQ(pages.back().total, static_cast<uint64_t>(c.notes));
    }
}

TEST_F(IndexPages, AVaultChangingBetweenPagesLosesAndRepeatsNoNoteOfTheScan) {
    notes(7);
    auto first = page(0, 0);
    ASSERT_TRUE(first.ok()) << first.message();
    ASSERT_TRUE(first.value().next);
    const std::vector<std::string> before = first.value().paths;
    // Meanwhile a note is added in front of the next page, one of the next page is deleted, and
    // one already answered is renamed.
    note("n00.md", "# new");
    // n16.md is the last of the seven notes and a page holds two or three, so it has not been
    // answered yet; its later page must still list it.
    std::filesystem::remove(vault() / "n16.md");
    std::filesystem::rename(vault() / (before.front()), vault() / "n99.md");
    std::vector<Page> pages{first.value()};
    while (pages.back().next) {
        auto next = page(pages.back().scan, *pages.back().next);
        ASSERT_TRUE(next.ok()) << next.message();
        pages.push_back(next.value());
    }
    const auto paths = joined(pages);
    std::vector<std::string> expected;
    for (int i = 0; i < 7; ++i) expected.push_back("n" + std::to_string(10 + i) + ".md");
    EXPECT_EQ(paths, expected) << "the pages are those of the scan that the first page ran";

    // The next scan sees the changes.
    auto fresh = all_pages();
    auto now = joined(fresh);
    EXPECT_EQ(now.front(), "n00.md");
    EXPECT_EQ(std::count(now.begin(), now.end(), "n16.md"), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), "n99.md"), 1);
}

TEST_F(IndexPages, RefusedPages) {
    notes(7);
    auto first = page(0, 0);
    ASSERT_TRUE(first.ok()) << first.message();
    const uint64_t scan = first.value().scan;
    const auto other = root() / "other";
    // The folder has to exist, so that the refusal comes from the scan belonging to another vault
    // and not from a missing directory.
    std::filesystem::create_directories(other);
    struct Case {
        const char* name;
        uint64_t scan;
        uint64_t from;
        std::filesystem::path folder;
        std::string_view error;
    };
    // The seven notes have offsets 0 to 6, so 8 lies past the end. The first two cases use offset
    // 2, which is in range, so that the scan number is what gets them refused.
    const Case cases[] = {
        {"a scan never kept", scan + 100, 2, vault(), INDEX_SCAN_EXPIRED},
        {"the scan of another vault", scan, 2, other, INDEX_SCAN_EXPIRED},
        {"a start past the scan's end", scan, 8, vault(), INDEX_PAGE_PAST_END},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = page(c.scan, c.from, c.folder);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.message(), c.error);
    }
    // The refusals leave the scan kept: its next page still answers.
    EXPECT_TRUE(page(scan, *first.value().next).ok());

    // A scan is forgotten once all its pages were answered, and the oldest once too many are kept.
    auto pages = all_pages();
    // Offset 0 starts a scan only together with scan 0; with the number of a finished scan it is
    // refused.
    EXPECT_EQ(page(pages.front().scan, 0).message(), INDEX_SCAN_EXPIRED);
    std::vector<uint64_t> started;
    // Just the first page of each is asked for, so none is finished and the limit alone decides
    // which goes: one scan more than KEPT_INDEX_SCANS pushes out the first.
    for (size_t i = 0; i < KEPT_INDEX_SCANS + 1; ++i) started.push_back(page(0, 0).value().scan);
    EXPECT_EQ(page(started.front(), 2).message(), INDEX_SCAN_EXPIRED);
    EXPECT_TRUE(page(started.back(), 2).ok());
}

TEST_F(IndexPages, ABadPageArgumentFailsInTheCommandsWordsAndNoPageAnswersTheWholeScan) {
    notes(7);
    const auto pages = all_pages();
    ASSERT_GE(pages.size(), 2u);
    const auto bad = call("scan_vault_index",
                          "{\"vaultPath\":" + json_quote(vault().string()) + ",\"page\":{\"from\":\"x\"}}");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    // rfind from position 0 tests for a prefix; the words after it are left open.
    EXPECT_EQ(bad->error.rfind("invalid args `page` for command `scan_vault_index`: ", 0), 0u) << bad->error;
    // Without a page the reply is the whole scan, as before.
    const auto whole =
        call("scan_vault_index", "{\"vaultPath\":" + json_quote(vault().string()) + ",\"page\":null}");
    ASSERT_TRUE(whole && whole->ok);
    EXPECT_EQ(whole->body.find("\"page\""), std::string::npos);
}

}  // namespace
}  // namespace lumaret::vault
