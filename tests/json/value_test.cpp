// The parsed value: building, copying (copies never change each other), lookup and equality.

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "settings/replies.h"

namespace lumaret::json {
namespace {

TEST(JsonValue, CopiesAreIndependent) {
    Value a = *parse_value(R"({"list":[1,2],"name":"x"})");
    Value b = a;
    // find() returns a pointer into b itself, so this changes the nested list in place. It would
    // show up in a as well if the copy shared its storage.
    b.find("list")->push(3);
    b.set("name", "y");
    Value c = b;
    c.as_object().clear();
    EXPECT_EQ(write(a), R"({"list":[1,2],"name":"x"})");
    EXPECT_EQ(write(b), R"({"list":[1,2,3],"name":"y"})");
    EXPECT_EQ(write(c), "{}");

    Value s = "text";
    Value t = s;
    // The array copies the old t before t is replaced, so t ends up holding two texts and not
    // itself.
    t = Value(Array{s, t});
    EXPECT_EQ(s.as_string(), "text");
    EXPECT_EQ(write(t), R"(["text","text"])");
}

TEST(JsonValue, BuildingAndLookup) {
    Value v;
    // A default value is null and turns into an object at the first set(), just as the list below
    // turns into an array at its first push().
    v.set("a", 1);
    // set() returns the stored member, so the push goes into the array inside v and not into a
    // copy.
    v.set("b", Value::array()).push(true);
    v.set("a", "replaced");
    v.set("n", nullptr);
    EXPECT_EQ(write(v), R"({"a":"replaced","b":[true],"n":null})");
    // A member holding null is present and gives a pointer, whereas a missing key or a lookup in a
    // non-object gives nullptr.
    ASSERT_NE(v.find("n"), nullptr);
    EXPECT_TRUE(v.find("n")->is_null());
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(Value(5).find("a"), nullptr);
    EXPECT_EQ(v.size(), 3u);

    Value list;
    list.push(-1);
    list.push(2u);
    list.push(2.5);
    list.push(std::string("s"));
    EXPECT_EQ(write(list), R"([-1,2,2.5,"s"])");
    EXPECT_EQ(list.as_array()[0].kind(), Value::Kind::Int);
    EXPECT_EQ(list.as_array()[1].kind(), Value::Kind::UInt);
    // A non-negative integer is held the same way whatever type it was built from.
    EXPECT_EQ(Value(7).kind(), Value::Kind::UInt);
    EXPECT_EQ(Value(int64_t{7}), Value(uint64_t{7}));
}

TEST(JsonValue, AccessorsOfTheWrongKindGiveNeutralValues) {
    Value s = "x";
    EXPECT_FALSE(s.as_bool());
    EXPECT_EQ(s.as_int(), 0);
    EXPECT_EQ(s.as_uint(), 0u);
    EXPECT_EQ(s.as_double(), 0.0);
    EXPECT_TRUE(s.as_array().empty());
    EXPECT_TRUE(s.as_object().empty());
    EXPECT_EQ(Value(5).as_string(), "");
    // Numbers outside the asked type are clamped and do not wrap: -5 gives 0 as unsigned, and
    // UINT64_MAX gives INT64_MAX as signed.
    EXPECT_EQ(Value(-5).as_uint(), 0u);
    EXPECT_EQ(Value(uint64_t{UINT64_MAX}).as_int(), INT64_MAX);
    EXPECT_EQ(Value(2.0).as_uint(), 2u);
}

// Order matters in arrays but not in objects, and a repeated key counts with its last value. 1 and
// 1.0 differ because their kinds differ, while 1.0 and 1e0 are the same float.
TEST(JsonValue, EqualityIsStructural) {
    struct EqualityCase {
        std::string a, b;
        bool equal;
    };
    const EqualityCase cases[] = {
        {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"a":2})", R"({"a":2})", true},
        {"[1,2]", "[2,1]", false},
        {"1", "1.0", false},
        {"1.0", "1e0", true},
        {R"("a")", R"("\u0061")", true},
        {"null", "false", false},
        {"-1", "-1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*parse(c.a) == *parse(c.b), c.equal) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(*to_value(NoteContent{"a.md", "x", 3}),
              *parse(R"({"content":"x","modified_ms":3,"path":"a.md"})"));
}

}  // namespace
}  // namespace lumaret::json
