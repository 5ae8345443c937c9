#pragma once

// Unicode text helpers over UTF-8 strings, backed by ICU.
//
// The back-end keeps all text as UTF-8 in std::string. These helpers give the Unicode meaning of
// that text where a rule needs it: the White_Space, Alphabetic and Numeric properties, full
// lower-casing, trimming, and the lengths and offsets that the front-end counts (UTF-16 code units)
// or that excerpts count (Unicode scalar values).
//
// The functions are pure and thread-safe. Text that is not valid UTF-8 never makes them fail: each
// byte of an ill-formed sequence reads as U+FFFD, so a caller that must reject such text checks it
// with `is_valid_utf8` first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumaret::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Decodes the character that starts at `pos` and moves `pos` past it. An ill-formed sequence gives
// U+FFFD and moves past its maximal ill-formed part (at least one byte). `pos` must be below
// `s.size()`.
char32_t decode_at(std::string_view s, size_t& pos);

// Appends the UTF-8 form of one scalar value (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string to_valid_utf8(std::string_view bytes);

// Unicode properties of one scalar value.
bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_numeric(char32_t c);      // general categories Nd, Nl and No
bool is_alphanumeric(char32_t c);

// Removes characters with the White_Space property from both ends, the start or the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when the text holds no character other than White_Space ones (the empty text included).
bool is_blank(std::string_view s);

// Full Unicode lower-casing of the whole text, independent of any locale (so "I" becomes "i" and a
// final capital sigma becomes "ς"). ASCII-only text takes a fast path.
std::string to_lower(std::string_view s);

// Counts of the text's characters: Unicode scalar values and UTF-16 code units.
size_t scalar_count(std::string_view s);
size_t utf16_length(std::string_view s);

// The UTF-16 offset of a byte offset (which should lie on a character boundary; one inside a
// character counts that character as begun). A byte offset past the end gives the whole length.
size_t utf16_offset_of_byte(std::string_view s, size_t byte_offset);
// The byte offset of a UTF-16 offset; an offset inside a surrogate pair gives the start of that
// character, one past the end gives `s.size()`.
size_t byte_offset_of_utf16(std::string_view s, size_t utf16_offset);
// The byte offset where the scalar value with the given index starts (`s.size()` past the end).
size_t byte_offset_of_scalar(std::string_view s, size_t scalar_index);

// The leading part of the text holding at most `max_scalars` scalar values.
std::string_view prefix_of_scalars(std::string_view s, size_t max_scalars);

}  // namespace lumaret::text
