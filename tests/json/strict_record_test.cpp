// Records that refuse keys they do not declare: the unknown key's text names the expected keys, in
// text and in parsed input alike.

#include <gtest/gtest.h>

#include "common/json.h"

namespace lumaret::json {
namespace {

// One, Two and Three differ in their number of keys because the error words its list differently
// for one key, for two, and for more.
struct One {
    uint32_t a = 0;
};
struct Two {
    uint32_t a = 0;
    uint32_t b = 0;
};
struct Three {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
};
// Has the same shape as One, so the missing option in its Record is the only thing that can
// explain a different result.
struct Lenient {
    uint32_t a = 0;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before these and opened again for the tests.
template <>
struct Record<One> {
    static constexpr std::string_view name = "One";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(field("a", &One::a, REQUIRED));
};
template <>
struct Record<Two> {
    static constexpr std::string_view name = "Two";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields =
        std::make_tuple(field("a", &Two::a, REQUIRED), field("b", &Two::b, REQUIRED));
};
template <>
struct Record<Three> {
    static constexpr std::string_view name = "Three";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(
        field("a", &Three::a, REQUIRED), field("b", &Three::b, REQUIRED), field("c", &Three::c, REQUIRED));
};
template <>
struct Record<Lenient> {
    static constexpr std::string_view name = "Lenient";
    static constexpr auto fields = std::make_tuple(field("a", &Lenient::a, REQUIRED));
};

namespace {

TEST(StrictRecords, UnknownKeysFailWithTheExpectedKeys) {
    // The column is that of the unknown key's closing quotation mark: in {"a":1,"x":2} the mark
    // after x is the tenth character. Reading stops there, before the key's value.
    EXPECT_EQ(read_text<One>(R"({"a":1,"x":2})").message(),
              "unknown field `x`, expected `a` at line 1 column 10");
    EXPECT_EQ(read_text<Two>(R"({"x":2,"a":1,"b":1})").message(),
              "unknown field `x`, expected `a` or `b` at line 1 column 4");
    EXPECT_EQ(read_text<Three>(R"({"a":1,"b":1,"c":1,"d":0})").message(),
              "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 22");
    auto parsed = parse_value(R"({"a":1,"b":1,"zz":1})");
    ASSERT_TRUE(parsed.ok());
    // An already parsed value gives the same wording without the line and column.
    EXPECT_EQ(read_record<Two>(*parsed).message(), "unknown field `zz`, expected `a` or `b`");
    // Records without the option still pass over keys they do not know.
    EXPECT_TRUE(read_text<Lenient>(R"({"a":1,"x":2})").ok());
    // An array carries no keys, so the check for unknown ones has nothing to refuse.
    EXPECT_TRUE(read_text<Two>(R"([1,2])").ok());
}

}  // namespace
}  // namespace lumaret::json
