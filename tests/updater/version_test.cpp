// The update version parser and semantic-version precedence.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/semver.h"
#include "updater.h"

namespace lumaret::updater {
namespace {

// Checks version parsing and ordering with two tables. The first test feeds each text to
// parse_update_version() and expects either the exact parts or the INVALID_VERSION message. The
// second compares each entry of a rising list with its neighbour through semver_precedence(), so a
// new entry must go in at its place in the order.
TEST(UpdateVersion, ParsesStrictlyAfterTrimmingAndOneLowerCaseV) {
    struct Case {
        std::string text;
        std::optional<SemanticVersion> expected;
    };
    // Outer white space is trimmed before the "v" is removed and not again after it, so " v1.2.0"
    // would pass but "v 1.2.0" fails. 18446744073709551615 is the largest 64-bit unsigned value;
    // one more is refused rather than wrapped.
    const std::vector<Case> cases = {
        {"1.2.0", SemanticVersion{1, 2, 0, "", ""}},
        {"v1.2.0", SemanticVersion{1, 2, 0, "", ""}},
        {" \t1.2.0\u3000\n", SemanticVersion{1, 2, 0, "", ""}},
        {"  v1.0.2-beta.1+build.7 ", SemanticVersion{1, 0, 2, "beta.1", "build.7"}},
        {"18446744073709551615.0.0", SemanticVersion{18446744073709551615ull, 0, 0, "", ""}},
        {"V1.2.0", std::nullopt},
        {"vv1.2.0", std::nullopt},
        {"v 1.2.0", std::nullopt},
        {"1.2", std::nullopt},
        {"01.0.2", std::nullopt},
        {"1.0.2-01", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.0.2+", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_update_version(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed.ok()) << c.text;
            EXPECT_EQ(*parsed, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.message(), INVALID_VERSION) << c.text;
        }
    }
}

// Numeric pre-release parts compare as numbers (beta.2 before beta.11) and rank below words
// (1.0.2-10 before 1.0.2-a).
TEST(SemanticVersionPrecedence, FollowsTheRulesOfSemanticVersioning) {
    // Each version is lower than the next.
    const std::vector<std::string> ascending = {
        "0.4.5",      "0.9.0",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
        "1.0.1",      "1.0.2-1",      "1.0.2-9",       "1.0.2-10",      "1.0.2-a",
        "1.0.2",      "1.2.0",        "1.10.0",        "2.0.0",         "18446744073709551615.0.0",
    };
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_semantic_version(ascending[i]).value();
        auto b = parse_semantic_version(ascending[i + 1]).value();
        // Testing both directions catches a comparison that gives the same sign whatever the
        // order.
        EXPECT_TRUE(semver_precedence(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(semver_precedence(b, a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata does not take part.
    EXPECT_TRUE(semver_precedence(parse_semantic_version("1.0.2+build.1").value(),
                                  parse_semantic_version("1.0.2+other").value()) == 0);
    EXPECT_EQ(semver_core_text(parse_semantic_version("1.0.2-rc.1+b").value()), "1.0.2");
}

}  // namespace
}  // namespace lumaret::updater
