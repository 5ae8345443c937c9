/*
 * Checks that TRY yields the value of a good Result and hands a failure's message on unchanged,
 * from functions returning Result or Status.
 */
#include <gtest/gtest.h>

#include "common/result.h"

namespace lumaret {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') {
        return fail(std::string("not a digit: ") + c);
    }
    return c - '0';
}

Result<int> add_digits(char a, char b) {
    int x = TRY(parse_digit(a));
    int y = TRY(parse_digit(b));
    return x + y;
}

Status check_digit(char c) {
    // The digit is dropped here, but a failure still returns from the function as a Status.
    TRY(parse_digit(c));
    return {};
}

TEST(Result, TryPropagatesTheFirstErrorUnchanged) {
    EXPECT_EQ(*add_digits('2', '3'), 5);
    auto bad = add_digits('2', 'x');
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.message(), "not a digit: x");
    EXPECT_TRUE(check_digit('7').ok());
    EXPECT_EQ(check_digit('q').message(), "not a digit: q");
}

}  // namespace
}  // namespace lumaret
