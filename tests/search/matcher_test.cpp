// The matcher of one note: the whole-text scan (a line-safe expression over the whole note, lines
// looked at only around its matches) must give exactly what matching every line on its own gives.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vault/search.h"

namespace lumaret::vault {
namespace {

// Pieces of expressions chosen for what makes line-by-line and whole-text matching differ: anchors,
// classes that hold line ends, empty matches, carriage returns and characters of several widths.
const std::vector<std::string> ATOMS = {"a",        "b",
                                        "é",        "😀",
                                        " ",        ".",
                                        "\\s",      "\\S",
                                        "[^a]",     "[ab]",
                                        "[$^]",     "\\b",
                                        "\\B",      "^",
                                        "$",        "\\A",
                                        "\\z",      "\\r",
                                        "\\n",      "(?s:.)",
                                        "\\pL",     "[[:^alpha:]]",
                                        "\\Q^$\\E", "(?m:^)",
                                        "(?m:$)",   "(?i:A)",
                                        "[\\r\\n]", "\\x{e9}",
                                        "(?U:a+)",  "\\C"};
// The empty entry appears three times among nine, so about a third of the items carry no
// quantifier.
const std::vector<std::string> QUANTIFIERS = {"", "", "", "*", "+", "?", "{0,2}", "*?", "??"};
// Capital letters, one of them outside ASCII, exercise matching without regard to case. Carriage
// returns come alone as well as before a line end, since the two cases may be treated differently.
const std::vector<std::string> TEXT_PIECES = {"a", "b",  "A",  "é",    "É",  "😀",
                                              " ", "\r", "\n", "\r\n", "ab", "x"};

// Joins one to four random items, each an atom or a group with a quantifier after it. Groups and
// alternatives are added only below depth 2, which ends the recursion: a call at depth 2 can
// produce nothing but a flat sequence. The result need not be a valid expression.
std::string random_pattern(std::mt19937& rng, int depth = 0) {
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    std::string out;
    const int items = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < items; ++i) {
        if (depth < 2 && rng() % 5 == 0) {
            out += "(" + random_pattern(rng, depth + 1) + ")";
        } else {
            out += pick(ATOMS);
        }
        out += pick(QUANTIFIERS);
    }
    if (depth < 2 && rng() % 4 == 0) out += "|" + random_pattern(rng, depth + 1);
    return out;
}

std::string random_text(std::mt19937& rng) {
    std::string out;
    // Between 0 and 23 pieces, so the empty text is drawn too.
    const int pieces = static_cast<int>(rng() % 24);
    for (int i = 0; i < pieces; ++i) out += TEXT_PIECES[rng() % TEXT_PIECES.size()];
    return out;
}

// The text with line ends and carriage returns shown, for failure messages.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Scans the same text with both strategies and the same `skip`, and requires equal results. A
// fatal assertion in here ends only this helper, so the calling loop goes on to its next text.
void expect_same_scan(const NoteMatcher& matcher, const std::string& text, uint64_t skip,
                      const std::string& what) {
    const NoteScan whole = matcher.scan(text, true, skip, NoteMatcher::Strategy::WholeText);
    const NoteScan lines = matcher.scan(text, true, skip, NoteMatcher::Strategy::LineByLine);
    // The counts come first, so that a difference shows as two numbers before whole match lists
    // are compared.
    ASSERT_EQ(whole.line_count, lines.line_count) << what;
    ASSERT_EQ(whole.occurrence_count, lines.occurrence_count) << what;
    ASSERT_EQ(whole.matches, lines.matches) << what;
}

TEST(NoteMatcher, WholeTextScanEqualsLineByLineForRandomExpressions) {
    // A fixed seed with plain remainders instead of library distributions gives the same sequence
    // on every run, so a failing round can be repeated.
    std::mt19937 rng(20240611);
    int compiled = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string pattern = random_pattern(rng);
        const bool case_sensitive = rng() % 2 == 0;
        auto matcher = NoteMatcher::create(pattern, case_sensitive, true);
        // Expressions that do not compile are passed over; the check after the loop makes sure
        // that enough remain.
        if (!matcher.ok()) continue;
        ++compiled;
        // Makes sure the whole-text scan is open to this expression, so that two different
        // strategies are really compared.
        ASSERT_TRUE(matcher->scans_whole_text()) << pattern;
        for (int t = 0; t < 8; ++t) {
            const std::string text = random_text(rng);
            expect_same_scan(*matcher, text, rng() % 3,
                             "pattern «" + pattern + "» text «" + shown(text) + "» case " +
                                 std::to_string(case_sensitive));
        }
    }
    // More than half of the 4000 rounds must compile, or the test could pass after comparing next
    // to nothing.
    EXPECT_GT(compiled, 2000);
}

TEST(NoteMatcher, WholeTextScanEqualsLineByLineForLiteralQueries) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        // Drawn from the text pieces, so a query can hold line ends and carriage returns.
        std::string query = random_text(rng);
        if (query.empty()) query = "a";
        const bool case_sensitive = rng() % 2 == 0;
        auto matcher = NoteMatcher::create(query, case_sensitive, false);
        // A literal query has no syntax to get wrong, so unlike the random expressions each one
        // must compile.
        ASSERT_TRUE(matcher.ok()) << query;
        ASSERT_TRUE(matcher->scans_whole_text());
        for (int t = 0; t < 8; ++t) {
            // The query may go in at any byte offset from 0 to the end, even inside a character of
            // several bytes, so some texts are not valid UTF-8 and the strategies must agree on
            // those too.
            std::string text = random_text(rng);
            // Plant the query now and then so that literal hits are common.
            if (rng() % 2) text.insert(rng() % (text.size() + 1), query);
            expect_same_scan(*matcher, text, rng() % 3,
                             "query «" + shown(query) + "» text «" + shown(text) + "»");
        }
    }
}

TEST(NoteMatcher, ACloneMatchesLikeItsOriginal) {
    auto matcher = NoteMatcher::create("^(é|b)+$", false, true);
    ASSERT_TRUE(matcher.ok());
    const NoteMatcher copy = matcher->clone();
    // Two of the three lines match: "ÉÉb" because case is ignored, and "bé" because its carriage
    // return does not count as part of the line. The "x" keeps the middle line out.
    const std::string text = "ÉÉb\nxb\r\nbé\r\n";
    const NoteScan a = matcher->scan(text, true, 0);
    const NoteScan b = copy.scan(text, true, 0);
    EXPECT_EQ(a.line_count, 2u);
    EXPECT_EQ(a.matches, b.matches);
}

TEST(WholeTextPattern, RewritesOnlyTheAnchors) {
    // On a single line \A and \z mean the same as ^ and $, so all four become line anchors.
    // Escaped characters, class members, \Q...\E text and the ^ in \p{^Greek} stay as they are. A
    // ] directly after [ or [^ is a member and does not close the class, nor does the one that
    // ends [:^alpha:]. A \Q without \E runs to the end of the expression.
    const std::pair<const char*, const char*> cases[] = {
        {"^a$", "(?m:^)a(?m:$)"},
        {"\\Aa|b\\z", "(?m:^)a|b(?m:$)"},
        {"\\^\\$", "\\^\\$"},
        {"[$^]x[^$]", "[$^]x[^$]"},
        {"[]^$]", "[]^$]"},
        {"[^]$]", "[^]$]"},
        {"[[:^alpha:]$]^", "[[:^alpha:]$](?m:^)"},
        {"\\Q^$[\\E^", "\\Q^$[\\E(?m:^)"},
        {"\\Q^$", "\\Q^$"},
        {"\\p{^Greek}$", "\\p{^Greek}(?m:$)"},
        {"[\\p{^L}\\]$]", "[\\p{^L}\\]$]"},
        {"\\x{24}$", "\\x{24}(?m:$)"},
        {"é$", "é(?m:$)"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(whole_text_pattern(in), std::optional<std::string>(out)) << in;
    }
}

}  // namespace
}  // namespace lumaret::vault
