#include "common/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"

namespace lumaret {
namespace {

TEST(Base64, EncodesWithCompletionAndDecodesBack) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");

    // Every length and every byte value survives the round trip.
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded.ok()) << decoded.message();
        ASSERT_EQ(*decoded, bytes);
    }
}

TEST(Base64, StrictDecodingNamesTheFirstFault) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Zm9vYg", "Invalid padding"},                  // the "=" that encoding writes are missing
        {"Zm9vYg=", "Invalid padding"},                 // one of two
        {"Zm9vYg===", "Invalid symbol 61, offset 6."},  // one too many
        {"Zm9v\n", "Invalid symbol 10, offset 4."},     // a trailing line break
        {"Zm\n9v", "Invalid symbol 10, offset 2."},     // a line break inside
        {" Zm9v", "Invalid symbol 32, offset 0."},      // white space is not skipped
        {"Zm-v", "Invalid symbol 45, offset 2."},       // the URL-safe alphabet is not standard
        {"Zm9vY", "Invalid input length: 5"},           // a single symbol left over
        {"Y", "Invalid input length: 1"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // spare bits set after one byte
        {"Zm9=", "Invalid last symbol 57, offset 2."},   // spare bits set after two bytes
        {"=", "Invalid symbol 61, offset 0."},
        {"Z===", "Invalid symbol 61, offset 1."},      // padding after a single symbol
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // padding in the middle
        {"Zg=a", "Invalid symbol 61, offset 2."},      // a symbol after padding
        {"Zm9v====", "Invalid symbol 61, offset 4."},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.input);
        ASSERT_FALSE(decoded.ok()) << c.input;
        EXPECT_EQ(decoded.message(), c.expected) << c.input;
    }
}

TEST(PercentEncoding, KeepsUnreservedAndEncodesEveryOtherByte) {
    EXPECT_EQ(percent_encode("notes/My file.md"), "notes%2FMy%20file.md");
    EXPECT_EQ(percent_encode("a~b-c_d.e09AZ"), "a~b-c_d.e09AZ");
    EXPECT_EQ(percent_encode("100%"), "100%25");
    EXPECT_EQ(percent_encode("\xd1\x91"), "%D1%91");
    EXPECT_EQ(percent_encode(std::string("\0+", 2)), "%00%2B");
}

TEST(PercentEncoding, DecodesOnlyCompleteEscapes) {
    struct Case {
        const char* input;
        std::string expected;
    };
    const Case cases[] = {
        {"%2f%2F", "//"}, {"notes%2FMy%20file.md", "notes/My file.md"},
        {"%zz", "%zz"},   {"100%", "100%"},
        {"%4", "%4"},     {"%%41", "%A"},
        {"a+b", "a+b"},   {"%D1%91", "\xd1\x91"},
        {"%FF", "\xff"},  // raw bytes; the caller decides what invalid UTF-8 means
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(Sha256, MatchesKnownDigestsInOneGoAndInChunks) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::string million(1000000, 'a');
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(sha256_hex(million), expected);
    Sha256Hasher hasher;
    for (size_t at = 0; at < million.size(); at += 4093)
        hasher.update(std::string_view(million).substr(at, 4093));
    EXPECT_EQ(hasher.finish_hex(), expected);
    // A finished hasher starts over.
    hasher.update("abc");
    EXPECT_EQ(hasher.finish(), sha256("abc"));
}

}  // namespace
}  // namespace lumaret
