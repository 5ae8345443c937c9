// The Unicode helpers: properties, trimming, lower-casing, validation and the lengths the front-end
// counts.

#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumaret::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b \t\r\n", "a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},  // ideographic space, no-break space
        {"\xC2\x85"
         "x\xE2\x80\xA8",
         "x"},                               // next line, line separator
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a byte-order mark is not white space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // nor is a zero-width space
        {" \xC3\xA9 ", "\xC3\xA9"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim(input), expected) << input;
    }
    EXPECT_EQ(trim_start("\xE3\x80\x80 x "), "x ");
    EXPECT_EQ(trim_end(" x \xE3\x80\x80"), " x");
    // A stray continuation byte at the end is not white space and stops the trim.
    EXPECT_EQ(trim_end("x\x80 "), "x\x80");
}

TEST(Text, LowerCasesFullyWithoutLocale) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ABC def", "abc def"},
        {"ÄÖÜ Привет", "äöü привет"},
        {"ΟΔΟΣ", "οδος"},    // final sigma
        {"İ", "i\xCC\x87"},  // full mapping: i with combining dot above
        {"I", "i"},          // no Turkish rule
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_lower(input), expected) << input;
    }
}

TEST(Text, PropertiesFollowUnicode) {
    EXPECT_TRUE(is_alphabetic(U'a'));
    EXPECT_TRUE(is_alphabetic(U'é'));
    EXPECT_TRUE(is_alphabetic(U'日'));
    EXPECT_FALSE(is_alphabetic(U'1'));
    EXPECT_FALSE(is_alphabetic(U'_'));
    EXPECT_TRUE(is_numeric(U'7'));
    EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic three
    EXPECT_TRUE(is_numeric(U'\u00BD'));  // vulgar fraction one half
    EXPECT_FALSE(is_numeric(U'x'));
    EXPECT_TRUE(is_alphanumeric(U'\u0663'));
    EXPECT_FALSE(is_alphanumeric(U'-'));
    EXPECT_TRUE(is_white_space(U'\u2003'));
    EXPECT_FALSE(is_white_space(U'\uFEFF'));
}

TEST(Text, ValidatesUtf8Strictly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain ascii text, long enough for the fast path", true},
        {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true},  // é 日 😀
        {"\xEF\xBF\xBD", true},                          // U+FFFD itself
        {"\xC0\xAF", false},                             // overlong "/"
        {"\xE0\x80\xAF", false},                         // overlong, three bytes
        {"\xED\xA0\x80", false},                         // a surrogate
        {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
        {"abc\xC3", false},                              // truncated at the end
        {"\x80", false},                                 // a lone continuation byte
        {"abcdefgh\xFF", false},                         // after a full ASCII block
    };
    for (const auto& [input, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(input), valid) << testing::PrintToString(input);
    }
}

TEST(Text, ReplacesEachIllFormedPartOnce) {
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one maximal part, so one replacement.
    EXPECT_EQ(to_valid_utf8("\xE6\x97"
                            "x"),
              "\xEF\xBF\xBD"
              "x");
    EXPECT_EQ(to_valid_utf8("\xC3\xA9"), "\xC3\xA9");
}

TEST(Text, CountsScalarsAndUtf16Units) {
    const std::string s =
        "a\xC3\xA9\xF0\x9F\x98\x80"
        "b";  // a é 😀 b
    EXPECT_EQ(scalar_count(s), 4u);
    EXPECT_EQ(utf16_length(s), 5u);
    EXPECT_EQ(utf16_offset_of_byte(s, 0), 0u);
    EXPECT_EQ(utf16_offset_of_byte(s, 3), 2u);  // before the emoji
    EXPECT_EQ(utf16_offset_of_byte(s, 7), 4u);  // after it
    EXPECT_EQ(utf16_offset_of_byte(s, 99), 5u);
    EXPECT_EQ(byte_offset_of_utf16(s, 2), 3u);
    EXPECT_EQ(byte_offset_of_utf16(s, 3), 3u);  // inside the surrogate pair: the character's start
    EXPECT_EQ(byte_offset_of_utf16(s, 4), 7u);
    EXPECT_EQ(byte_offset_of_utf16(s, 9), s.size());
    EXPECT_EQ(byte_offset_of_scalar(s, 2), 3u);
    EXPECT_EQ(prefix_of_scalars(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(prefix_of_scalars(s, 10), s);
}

TEST(Text, AppendsUtf8AndRefusesSurrogates) {
    std::string out;
    append_utf8(out, U'é');
    append_utf8(out, 0x1F600);
    append_utf8(out, 0xD800);
    EXPECT_EQ(out, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
    size_t pos = 0;
    EXPECT_EQ(decode_at(out, pos), U'é');
    EXPECT_EQ(pos, 2u);
}

}  // namespace
}  // namespace lumaret::text
