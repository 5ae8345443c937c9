/*
 * Pins down rewrite_wiki_links, which takes a note and a map from old target to new target and
 * gives back the rewritten text, or no value when no link was rewritten. One test runs a table of
 * hand-written notes and compares the whole result, so spacing, headings, aliases and line ends
 * around a target are checked too. The other builds random notes and compares each rewrite with
 * its source byte by byte. The tests share no state and can run in any order.
 */
#include "wiki_links.h"

#include <gtest/gtest.h>

#include <random>

namespace lumaret {
namespace {

struct Case {
    const char* name;
    RenameMap renames;
    std::string input;
    std::optional<std::string> expected;  // nothing: no link was rewritten
};

// The code rows fix what hides a link. A fence opened by four backticks is not closed by three,
// and a span opened by two is not closed by one. A span may run over a line break, but a blank
// line ends it, so a link after that is live again.
TEST(RewriteWikiLinks, TableOfLinkForms) {
    // Map keys are in lower case: "Old Note" is lower-cased to find this key, while the new name
    // goes in with its capitals.
    const RenameMap old_note{{"old note", "New Note"}};
    // A new target holding link syntax is written with a leading "./" and percent escapes: "b#1"
    // becomes "./b%231", since a bare # would start a heading. Reading reverses this only if an
    // escape is present, so "./Old%20Note" finds "old note" but "./Old Note" does not.
    const std::vector<Case> cases = {
        {"aliased", old_note, "See [[Old Note|the note]]", "See [[New Note|the note]]"},
        {"heading with blanks kept", old_note, "[[ old note #Intro]]", "[[ New Note #Intro]]"},
        {"embed", old_note, "![[Old Note]] and ![[old note#^block]]",
         "![[New Note]] and ![[New Note#^block]]"},
        {"syntax in new target is encoded", {{"a", "b#1"}}, "[[A]]", "[[./b%231]]"},
        {"folders encoded piece by piece", {{"a", "dir/x [1]"}}, "[[A]]", "[[./dir/x%20%5B1%5D]]"},
        {"doubled slash preserved", {{"a", "d//x#"}}, "[[a]]", "[[./d//x%23]]"},
        {"encoded dot form is decoded", old_note, "[[./Old%20Note]]", "[[New Note]]"},
        {"dot form without escapes keeps its dot", old_note, "[[./Old Note]]", std::nullopt},
        {"undecodable escape keeps the key", {{"./%ff", "X"}}, "[[./%FF]]", "[[X]]"},
        {"no link to a key", old_note, "[[Other]] text", std::nullopt},
        {"empty map", {}, "[[Old Note]]", std::nullopt},
        {"backtick fence", old_note, "```\n[[Old Note]]\n```\n[[Old Note]]",
         "```\n[[Old Note]]\n```\n[[New Note]]"},
        {"tilde fence with info", old_note, "~~~ md\n[[Old Note]]\n~~~\n", std::nullopt},
        {"fence inside a quote", old_note, "> ```\n> [[Old Note]]\n> ```\n", std::nullopt},
        {"backtick later on the line is no fence", old_note, "```a`b```\n[[Old Note]]\n",
         "```a`b```\n[[New Note]]\n"},
        {"short closing run keeps the fence open", old_note, "````\n```\n[[Old Note]]\n````\n[[Old Note]]",
         "````\n```\n[[Old Note]]\n````\n[[New Note]]"},
        {"single backtick span", old_note, "`[[Old Note]]` [[Old Note]]", "`[[Old Note]]` [[New Note]]"},
        {"double span closes only at a double run", old_note, "``a ` [[Old Note]]`` [[Old Note]]",
         "``a ` [[Old Note]]`` [[New Note]]"},
        {"span over a line break", old_note, "`open\n[[Old Note]]\nclose` [[Old Note]]",
         "`open\n[[Old Note]]\nclose` [[New Note]]"},
        {"blank line closes a span", old_note, "`open\n\n[[Old Note]]", "`open\n\n[[New Note]]"},
        {"escaped bracket", {{"a", "b"}}, "\\[[A]]", std::nullopt},
        {"unclosed link ends the line", {{"a", "b"}}, "x [[a]] [[a\n[[a]]", "x [[b]] [[a\n[[b]]"},
        {"first closing brackets end the link", {{"a", "b"}}, "[[A [[a]]", std::nullopt},
        {"two links on one line", {{"a", "b"}}, "x [[a]] y [[A|z]] w", "x [[b]] y [[b|z]] w"},
        {"windows line ends",
         {{"a", "b"}},
         "[[a]]\r\n```\r\n[[a]]\r\n```\r\n",
         "[[b]]\r\n```\r\n[[a]]\r\n```\r\n"},
        {"unicode lower-casing", {{"привет", "Мир"}}, "[[ПРИВЕТ]]", "[[Мир]]"},
        {"unicode whitespace around target", {{"a", "b"}}, "[[\u00a0a\u2003|x]]", "[[\u00a0b\u2003|x]]"},
    };
    for (const auto& c : cases) {
        // Comparing optionals keeps "no value" distinct from a returned but unchanged string.
        // EXPECT lets the remaining rows run after a failure.
        EXPECT_EQ(rewrite_wiki_links(c.input, c.renames), c.expected) << c.name;
    }
}

// Random notes made of link-like and code-like pieces: whatever the rewriter does, removing the
// replaced targets must give back the original bytes, and a rewrite to the same target must
// change nothing at all.
TEST(RewriteWikiLinks, NeverChangesBytesOutsideRewrittenLinks) {
    // Whole links make matches frequent, while loose brackets, backticks and line ends combine
    // into unclosed links and code. No piece may contain '?' or the marker byte, or the undo step
    // below would be ambiguous.
    const std::vector<std::string> pieces = {
        "[[", "]]", "[[a]]", "[[A|x]]", "[[a#h]]", "`",    "``", "```",     "~~~",     "\n", "\r\n",
        "> ", "\\", "|",     "#",       " ",       "text", "é",  "[[ a ]]", "[[./a]]", "%",  "[[b]]"};
    // The fixed seed yields the same notes on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string note;
        int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            note += pieces[rng() % pieces.size()];
        }
        // A marker target that occurs nowhere else lets us undo the rewrite exactly.
        auto rewritten = rewrite_wiki_links(note, {{"a", "\x01"}});
        if (rewritten) {
            std::string undone;
            for (char ch : *rewritten) {
                if (ch == '\x01') {
                    // One byte stands for one byte, keeping positions aligned: "[[A|x]]" comes
                    // back as "[[?|x]]", and index 2 is checked against the 'A'.
                    undone += "?";
                } else {
                    undone += ch;
                }
            }
            // Every replaced target was exactly one "a" or "A" in the original.
            ASSERT_EQ(undone.size(), note.size()) << note;
            for (size_t i = 0; i < note.size(); ++i) {
                if (undone[i] == '?' && note[i] != '?') {
                    ASSERT_TRUE(note[i] == 'a' || note[i] == 'A') << note;
                } else {
                    ASSERT_EQ(undone[i], note[i]) << note;
                }
            }
        }
        auto same = rewrite_wiki_links(note, {{"a", "a"}});
        if (same) {
            std::string lowered = note;
            for (size_t i = 0; i < lowered.size(); ++i) {
                if ((*same)[i] != note[i]) {
                    // Mapping "a" to itself can still turn "[[A]]" into "[[a]]", so a differing
                    // byte is accepted only where the note had a capital.
                    ASSERT_EQ(note[i], 'A') << note;
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumaret
