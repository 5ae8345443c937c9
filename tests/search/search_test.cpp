// Vault search over real folders: what a query matches in a line, the counts and positions of a hit,
// which files are searched, the order of the hits, the limits on recorded lines, and paging.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "search_support.h"

namespace lumaret::search_testing {
namespace {

// One line that must be recorded for the note. The line number starts at 1 and counts non-matching
// lines too, the text excludes the line end, and each range is half-open: "axb" matched whole is
// {0, 3}.
struct ExpectedLine {
    uint64_t line;
    std::string line_text;
    Ranges ranges;
};

// One note, one query and the full answer. An empty list of lines means the note must not be a hit
// at all. Otherwise every matching line has to be listed in ascending order, because the list's
// size is also the expected line count.
struct LineCase {
    const char* name;
    std::string content;
    std::string query;
    bool case_sensitive;
    bool use_regex;
    std::vector<ExpectedLine> lines;
    // Sum of the ranges over all lines, not the number of lines. It is not checked when no line is
    // expected.
    uint64_t occurrences;
};

class SearchLines : public TempVault, public ::testing::WithParamInterface<LineCase> {};

// The note is the only file in a fresh vault, so a match yields exactly one hit. Line count,
// occurrence count and recorded lines are checked separately, since the search reports them as
// separate fields.
TEST_P(SearchLines, FindsTheExpectedRangesInEachLine) {
    const LineCase& c = GetParam();
    write("note.md", c.content);
    const auto found = hits(c.query, c.case_sensitive, c.use_regex);
    if (c.lines.empty()) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    const SearchHit& hit = found[0];
    EXPECT_EQ(hit.path, "note.md");
    EXPECT_EQ(hit.title, "note");
    EXPECT_EQ(hit.line_count, c.lines.size());
    EXPECT_EQ(hit.occurrence_count, c.occurrences);
    // Stops the test on a size mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(hit.matches.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const SearchMatch& m = hit.matches[i];
        EXPECT_EQ(m.line, c.lines[i].line);
        EXPECT_EQ(m.line_text, c.lines[i].line_text);
        EXPECT_EQ(m.ranges, c.lines[i].ranges);
        // A recorded line has at least one range, even if that range is empty as with {0, 0}. The
        // assertion also has to precede the calls to front(), which are undefined on an empty
        // list.
        ASSERT_FALSE(m.ranges.empty());
        // The single start and end fields repeat the first range of the line; further matches
        // appear only in the ranges.
        EXPECT_EQ(m.start, m.ranges.front().first);
        EXPECT_EQ(m.end, m.ranges.front().second);
    }
}

// Ranges count UTF-16 units, not bytes or characters: in "é😀 x x" the é takes 1, the emoji 2 and
// the space 1, so the first x is {4, 5}. For `x*`, "abc" gives four empty matches (0 to 3), "x"
// gives {0, 1} with no extra empty match after it, and the empty third line gives one, 6 in total.
// The final line feed starts no fourth line. GoogleTest builds test names from the name field, so
// names must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchLines,
    ::testing::Values(
        LineCase{"LiteralDotIsLiteral", "a.b\naxb\n", "a.b", true, false, {{1, "a.b", {{0, 3}}}}, 1},
        LineCase{"RegexDotMatchesAnyCharacter",
                 "a.b\naxb\n",
                 "a.b",
                 true,
                 true,
                 {{1, "a.b", {{0, 3}}}, {2, "axb", {{0, 3}}}},
                 2},
        LineCase{"EmptyMatchesOnEveryLine",
                 "abc\nx\n\n",
                 "x*",
                 true,
                 true,
                 {{1, "abc", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, {2, "x", {{0, 1}}}, {3, "", {{0, 0}}}},
                 6},
        LineCase{"CaseFoldingFindsAccentedLetters",
                 "Été\nété\n",
                 "É",
                 false,
                 false,
                 {{1, "Été", {{0, 1}, {2, 3}}}, {2, "été", {{0, 1}, {2, 3}}}},
                 4},
        LineCase{"CaseSensitiveKeepsAccentedCase", "Été\nété\n", "É", true, false, {{1, "Été", {{0, 1}}}}, 1},
        LineCase{"CaseFoldingOfALiteralWithRegexCharacters",
                 "A+B\na+b\naab\n",
                 "a+b",
                 false,
                 false,
                 {{1, "A+B", {{0, 3}}}, {2, "a+b", {{0, 3}}}},
                 2},
        LineCase{"StartAnchorPerLine",
                 "# a\nb #\n#c\n",
                 "^#",
                 true,
                 true,
                 {{1, "# a", {{0, 1}}}, {3, "#c", {{0, 1}}}},
                 2},
        LineCase{"EndAnchorBeforeWindowsLineEnds",
                 "ax\r\nbx\r\nxc\r\n",
                 "x$",
                 true,
                 true,
                 {{1, "ax", {{1, 2}}}, {2, "bx", {{1, 2}}}},
                 2},
        LineCase{"TextAnchorsAreLineAnchors",
                 "ab\nba\r\nb\n",
                 "\\Ab|a\\z",
                 true,
                 true,
                 {{2, "ba", {{0, 1}, {1, 2}}}, {3, "b", {{0, 1}}}},
                 3},
        LineCase{"CarriageReturnWithoutLineFeedStaysInTheLine",
                 "x\nyx\r",
                 "x$",
                 true,
                 true,
                 {{1, "x", {{0, 1}}}},
                 1},
        LineCase{
            "WhiteSpaceClassNeverSpansLines", "a\nb\na b\n", "a\\sb", true, true, {{3, "a b", {{0, 3}}}}, 1},
        LineCase{"DotAllNeverSpansLines", "a\nb\n", "(?s)a.b", true, true, {}, 0},
        LineCase{"LiteralWithLineFeedMatchesNoLine", "a\nb\n", "a\nb", true, false, {}, 0},
        LineCase{"ThreeMatchesInOneLine",
                 "ab ab ab\n",
                 "ab",
                 true,
                 false,
                 {{1, "ab ab ab", {{0, 2}, {3, 5}, {6, 8}}}},
                 3},
        LineCase{"OffsetsAfterACharacterOutsideTheBasicPlane",
                 "😀x\né😀 x x\n",
                 "x",
                 true,
                 false,
                 {{1, "😀x", {{2, 3}}}, {2, "é😀 x x", {{4, 5}, {6, 7}}}},
                 3},
        LineCase{"RegexOffsetsAfterNonAsciiText",
                 "кот и 🐈 кот\n",
                 "к[а-я]т",
                 true,
                 true,
                 {{1, "кот и 🐈 кот", {{0, 3}, {9, 12}}}},
                 2},
        LineCase{"WordBoundaryAtWindowsLineEnd",
                 "the cat\r\nconcat\r\n",
                 "cat\\b",
                 true,
                 true,
                 {{1, "the cat", {{4, 7}}}, {2, "concat", {{3, 6}}}},
                 2},
        LineCase{"QuerySpacesAreTrimmedAlsoForRegex",
                 "a b c\nb\n",
                 "  b  ",
                 true,
                 true,
                 {{1, "a b c", {{2, 3}}}, {2, "b", {{0, 1}}}},
                 2},
        LineCase{"WindowsLineTextHasNoCarriageReturn",
                 "one\r\ntwo one\r\n",
                 "one",
                 true,
                 false,
                 {{1, "one", {{0, 3}}}, {2, "two one", {{4, 7}}}},
                 2}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

class VaultSearch : public TempVault {};

TEST_F(VaultSearch, BlankQueryAnswersNothingWithoutLookingAtTheVault) {
    // The note holds only white space, so a blank query that was not trimmed away would find
    // something here. The queries include the ideographic space U+3000, which has to be trimmed
    // like an ASCII space.
    write("a.md", "   \n\t\n");
    for (const char* query : {"", "   ", "\t \u3000\n"}) {
        for (bool regex : {false, true}) {
            auto found = hits(query, true, regex);
            EXPECT_TRUE(found.empty()) << query;
        }
    }
    // This query is not blank: trimmed, it is a literal parenthesis. A vault folder that does not
    // exist therefore gives an empty success, not an error.
    auto missing = vault::run_vault_search(vault() / "missing", " ( ", true, false, std::nullopt);
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->empty());
}

TEST_F(VaultSearch, PatternThatDoesNotCompileIsTheOnlyError) {
    write("a.md", "(\n");
    // Messages are compared in full: a fixed prefix, the regex library's own wording, then the
    // offending piece of the pattern. A library that words its errors differently breaks these
    // expectations.
    const std::pair<const char*, const char*> cases[] = {
        {"(", "Invalid regex: missing ): ("},
        {"[z-a]", "Invalid regex: invalid character class range: z-a"},
        {"a**", "Invalid regex: bad repetition operator: **"},
    };
    for (const auto& [pattern, message] : cases) {
        auto result = search(pattern, true, true);
        ASSERT_FALSE(result.ok()) << pattern;
        EXPECT_EQ(result.message(), message);
        // The same text is an ordinary literal query.
        EXPECT_TRUE(search(pattern, true, false).ok());
    }
    EXPECT_EQ(hits("(", true, false).size(), 1u);
}

TEST_F(VaultSearch, SearchesOnlyVisibleRegularMarkdownFiles) {
    write("x.MD", "needle\n");
    write("folder/y.md", "needle\n");
    write(".hidden/z.md", "needle\n");
    write("folder/.dot/z.md", "needle\n");
    write(".dotnote.md", "needle\n");
    write("plain.txt", "needle\n");
    write("x.mdx", "needle\n");
    // Contains the needle, but a lone E9 byte before the line feed is not valid UTF-8, so the
    // whole note must be missing from the hits.
    write("latin1.md", std::string("needle caf\xE9\n"));
    write("empty.md", "");
    // If links were followed, the same note would be reported twice, once under each name.
    std::filesystem::create_symlink(vault() / "folder/y.md", vault() / "link.md");
    // This folder lies beside the vault, so o.md can be reached only through the directory link
    // made below.
    std::filesystem::create_directories(vault().parent_path() / "outside");
    {
        // The inner scope closes the stream, which flushes the text to disk before the search
        // runs.
        std::ofstream out(vault().parent_path() / "outside/o.md");
        out << "needle\n";
    }
    std::filesystem::create_directory_symlink(vault().parent_path() / "outside", vault() / "linked");
    // The pipe has a note's name but is not a regular file. An ordinary blocking open for reading
    // would wait for a writer that never comes, so a search that skipped the file type check could
    // hang here.
    ASSERT_EQ(::mkfifo((vault() / "pipe.md").c_str(), 0600), 0);

    const auto found = hits("needle");
    // The extension is compared without regard to case, so x.MD counts while x.mdx does not.
    EXPECT_EQ(paths_of(found), (std::vector<std::string>{"folder/y.md", "x.MD"}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "y");
    EXPECT_EQ(found[1].title, "x");

    // A vault named through a link is followed: the link is the caller's own name for the vault.
    std::filesystem::create_directory_symlink(vault(), vault().parent_path() / "vault-link");
    // Hit paths are relative to the vault, so they come out the same whichever name the vault was
    // opened by.
    auto through_link =
        vault::run_vault_search(vault().parent_path() / "vault-link", "needle", true, false, {});
    ASSERT_TRUE(through_link.ok());
    EXPECT_EQ(paths_of(*through_link), paths_of(found));
}

TEST_F(VaultSearch, HitsFollowLowerCasedPathsAndOnlyTheFirstTwentyCarryLines) {
    // Thirty notes spread over folders whose names differ in case from the notes' order.
    std::vector<std::string> expected;
    // Even numbers get a lower-case folder and odd ones an upper-case folder: 0 gives a/N100.md, 1
    // gives B/N101.md, and 26 returns to folder a with a/N126.md. Plain byte order would put all
    // upper-case folders first, so only a comparison of lower-cased paths interleaves them.
    for (int i = 0; i < 30; ++i) {
        const char letter = static_cast<char>('a' + i % 26);
        std::string folder =
            i % 2 ? std::string(1, static_cast<char>(letter - 'a' + 'A')) : std::string(1, letter);
        std::string rel = folder + "/N" + std::to_string(100 + i) + ".md";
        write(rel, "the needle\n");
        expected.push_back(rel);
    }
    write("Ärger.md", "needle\n");
    expected.push_back("Ärger.md");
    // std::sort is not stable, which does no harm here because no two of these paths are equal
    // after lower-casing.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return text::to_lower(a) < text::to_lower(b);
    });

    const auto found = hits("needle");
    ASSERT_EQ(paths_of(found), expected);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].line_count, 1u);
        // All 31 notes are hits with correct counts, but only the first 20 in sorted order carry
        // line details.
        EXPECT_EQ(found[i].matches.size(), i < 20 ? 1u : 0u) << found[i].path;
    }
}

TEST_F(VaultSearch, EqualLowerCasedPathsKeepTheWalkOrder) {
    // These names tie once lower-cased, so the sort must leave them as the walk met them. Three
    // separate files exist only on a file system that distinguishes case.
    write("Same.md", "needle\n");
    write("same.md", "needle\n");
    write("SAME.md", "needle\n");
    // Directory order cannot be predicted, so the expectation is read from the folder itself. This
    // works because every visible entry in the vault root is a matching note.
    std::vector<std::string> listing = listing_order(vault());
    EXPECT_EQ(paths_of(hits("needle")), listing);
}

TEST_F(VaultSearch, ManyFoldersOnManyThreadsGiveTheSingleThreadedResult) {
    // Every note matches, so the notes that carry lines are decided among all of them while the
    // threads find them in any order.
    std::vector<std::string> expected;
    // Makes 1000 notes in 40 folders under 7 parents. Note n has n % 5 + 1 matching lines, so at
    // most 5, well below the per-note limit on recorded lines.
    for (int f = 0; f < 40; ++f) {
        for (int n = 0; n < 25; ++n) {
            std::string rel =
                "d" + std::to_string(f % 7) + "/e" + std::to_string(f) + "/n" + std::to_string(n) + ".md";
            std::string body;
            for (int k = 0; k <= n % 5; ++k) body += "x needle " + std::to_string(k) + "\n";
            write(rel, body);
            expected.push_back(rel);
        }
    }
    // A plain sort is enough because these paths are ASCII without capitals, so lower-casing would
    // not change them.
    std::sort(expected.begin(), expected.end());
    // Repeated because thread timing varies between runs, and a result that depended on it might
    // pass once by luck.
    for (int round = 0; round < 3; ++round) {
        const auto found = hits("needle");
        ASSERT_EQ(paths_of(found), expected);
        for (size_t i = 0; i < found.size(); ++i) {
            const uint64_t lines = found[i].line_count;
            EXPECT_EQ(found[i].occurrence_count, lines);
            // The 20 notes with lines must be the first in path order, not the first that some
            // thread happened to finish.
            EXPECT_EQ(found[i].matches.size(), i < 20 ? lines : 0u) << found[i].path;
        }
    }
}

TEST_F(VaultSearch, PagesRecordTheLinesAfterTheOffset) {
    std::string body;
    for (int i = 1; i <= 25; ++i) body += "line " + std::to_string(i) + " needle\nfiller\n";
    write("long.md", body);
    write("other.md", "needle\n");

    const auto first = hits("needle");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].path, "long.md");
    EXPECT_EQ(first[0].line_count, 25u);
    // At most 20 lines are recorded per note, while the line count still covers all 25.
    ASSERT_EQ(first[0].matches.size(), 20u);
    EXPECT_EQ(first[0].matches.front().line, 1u);
    EXPECT_EQ(first[0].matches.back().line, 39u);

    // The offset counts matching lines, not lines of the file: skipping 20 leaves matches 21 to
    // 25. Naming a note twice still gives one hit, and the counts stay those of the whole note.
    const auto second = hits("needle", true, false, SearchPage{{"long.md", "long.md"}, 20});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].line_count, 25u);
    EXPECT_EQ(second[0].occurrence_count, 25u);
    ASSERT_EQ(second[0].matches.size(), 5u);
    EXPECT_EQ(second[0].matches.front().line, 41u);
    EXPECT_EQ(second[0].matches.front().line_text, "line 21 needle");
    EXPECT_EQ(second[0].matches.back().line, 49u);

    // An offset equal to the number of matching lines still returns the note with its counts, just
    // without lines.
    const auto past = hits("needle", true, false, SearchPage{{"long.md"}, 25});
    ASSERT_EQ(past.size(), 1u);
    EXPECT_EQ(past[0].line_count, 25u);
    EXPECT_TRUE(past[0].matches.empty());

    // Page paths must match exactly, including case, and unknown ones are dropped without an
    // error.
    EXPECT_TRUE(hits("needle", true, false, SearchPage{{"missing.md", "Long.md"}, 0}).empty());
    // A page with no paths finds nothing, unlike passing no page, which searches the whole vault.
    EXPECT_TRUE(hits("needle", true, false, SearchPage{{}, 0}).empty());
    // Hits come back in sorted path order, not in the order the page names them.
    EXPECT_EQ(paths_of(hits("needle", true, false, SearchPage{{"other.md", "long.md"}, 0})),
              (std::vector<std::string>{"long.md", "other.md"}));
}

TEST_F(VaultSearch, PageNamesNotesInSubFolders) {
    write("a/b/deep.md", "needle\n");
    write("a/side.md", "needle\n");
    write("ab/deep.md", "needle\n");
    // Only the named note may appear, although a/side.md lies in a folder on the way to it.
    EXPECT_EQ(paths_of(hits("needle", true, false, SearchPage{{"a/b/deep.md"}, 0})),
              (std::vector<std::string>{"a/b/deep.md"}));
    // Folder a and folder ab share a prefix and two notes share a file name, so the whole path has
    // to be compared. The slash sorts before the letter b, which puts a/side.md first.
    EXPECT_EQ(paths_of(hits("needle", true, false, SearchPage{{"ab/deep.md", "a/side.md"}, 0})),
              (std::vector<std::string>{"a/side.md", "ab/deep.md"}));
}

TEST_F(VaultSearch, NotesThatAreNotUtf8AreLeftOut) {
    write("bad.md", std::string("needle \xFF\xFE\n"));
    // These three bytes have the shape of a UTF-8 sequence but encode the surrogate U+D800, which
    // UTF-8 forbids. A check of lead and continuation bytes alone would let them through.
    write("surrogate.md", std::string("needle \xED\xA0\x80\n"));
    write("good.md", "needle é\n");
    EXPECT_EQ(paths_of(hits("needle")), (std::vector<std::string>{"good.md"}));
}

TEST_F(VaultSearch, FileNamesThatAreNotUtf8GetReplacementCharacters) {
    // Unlike bad bytes in the content, a bad byte in the name does not exclude the note. It
    // becomes U+FFFD in the path and title, so the reported path no longer equals the name on
    // disk.
    write(std::string("caf\xE9.md"), "needle\n");
    const auto found = hits("needle");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "caf\uFFFD.md");
    EXPECT_EQ(found[0].title, "caf\uFFFD");
}

TEST_F(VaultSearch, LongLinesAndHostilePatternsFinishQuickly) {
    const std::string run(1'000'000, 'a');
    write("long.md", run + "\n" + run + "b\n" + std::string(1'000'000, 'x') + "\n");
    struct Case {
        const char* pattern;
        uint64_t lines;
    };
    const Case cases[] = {{"(a+)+$", 1}, {"(.*a){20}", 2}, {"(a|aa)*b", 1}, {"(x+x+)+y", 0}};
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto found = hits(c.pattern, true, true);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << c.pattern;
        EXPECT_EQ(found.empty() ? 0 : found[0].line_count, c.lines) << c.pattern;
    }
    // A literal found at every position of a long line counts every occurrence.
    const auto every = hits("a");
    ASSERT_EQ(every.size(), 1u);
    // One million from each of the first two lines. Ranges within a line are not capped the way
    // recorded lines are, and the last one ends just before the b.
    EXPECT_EQ(every[0].occurrence_count, 2'000'000u);
    ASSERT_EQ(every[0].matches.size(), 2u);
    EXPECT_EQ(every[0].matches[1].ranges.size(), 1'000'000u);
    EXPECT_EQ(every[0].matches[1].ranges.back(), std::make_pair(uint64_t{999'999}, uint64_t{1'000'000}));
}

}  // namespace
}  // namespace lumaret::search_testing
