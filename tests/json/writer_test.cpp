// The compact and indented writers: escapes, numbers, layout.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/json.h"

namespace lumaret::json {
namespace {

TEST(JsonWriter, StringEscapes) {
    struct EscapeCase {
        std::string text;
        std::string written;
    };
    const EscapeCase cases[] = {
        {"", R"("")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
        {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
        // "/", DEL and all non-ASCII text stand as they are, in UTF-8.
        {"/\x7f", "\"/\x7f\""},
        {"\xD0\x97\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB8",
         "\"\xD0\x97\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB8\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // Bytes that are not valid UTF-8 become U+FFFD, one per byte, so the document stays readable.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC3\xA9\xC3", "\"\xC3\xA9\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write(Value(c.text)), c.written);
        auto back = parse(c.written);
        ASSERT_TRUE(back.ok()) << back.message();
        // A replaced byte cannot be recovered, so the text is compared only where no U+FFFD was
        // written.
        if (c.written.find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(back->as_string(), c.text);
        }
    }
}

TEST(JsonWriter, Numbers) {
    struct FloatCase {
        float value;
        std::string written;
    };
    // A float is written with the fewest digits that identify it as a float, so 0.1f gives 0.1 and
    // not the longer digits of its double value. Whole numbers get ".0" or an exponent, and NaN
    // and the infinities become null because JSON has no numbers for them.
    const FloatCase floats[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {1.5f, "1.5"},
        {123456.0f, "123456.0"},
        {1e10f, "1e10"},
        {1e20f, "1e20"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : floats) {
        Writer w;
        w.float32(c.value);
        EXPECT_EQ(w.take(), c.written);
    }
    // The writer places the commas between elements itself; the caller only opens, fills and
    // closes the array.
    Writer w;
    w.begin_array();
    w.integer(INT64_MIN);
    w.unsigned_integer(UINT64_MAX);
    w.integer(0);
    w.float64(0.1);
    w.float64(1e300);
    w.float64(std::nan(""));
    w.end_array();
    EXPECT_EQ(w.take(), "[-9223372036854775808,18446744073709551615,0,0.1,1e300,null]");
}

TEST(JsonWriter, FloatsReadBackAsTheSameFloat) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // Bit patterns for NaN and the infinities are skipped, as they are written as null.
        if (!std::isfinite(f)) continue;
        Writer w;
        w.float32(f);
        std::string text = w.take();
        // The text must be a JSON number that reads back as exactly this float.
        auto v = parse(text);
        ASSERT_TRUE(v.ok()) << text;
        float back = static_cast<float>(v->as_double());
        // The bits are compared because == would let -0.0 pass for 0.0.
        ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
    }
}

TEST(JsonWriter, CompactAndIndentedLayout) {
    auto v = parse_value(R"({"a":[1,{}],"b":[],"c":{"d":null,"e":"x"}})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(write(*v), R"({"a":[1,{}],"b":[],"c":{"d":null,"e":"x"}})");
    // The indented form uses two spaces per level and a space after the colon, and empty
    // containers stay on one line.
    EXPECT_EQ(write_pretty(*v),
              "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": [],\n  \"c\": {\n    \"d\": null,\n    \"e\": "
              "\"x\"\n  }\n}");
    EXPECT_EQ(write_pretty(Value::array()), "[]");

    // Inside an object, a key() call comes before its value. Keys are escaped like strings, while
    // raw() puts finished JSON in unchanged, though still separated from the next element by a
    // comma.
    Writer w;
    w.begin_object();
    w.key("k\"ey");
    w.begin_array();
    w.raw(R"({"pre":1})");
    w.boolean(false);
    w.null();
    w.end_array();
    w.key("s");
    w.string("v");
    w.end_object();
    EXPECT_EQ(w.take(), R"({"k\"ey":[{"pre":1},false,null],"s":"v"})");
    // A writer starts afresh after take().
    w.string("again");
    EXPECT_EQ(w.text(), R"("again")");
}

}  // namespace
}  // namespace lumaret::json
