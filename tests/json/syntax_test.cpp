// The text reader's syntax rules and their exact messages, positions included.

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"

namespace lumaret::json {
namespace {

// The document is a std::string so that it can hold a NUL byte; cases that need one give the
// length explicitly, as a plain literal would end there.
struct SyntaxCase {
    std::string document;
    std::string error;  // empty: the document is valid
};

// Each document is read by both text parsers; they share the rules and differ only in what they
// keep of repeated keys.
void expect_syntax(const SyntaxCase& c) {
    // Both parsers run on the same document, and the trace says which one failed.
    for (bool argument_form : {false, true}) {
        auto r = argument_form ? parse_value(c.document) : parse(c.document);
        SCOPED_TRACE("document: " + c.document + (argument_form ? " (argument form)" : ""));
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.message();
        } else {
            // Stops here when a bad document was accepted, as there is then no error message to
            // compare.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.message(), c.error);
        }
    }
}

// Lines and columns start at 1, and an error at the end of input carries the column of the last
// byte read, hence column 0 for an empty document. Only space, tab, line feed and carriage return
// may surround the value. A byte order mark and a form feed are refused as the start of a value.
TEST(JsonSyntax, DocumentBoundaries) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"{}\nx", "trailing characters at line 2 column 1"},
        {"{} \t\r\n ", ""},
        {" \t\r\n{}", ""},
        {"\f{}", "expected value at line 1 column 1"},
        {"[1] ,", "trailing characters at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"null", ""},
        {"\"\"", ""},
    };
    for (const auto& c : cases) expect_syntax(c);
}

// The wording follows what the reader was waiting for: "[1" ends inside a list, but "[1," ends
// where a value is due, and an object cut off after its comma gets that same message. A trailing
// comma is reported at the closing bracket, not at the comma, so "[1,]" fails at column 4 and the
// multi-line case on its third line.
TEST(JsonSyntax, ContainersAndSeparators) {
    const SyntaxCase cases[] = {
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"[\n  1,\n  ]", "trailing comma at line 3 column 3"},
        {"{\"a\":1,\"a\":2}", ""},
        {"[[],{},[{}]]", ""},
    };
    for (const auto& c : cases) expect_syntax(c);
}

// Once the first letter has chosen a literal, the first differing character is the error, even if
// it is a line feed as in "nul\n". The minus sign starts a number, so "-Infinity" fails as one at
// column 2. In "[nullx]" the literal is already complete, and the x fails as a wrong separator.
TEST(JsonSyntax, Literals) {
    const SyntaxCase cases[] = {
        {"true", ""},
        {"false", ""},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul\n", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"Infinity", "expected value at line 1 column 1"},
        {"-Infinity", "invalid number at line 1 column 2"},
        {"[nullx]", "expected `,` or `]` at line 1 column 6"},
    };
    for (const auto& c : cases) expect_syntax(c);
}

TEST(JsonSyntax, Strings) {
    // Columns count bytes, not characters. The encoded surrogate ED A0 80 fills columns 2 to 4, so
    // its error stands at the quotation mark in column 5. As UTF-8 is checked only at that mark, a
    // control character or the end of input met earlier in the string is reported instead.
    const SyntaxCase cases[] = {
        {"\"", "EOF while parsing a string at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {std::string("\"a\x01\"", 4),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0\"", 4),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\x7f\"", ""},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12\" ", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD83D\\uDE00\"", ""},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\"", ""},
        // Text must be valid UTF-8; the error stands at the closing quotation mark.
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"ab\xC3\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xFF\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
        {"\"\xD0\xBF\xD1\x80\xD0\xB8\xE2\x82\xAC\xF0\x9F\x98\x80\"", ""},
        {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
        {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
    };
    for (const auto& c : cases) expect_syntax(c);
}

// A number too large for a double is an error, while one too small is accepted, so "1e400" fails
// and "1e-400" passes. Integers past 64 bits are accepted as long as a double can reach them,
// which 309 nines cannot. "0x10" is the complete number 0 followed by trailing characters, but a
// digit after a leading zero makes the number itself invalid.
TEST(JsonSyntax, Numbers) {
    const SyntaxCase cases[] = {
        {"0", ""},
        {"-0", ""},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {".5", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1E-7", ""},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"1e-400", ""},
        {"0.0000000000000000000000000000000000000000000000000000001e-300", ""},
        {"[1.5e308, -1.7976931348623157e308]", ""},
        {"18446744073709551616", ""},
        {std::string(309, '9'), "number out of range at line 1 column 309"},
        {"0x10", "trailing characters at line 1 column 2"},
    };
    for (const auto& c : cases) expect_syntax(c);
}

TEST(JsonSyntax, NestingLimitCountsArraysAndObjects) {
    // With objects set, even levels are arrays and odd levels are objects: nested(3, true) gives
    // [{"k":[]}]. The closing loop runs backwards to match. An odd depth ends in an empty array,
    // so 127 levels make a valid document.
    auto nested = [](int depth, bool objects) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += objects && i % 2 ? "{\"k\":" : "[";
        for (int i = depth - 1; i >= 0; --i) s += objects && i % 2 ? "}" : "]";
        return s;
    };
    for (bool objects : {false, true}) {
        expect_syntax({nested(127, objects), ""});
        // At 128 levels with objects the innermost one is {"k":} without a value, but the limit is
        // reported at its opening brace, before the gap is reached.
        std::string too_deep = nested(128, objects);
        size_t column = too_deep.rfind(objects ? "[" : "[") + 1;
        // The expected column is that of the last opening bracket, plus one because find counts
        // from 0. With objects, 64 "[" and 63 five-byte object openings come before it, which is
        // 379 bytes, so the column is 380.
        if (objects) column = too_deep.find_last_of("[{") + 1;
        expect_syntax({too_deep, "recursion limit exceeded at line 1 column " + std::to_string(column)});
    }
    // The limit is on depth, not on the number of containers.
    std::string wide = "[";
    // This makes 2001 arrays, yet none lies deeper than three levels. It fails if the depth is not
    // lowered again when an array closes.
    for (int i = 0; i < 1000; ++i) wide += i ? ",[[]]" : "[[]]";
    expect_syntax({wide + "]", ""});
}

// Non-negative integers are UInt, negative ones Int, and anything with a fraction or exponent is
// Float. The written form of a whole float keeps ".0" so that it reads back as a float and not as
// an integer. -9223372036854775809 has no exact double and is written as its neighbour ending in
// 808.
TEST(JsonSyntax, NumbersKeepTheirKindAndExactValue) {
    struct NumberCase {
        std::string text;
        Value::Kind kind;
        std::string written;  // as the writer puts the parsed value back
    };
    const NumberCase cases[] = {
        {"0", Value::Kind::UInt, "0"},
        {"18446744073709551615", Value::Kind::UInt, "18446744073709551615"},
        {"-1", Value::Kind::Int, "-1"},
        {"-9223372036854775808", Value::Kind::Int, "-9223372036854775808"},
        // Beyond the 64-bit integers, and "-0", only a float can hold the number.
        {"-9223372036854775809", Value::Kind::Float, "-9223372036854775808.0"},
        {"18446744073709551616", Value::Kind::Float, "18446744073709551616.0"},
        {"-0", Value::Kind::Float, "-0.0"},
        {"1.0", Value::Kind::Float, "1.0"},
        {"1e3", Value::Kind::Float, "1000.0"},
        {"2.5E-3", Value::Kind::Float, "0.0025"},
        {"1e-400", Value::Kind::Float, "0.0"},
        {"0.1", Value::Kind::Float, "0.1"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.message();
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(write(*v), c.written) << c.text;
    }
    EXPECT_EQ(parse("-9223372036854775808")->as_int(), INT64_MIN);
    // The largest unsigned value would round up to 2^64 if it passed through a double, so this
    // shows that integers are held exactly.
    EXPECT_EQ(parse("18446744073709551615")->as_uint(), UINT64_MAX);
}

TEST(JsonSyntax, StringEscapesDecode) {
    // In a raw string the escapes reach the parser undecoded by the compiler. The pair D83D DE00
    // joins into the single code point U+1F600, four bytes in UTF-8.
    auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20AC", "\uD83D\uDE00", "\u0000"])");
    ASSERT_TRUE(v.ok()) << v.message();
    const Array& a = v->as_array();
    EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(a[1].as_string(), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(a[2].as_string(), "\xF0\x9F\x98\x80");
    // The decoded NUL is a character of the string, which has length one and is not cut short.
    EXPECT_EQ(a[3].as_string(), std::string(1, '\0'));
}

TEST(JsonSyntax, PositionsOfValues) {
    auto v = parse("{\n  \"a\": [1,\n    \"x\"]\n}");
    ASSERT_TRUE(v.ok());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(v->position(), (Position{1, 1}));
    const Value* a = v->find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->position(), (Position{2, 8}));
    EXPECT_EQ(a->as_array()[1].position(), (Position{3, 5}));
}

TEST(JsonSyntax, RepeatedKeysAreKeptOrMerged) {
    const char* text = R"({"a":1,"b":2,"a":3})";
    auto kept = parse(text);
    ASSERT_TRUE(kept.ok());
    // All three members stay in the object, and a lookup returns the later "a"; parse_value()
    // leaves one member per key, holding the last value.
    ASSERT_EQ(kept->as_object().size(), 3u);
    EXPECT_EQ(kept->find("a")->as_uint(), 3u);  // the later one
    auto merged = parse_value(text);
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(write(*merged), R"({"a":3,"b":2})");
}

}  // namespace
}  // namespace lumaret::json
