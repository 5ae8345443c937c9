// The note metadata parser, rule by rule: each table holds note texts and what the rule must find in
// them.

#include "parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lumaret {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Parses short note texts and compares the metadata found with tables of expected values. Each
// table feeds one parameterised test, which sends the text through this helper and checks one part
// of the result, or several for front matter. The path and time are fixed here, which is why the
// front matter test can expect the title "Note" for every row. Small functions copy the parser's
// records into plain vectors, so order and duplicates count in each comparison. Titles, paths and
// times are tested at the end by calling the parser directly.
NoteMeta parse(std::string_view content) {
    return parse_note_meta("dir/Note.md", content, 7);
}

// Keeps the pairs in the order the parser yields them, so a row also fixes their order.
Pairs pairs_of(const NoteMeta& meta) {
    Pairs out;
    for (const auto& [key, value] : meta.frontmatter) out.emplace_back(key, value);
    return out;
}

// ---- Front matter: where it starts and ends, its pairs, tags and aliases ----

struct FrontMatterCase {
    // Becomes part of the test's name through the lambda after the table, so it must be unique and
    // made of ASCII letters, digits and underscores.
    const char* name;
    // Front matter opens on the first line and needs a closing line of three dashes or three dots;
    // without one the whole text is body. Spaces around the marks are allowed, but a byte-order
    // mark before the first one means there is no front matter.
    std::string content;
    // List items are joined with a comma and a space, so items a and b give "a, b". Nested keys
    // stand beside their parent, whose own value is then empty.
    Pairs pairs;
    // Front matter tags come first, then those of the body. A tag that differs only in case from
    // an earlier one is dropped: Foo in the front matter and #foo #FOO #bar in the body give Foo
    // and bar.
    Strings tags;
    // Unlike tags, a plain value is not split, so "One, Two" is one alias, and duplicates are
    // kept.
    Strings aliases;
};

class FrontMatter : public ::testing::TestWithParam<FrontMatterCase> {};

TEST_P(FrontMatter, FindsPairsTagsAndAliases) {
    const FrontMatterCase& c = GetParam();
    const NoteMeta meta = parse(c.content);
    EXPECT_EQ(pairs_of(meta), c.pairs);
    EXPECT_EQ(meta.tags, c.tags);
    EXPECT_EQ(meta.aliases, c.aliases);
    EXPECT_EQ(meta.title, "Note") << "front matter never changes the title";
}

// Double quotes are stripped before apostrophes, once each. A value of "'Both'" loses both layers,
// while '"x"' has no outer double quotes at the first step, loses only its apostrophes and keeps
// "x" in double quotes. A list item belongs to the key above it only while that key has no plain
// value: in the row where k: v follows the tag a, the later item b falls to k and is dropped. A
// tag made of digits alone is refused, so 2024 goes and 2024-01 stays.
INSTANTIATE_TEST_SUITE_P(
    Parser, FrontMatter,
    ::testing::Values(
        FrontMatterCase{"plain_pair", "---\ntitle: Other\n---\nbody", {{"title", "Other"}}, {}, {}},
        FrontMatterCase{"no_closing_line_means_no_front_matter", "---\ntags: x\n", {}, {}, {}},
        FrontMatterCase{"dots_close", "---\na: 1\n...\nbody", {{"a", "1"}}, {}, {}},
        FrontMatterCase{"marks_with_spaces", "  ---  \na: 1\n  ---  \n", {{"a", "1"}}, {}, {}},
        FrontMatterCase{"single_line_is_body", "---", {}, {}, {}},
        FrontMatterCase{"byte_order_mark_hides_it", "\xEF\xBB\xBF---\na: 1\n---\n", {}, {}, {}},
        FrontMatterCase{"crlf_leaves_no_carriage_return", "---\r\na: v\r\n---\r\n", {{"a", "v"}}, {}, {}},
        FrontMatterCase{"comments_and_lines_without_colon_skipped",
                        "---\n# note\nplain\nk: v\n---\n",
                        {{"k", "v"}},
                        {},
                        {}},
        FrontMatterCase{"nesting_is_flattened",
                        "---\nparent:\n  child: x\n---\n",
                        {{"parent", ""}, {"child", "x"}},
                        {},
                        {}},
        FrontMatterCase{"empty_key", "---\n: v\n---\n", {{"", "v"}}, {}, {}},
        FrontMatterCase{
            "value_keeps_later_colons", "---\nurl: http://x:1\n---\n", {{"url", "http://x:1"}}, {}, {}},
        FrontMatterCase{"quotes_then_apostrophes_stripped",
                        "---\na: \"'Both'\"\nb: '\"x\"'\n---\n",
                        {{"a", "Both"}, {"b", "\"x\""}},
                        {},
                        {}},
        FrontMatterCase{"scalar_tags_split_at_commas_and_spaces",
                        "---\ntags: a, b c\n---\n",
                        {{"tags", "a, b c"}},
                        {"a", "b", "c"},
                        {}},
        FrontMatterCase{"inline_tag_list_keeps_marks_in_pair",
                        "---\nTags: [#A, b]\n---\n#a\n",
                        {{"Tags", "#A, b"}},
                        {"A", "b"},
                        {}},
        FrontMatterCase{"inline_list_drops_empty_items",
                        "---\ntags: [a,, 'b' ,]\n---\n",
                        {{"tags", "a, b"}},
                        {"a", "b"},
                        {}},
        FrontMatterCase{
            "tag_list_items", "---\ntags:\n  - x\n  - '#y'\n---\n", {{"tags", "x, #y"}}, {"x", "y"}, {}},
        FrontMatterCase{"tag_key_in_any_case", "---\nTAG: x\n---\n", {{"TAG", "x"}}, {"x"}, {}},
        FrontMatterCase{"numbers_are_no_tags",
                        "---\ntags: 2024 2024-01\n---\n",
                        {{"tags", "2024 2024-01"}},
                        {"2024-01"},
                        {}},
        FrontMatterCase{"bare_mark_is_no_tag", "---\ntags:\n - '#'\n---\n", {{"tags", "#"}}, {}, {}},
        FrontMatterCase{"scalar_alias_is_not_split",
                        "---\naliases: One, Two\n---\n",
                        {{"aliases", "One, Two"}},
                        {},
                        {"One, Two"}},
        FrontMatterCase{"inline_alias_list",
                        "---\naliases: [One, 'Two']\n---\n",
                        {{"aliases", "One, Two"}},
                        {},
                        {"One", "Two"}},
        FrontMatterCase{"alias_list_keeps_duplicates",
                        "---\nalias:\n - \"A\"\n - A\n---\n",
                        {{"alias", "A, A"}},
                        {},
                        {"A", "A"}},
        FrontMatterCase{"list_of_another_key", "---\nitems:\n- a\n\n- b\n---\n", {{"items", "a, b"}}, {}, {}},
        FrontMatterCase{
            "list_item_after_a_value_is_dropped", "---\ntitle: T\n- item\n---\n", {{"title", "T"}}, {}, {}},
        FrontMatterCase{"list_item_without_key_is_dropped", "---\n- item\nk: v\n---\n", {{"k", "v"}}, {}, {}},
        FrontMatterCase{"list_ends_at_the_next_pair",
                        "---\ntags:\n- a\nk: v\n- b\n---\n",
                        {{"tags", "a"}, {"k", "v"}},
                        {"a"},
                        {}},
        FrontMatterCase{"front_matter_tag_wins_over_body_case",
                        "---\ntags: Foo\n---\n#foo #FOO #bar\n",
                        {{"tags", "Foo"}},
                        {"Foo", "bar"},
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hash tags in the body ----

struct TagCase {
    // Code spans hide their tags. A backtick without a partner hides what follows it, so
    // "`unmatched #x" yields nothing.
    std::string content;
    // In order of first appearance and in the spelling seen first: #tag #TAG #Tag gives one entry,
    // tag.
    Strings tags;
};

class BodyTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(BodyTags, FindsTags) {
    EXPECT_EQ(parse(GetParam().content).tags, GetParam().tags) << GetParam().content;
}

// The character before the mark decides whether a tag may start. A letter, an underscore, a slash
// or another mark prevents it, so "[[Note#Part]]" has no tag, while a space, a bracket or a dash
// allows it: "#a-#b" gives "a-" and "b". The tag must not begin with a dash and needs more than
// digits. A slash at its end is cut off, so "#a/b/" gives "a/b".
INSTANTIATE_TEST_SUITE_P(
    Parser, BodyTags,
    ::testing::Values(TagCase{"#123", {}}, TagCase{"#a1", {"a1"}}, TagCase{"x#a", {}}, TagCase{"(#a)", {"a"}},
                      TagCase{"#a/b/", {"a/b"}}, TagCase{"#tag.", {"tag"}}, TagCase{"#ff0000", {"ff0000"}},
                      TagCase{"#Title", {"Title"}}, TagCase{"#_under", {"_under"}}, TagCase{"#-x", {}},
                      TagCase{"a_#b /#c ##d", {}}, TagCase{"#a#b", {"a"}}, TagCase{"#a-#b", {"a-", "b"}},
                      TagCase{"#a-b_c/d", {"a-b_c/d"}}, TagCase{"#über #日本", {"über", "日本"}},
                      TagCase{"é#a", {}}, TagCase{"#tag #TAG #Tag", {"tag"}},
                      TagCase{"# heading #inside", {"inside"}}, TagCase{"[[#Part]]", {"Part"}},
                      TagCase{"[[Note #Part]]", {"Part"}}, TagCase{"[[Note#Part]]", {}},
                      TagCase{"`#code` #real", {"real"}}, TagCase{"`unmatched #x", {}},
                      TagCase{"`é` #after", {"after"}},
                      TagCase{"#first\n#second\n#first", {"first", "second"}}));

// ---- Headings ----

using Heading = std::tuple<int, std::string, uint64_t>;

// Casts level and line to the types of the tuple, so the rows compare equal whatever integer types
// the parser uses.
std::vector<Heading> headings_of(const NoteMeta& meta) {
    std::vector<Heading> out;
    for (const auto& h : meta.headings)
        out.emplace_back(static_cast<int>(h.level), h.text, static_cast<uint64_t>(h.line));
    return out;
}

struct HeadingCase {
    std::string content;
    std::vector<Heading> headings;
};

class Headings : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(Headings, FindsHeadings) {
    EXPECT_EQ(headings_of(parse(GetParam().content)), GetParam().headings) << GetParam().content;
}

// A heading is one to six marks, then white space, then text that is not empty. Marks at the end
// are cut even without a space before them, so "## C#" gives "C" and "# ###" leaves nothing and is
// no heading. Marks inside the text stay, as in "a # b". Indentation is ignored, even four spaces.
INSTANTIATE_TEST_SUITE_P(
    Parser, Headings,
    ::testing::Values(HeadingCase{"# Title ##", {{1, "Title", 1}}}, HeadingCase{"#Title", {}},
                      HeadingCase{"####### x", {}}, HeadingCase{"###### six", {{6, "six", 1}}},
                      HeadingCase{"#\tTab", {{1, "Tab", 1}}},
                      HeadingCase{"    ## Indented", {{2, "Indented", 1}}}, HeadingCase{"# ", {}},
                      HeadingCase{"#", {}}, HeadingCase{"# ###", {}}, HeadingCase{"## C#", {{2, "C", 1}}},
                      HeadingCase{"# a # b", {{1, "a # b", 1}}}, HeadingCase{"a\n\n# H\r\n", {{1, "H", 3}}},
                      HeadingCase{"---\nk: v\n---\n# Fourth", {{1, "Fourth", 4}}},
                      HeadingCase{"---\n# not a heading\n---\n", {}},
                      // Fences: opening, closing and inner lines yield nothing.
                      HeadingCase{"```js\n# hidden\n```\n# shown", {{1, "shown", 4}}},
                      HeadingCase{"```\n# in\n````\n# out", {{1, "out", 4}}},
                      HeadingCase{"```\n~~~\n``\n``` x\n# in", {}},
                      HeadingCase{"~~~~\n~~~\n# in\n~~~~ \n# out", {{1, "out", 5}}},
                      HeadingCase{"  ```\n# in\n  ```  \n# after", {{1, "after", 4}}},
                      HeadingCase{"``` info with `ticks`\n# in\n```\n# out", {{1, "out", 4}}},
                      HeadingCase{"``\n# not a fence", {{1, "not a fence", 2}}}));

// ---- Wiki links ----

struct Link {
    // Trimmed, and not empty in any row: "[[#Part]]", "[[|Shown]]" and "[[ ]]" yield no link.
    std::string target;
    // Everything after the first bar, so "[[a|b|c]]" gives "b|c". An empty alias reads as none.
    std::optional<std::string> alias;
    // Taken from the part before the bar only: "[[a#b#c]]" gives "b#c", but in "[[a|b#c]]" the
    // mark belongs to the alias and there is no heading.
    std::optional<std::string> heading;
    uint64_t line;
    // The whole line without the white space at its ends, so two links on one line have the same
    // context.
    std::string context;
    // EXPECT_EQ on the vectors needs this; it compares all five members.
    bool operator==(const Link&) const = default;
};

std::vector<Link> links_of(const NoteMeta& meta) {
    std::vector<Link> out;
    for (const auto& l : meta.wikilinks)
        out.push_back(Link{l.target, l.alias, l.heading, static_cast<uint64_t>(l.line), l.context});
    return out;
}

// GoogleTest finds this function through the namespace of Link, so the two must stay together. A
// dash in the output means no alias or no heading.
void PrintTo(const Link& l, std::ostream* os) {
    *os << "{" << l.target << " | " << l.alias.value_or("-") << " # " << l.heading.value_or("-") << " @"
        << l.line << " «" << l.context << "»}";
}

struct LinkCase {
    std::string content;
    std::vector<Link> links;
};

class WikiLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WikiLinks, FindsLinks) {
    EXPECT_EQ(links_of(parse(GetParam().content)), GetParam().links) << GetParam().content;
}

const std::nullopt_t NONE = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Parser, WikiLinks,
    ::testing::Values(LinkCase{"[[Note#Part|Shown]]", {{"Note", "Shown", "Part", 1, "[[Note#Part|Shown]]"}}},
                      LinkCase{"  see [[ Note | Shown ]]  ",
                               {{"Note", "Shown", NONE, 1, "see [[ Note | Shown ]]"}}},
                      LinkCase{"[[#Part]] [[|Shown]] [[]] [[ ]]", {}},
                      LinkCase{"[[Note|]] [[Note#]]",
                               {{"Note", NONE, NONE, 1, "[[Note|]] [[Note#]]"},
                                {"Note", NONE, NONE, 1, "[[Note|]] [[Note#]]"}}},
                      LinkCase{"[[a|b|c]]", {{"a", "b|c", NONE, 1, "[[a|b|c]]"}}},
                      LinkCase{"[[a#b#c]]", {{"a", NONE, "b#c", 1, "[[a#b#c]]"}}},
                      LinkCase{"[[a|b#c]]", {{"a", "b#c", NONE, 1, "[[a|b#c]]"}}},
                      LinkCase{"[[a]] [[b", {{"a", NONE, NONE, 1, "[[a]] [[b"}}},
                      LinkCase{"[[unclosed ]] ", {{"unclosed", NONE, NONE, 1, "[[unclosed ]]"}}},
                      LinkCase{"[[b ]] x\n[[a", {{"b", NONE, NONE, 1, "[[b ]] x"}}},
                      LinkCase{"`[[code]]` [[real]]", {{"real", NONE, NONE, 1, "`[[code]]` [[real]]"}}},
                      LinkCase{"`é ü` [[real]]", {{"real", NONE, NONE, 1, "`é ü` [[real]]"}}},
                      LinkCase{"tick ` [[hidden]]", {}},
                      LinkCase{"[[Ünïcode Note]]", {{"Ünïcode Note", NONE, NONE, 1, "[[Ünïcode Note]]"}}},
                      LinkCase{"x\r\n[[L]]\r\n", {{"L", NONE, NONE, 2, "[[L]]"}}},
                      LinkCase{"```\n[[fenced]]\n```\n[[after]]", {{"after", NONE, NONE, 4, "[[after]]"}}},
                      LinkCase{"---\nlink: [[fm]]\n---\n[[body]]", {{"body", NONE, NONE, 4, "[[body]]"}}}));

// ---- Word counts ----

struct WordCase {
    std::string content;
    // Marks count as part of words: "[[a b]] #t `c d`" splits at its four spaces into 5 words.
    uint64_t words;
};

class WordCounts : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordCounts, CountsRunsOfNonWhiteSpace) {
    EXPECT_EQ(parse(GetParam().content).word_count, GetParam().words) << GetParam().content;
}

// Closed front matter and fenced lines are not counted, and a fence that never closes hides
// everything to the end. Front matter that is not recognised counts as text: "---", "k:" and "v"
// make 3 words when the closing line is missing. White space here is that of Unicode, so an
// ideographic or no-break space also separates words.
INSTANTIATE_TEST_SUITE_P(Parser, WordCounts,
                         ::testing::Values(WordCase{"", 0}, WordCase{"# Hello  world", 3},
                                           WordCase{"a\tb\xE3\x80\x80"
                                                    "c",
                                                    3},
                                           WordCase{"a\xC2\xA0"
                                                    "b",
                                                    2},
                                           WordCase{"---\nk: v w\n---\nx y", 2},
                                           WordCase{"```\nin fence\n```\nout", 1}, WordCase{"---\nk: v\n", 3},
                                           WordCase{"\xEF\xBB\xBF---\na: 1\n---\n", 4},
                                           WordCase{"[[a b]] #t `c d`", 5},
                                           WordCase{"```\nnever closed\nstill inside", 0}));

// ---- Titles ----

TEST(Parser, TitleComesFromThePath) {
    // The title is what follows the last slash, less one ending of .md or .MD. Mixed case such as
    // .Md stays, "x.md.md" loses only the last ending, and a backslash is an ordinary character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dir/Note.md", "Note"}, {"dir/x.MD", "x"},   {"MyNote.Md", "MyNote.Md"}, {"dir/", ""},
        {"Note", "Note"},        {"a\\b.md", "a\\b"}, {"x.md.md", "x.md"},        {"deep/er/Ünï.md", "Ünï"},
    };
    for (const auto& [path, title] : cases) {
        EXPECT_EQ(note_title_from_path(path), title) << path;
        // The parser must give the same title as the function alone, even for an empty note.
        EXPECT_EQ(parse_note_meta(path, "", 0).title, title) << path;
    }
}

TEST(Parser, KeepsPathAndTimeAsGiven) {
    // The time does not fit in 32 bits, so a narrower type on the way would change it.
    const NoteMeta meta = parse_note_meta("a/B c.md", "text", 1700000000123);
    EXPECT_EQ(meta.path, "a/B c.md");
    EXPECT_EQ(meta.modified_ms, 1700000000123u);
}

}  // namespace
}  // namespace lumaret
