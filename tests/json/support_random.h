/*
 * Supplies random text, integers and whole JSON values for tests that write data and read it back.
 * The value generator calls itself for array elements and object members, and draws its strings,
 * keys and unsigned numbers from the other two functions. All draws come from the generator the
 * caller passes by reference, so a seed fixes the whole sequence. Adding or removing a single draw
 * therefore changes everything generated after it.
 */
#pragma once
// Random text and values for the round-trip and differential tests.

#include <cmath>
#include <random>
#include <string>

#include "common/json.h"

namespace lumaret::json::testing {

// Text drawn from every kind of character the writer treats differently: plain ASCII, the escaped
// characters, other control characters, and two-, three- and four-byte UTF-8.
inline std::string random_text(std::mt19937& rng, size_t max_len = 12) {
    // The pieces are all valid UTF-8. The writer replaces invalid bytes with U+FFFD, so such text
    // could not come back equal.
    static const char* const PIECES[] = {"a",
                                         "Z",
                                         " ",
                                         "\"",
                                         "\\",
                                         "/",
                                         "\n",
                                         "\t",
                                         "\r",
                                         "\b",
                                         "\f",
                                         "\x01",
                                         "\x1f",
                                         "\x7f",
                                         "\xC3\xA9",
                                         "\xD0\x96",
                                         "\xE2\x82\xAC",
                                         "\xEF\xBF\xBF",
                                         "\xF0\x9F\x98\x80",
                                         "\xF4\x8F\xBF\xBF",
                                         "[[x]]",
                                         "0"};
    std::string s;
    // The limit counts pieces, not bytes: twelve draws of "[[x]]" already make 60 bytes.
    size_t n = rng() % (max_len + 1);
    for (size_t i = 0; i < n; ++i) s += PIECES[rng() % std::size(PIECES)];
    // NUL cannot be one of the pieces, since appending a C string stops at its first NUL, so it is
    // added here as a string of length one.
    if (rng() % 8 == 0) s += std::string(1, '\0');
    return s;
}

inline uint64_t random_u64(std::mt19937& rng) {
    switch (rng() % 5) {
        case 0:
            return 0;
        case 1:
            return UINT64_MAX;
        case 2:
            return rng() % 100;
        case 3:
            // Gives 4294967295, 4294967296 or 4294967297, the values on both sides of the 32-bit
            // limit.
            return uint64_t{UINT32_MAX} + (rng() % 3);
        default:
            return (uint64_t{rng()} << 32) | rng();
    }
}

inline Value random_value(std::mt19937& rng, int depth = 0) {
    // Below depth 4 only the six scalar kinds are left, which ends the recursion.
    int kinds = depth > 4 ? 6 : 8;
    switch (rng() % kinds) {
        case 0:
            return Value();
        case 1:
            return Value(rng() % 2 == 0);
        case 2:
            return Value(random_u64(rng));
        case 3:
            // Runs from -1 down to -1000000. Zero is left out because a non-negative integer is
            // held as another kind.
            return Value(-static_cast<long long>(rng() % 1000000) - 1);
        case 4: {
            // A factor between -2147483648 and 2147483647 is scaled by a power of two from -100 to
            // 99, so the result is finite and can be written as a number.
            double d =
                std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 200) - 100);
            return Value(d);
        }
        case 5:
            return Value(random_text(rng));
        case 6: {
            Value a = Value::array();
            for (size_t i = 0, n = rng() % 5; i < n; ++i) a.push(random_value(rng, depth + 1));
            return a;
        }
        default: {
            Value o = Value::object();
            // Short keys can repeat, and set() then replaces the earlier member, so the object may
            // end up with fewer than n members.
            for (size_t i = 0, n = rng() % 5; i < n; ++i)
                o.set(random_text(rng, 4), random_value(rng, depth + 1));
            return o;
        }
    }
}

}  // namespace lumaret::json::testing
