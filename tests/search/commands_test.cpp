// The two commands as the front-end calls them: arguments by key, the page argument in both of its
// forms, the JSON replies and the error texts.

#include <string>

#include "lib/harness.h"
#include "lib/mention_scan.h"
#include "search_support.h"

namespace lumaret::search_testing {
namespace {

using testing_support::call;
using testing_support::call_error;
using testing_support::json_quote;

class SearchCommands : public TempVault {
protected:
    // `extra` is pasted in just before the closing brace, so it must be empty or begin with a
    // comma, as in `,"page":null`.
    std::string args(const std::string& query, const std::string& extra = "", bool regex = false) const {
        return "{\"vaultPath\":" + json_quote(vault().string()) + ",\"query\":" + json_quote(query) +
               ",\"caseSensitive\":true,\"useRegex\":" + (regex ? "true" : "false") + extra + "}";
    }
};

TEST_F(SearchCommands, RepliesWithHitsAsCompactJson) {
    // Columns count UTF-16 units: x, a space, two units for the emoji and another space put the
    // needle at 5 to 11. Counted in bytes it would start at 7. The carriage return is not part of
    // the reported line text.
    write("dir/a.md", "x 😀 needle\r\nno\n");
    auto answer = call("search_vault", args("needle"));
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->body,
              "[{\"path\":\"dir/a.md\",\"title\":\"a\",\"matches\":[{\"line\":1,\"line_text\":\"x 😀 needle\","
              "\"start\":5,\"end\":11,\"ranges\":[[5,11]]}],\"line_count\":1,\"occurrence_count\":1}]");
    // A query of spaces alone gives an empty list, not an error.
    auto none = call("search_vault", args("   "));
    ASSERT_TRUE(none && none->ok);
    EXPECT_EQ(none->body, "[]");
    EXPECT_EQ(call_error("search_vault", args("(", "", true)), "Invalid regex: missing ): (");
}

TEST_F(SearchCommands, ReadsThePageInBothForms) {
    std::string body;
    for (int i = 1; i <= 3; ++i) body += "needle " + std::to_string(i) + "\n";
    write("a.md", body);
    write("b.md", "needle\n");
    struct Case {
        const char* page;
        size_t hits;
        size_t lines;  // recorded lines of the first hit
    };
    // The note a.md has three matching lines, and the offset skips that many of them: offset 1
    // leaves 2, offset 2 leaves 1. A path named twice still gives one hit, keys may come in either
    // order, and an unknown key is ignored. A null page searches both notes.
    const Case cases[] = {
        {"null", 2, 3},
        {"{\"paths\":[\"a.md\"],\"offset\":1}", 1, 2},
        {"[[\"a.md\",\"a.md\"],2]", 1, 1},
        {"{\"offset\":0,\"paths\":[\"b.md\"],\"other\":true}", 1, 1},
    };
    for (const Case& c : cases) {
        auto answer = call("search_vault", args("needle", std::string(",\"page\":") + c.page));
        ASSERT_TRUE(answer && answer->ok) << c.page << ": " << answer->error;
        auto parsed = json::parse(answer->body);
        ASSERT_TRUE(parsed.ok());
        ASSERT_EQ(parsed->as_array().size(), c.hits) << c.page;
        EXPECT_EQ(parsed->as_array()[0].find("matches")->as_array().size(), c.lines) << c.page;
    }
}

TEST_F(SearchCommands, RefusesAMalformedPageBeforeSearching) {
    const std::string prefix = "invalid args `page` for command `search_vault`: ";
    // These texts are compared whole. For the wrong types, signs and lengths further down, only
    // the prefix is fixed.
    const std::pair<const char*, const char*> exact[] = {
        {"{\"paths\":[\"a.md\"]}", "missing field `offset`"},
        {"{\"offset\":1}", "missing field `paths`"},
        {"[[\"a.md\"]]", "invalid length 1, expected struct SearchPage with 2 elements"},
    };
    for (const auto& [page, inner] : exact) {
        EXPECT_EQ(call_error("search_vault", args("x", std::string(",\"page\":") + page)), prefix + inner)
            << page;
    }
    for (const char* page :
         {"[[\"a.md\"],1,2]", "{\"paths\":[\"a.md\"],\"offset\":-1}", "{\"paths\":\"a.md\",\"offset\":0}",
          "{\"paths\":[1],\"offset\":0}", "\"a.md\"", "{\"paths\":[\"a.md\"],\"offset\":1.5}"}) {
        const std::string error = call_error("search_vault", args("x", std::string(",\"page\":") + page));
        EXPECT_TRUE(error.starts_with(prefix)) << page << ": " << error;
    }
    // A missing key is reported in other words than a malformed value, and the error names both
    // the command and the key.
    EXPECT_EQ(
        call_error("search_vault", "{\"vaultPath\":\"/v\",\"caseSensitive\":true,\"useRegex\":false}"),
        "invalid args `query` for command `search_vault`: command search_vault missing required key query");
}

TEST_F(SearchCommands, FindUnlinkedMentionsRepliesWhileItsRequestIsCurrent) {
    // The expected line is 4 because the three front matter lines count too, and the context is
    // the line without its outer spaces. The title " cat " finds "Cat", so its spaces and letter
    // case do not matter.
    write("notes/b.md", "---\ntags: [x]\n---\n  a Cat here  \n");
    // The target's own text holds the word as well, yet the reply must not list the target as a
    // source.
    write("notes/target.md", "cat\n");
    auto mention_args = [&](uint64_t id) {
        return "{\"vaultPath\":" + json_quote(vault().string()) +
               ",\"targetPath\":\"notes/target.md\",\"targetTitle\":\" cat \",\"requestId\":" +
               std::to_string(id) + "}";
    };
    const uint64_t older = begin_mention_scan();
    // Beginning a second scan makes the first id outdated, so a request that carries the older one
    // is refused.
    const uint64_t newer = begin_mention_scan();
    EXPECT_EQ(call_error("find_unlinked_mentions", mention_args(older)), "Mention search cancelled");
    // Cancelling an outdated id must leave the current scan alone, as the successful call below
    // shows.
    cancel_mention_scan(older);
    auto answer = call("find_unlinked_mentions", mention_args(newer));
    ASSERT_TRUE(answer && answer->ok) << answer->error;
    EXPECT_EQ(
        answer->body,
        "[{\"source_path\":\"notes/b.md\",\"source_title\":\"b\",\"line\":4,\"context\":\"a Cat here\"}]");
    // Once the current id is cancelled, the request that has just succeeded is refused.
    cancel_mention_scan(newer);
    EXPECT_EQ(call_error("find_unlinked_mentions", mention_args(newer)), "Mention search cancelled");
}

}  // namespace
}  // namespace lumaret::search_testing
