/*
 * Works on UTF-8 held as plain bytes: it checks and repairs it, classifies scalar values, trims,
 * lowercases, and converts between byte, scalar and UTF-16 offsets. The private decode settles
 * what is well-formed and how far to advance after an error. decode_at wraps it and reports errors
 * as U+FFFD, and the counting and offset functions walk through decode_at, so they agree with each
 * other on damaged input. Trimming and prefixes return views into the caller's bytes, which must
 * outlive them.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstring>

namespace lumaret::text {
namespace {

// White_Space among the ASCII characters: tab, line feed, vertical tab, form feed, carriage return
// and space. Everything below U+0080 is decided from this table without asking ICU.
constexpr std::array<bool, 128> ASCII_WHITE_SPACE = [] {
    std::array<bool, 128> table{};
    for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// What `decode` returns for an ill-formed sequence; never a scalar value.
constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes one sequence at `pos`. On success returns the scalar value and its length; on failure
// INVALID and the length of the maximal ill-formed subpart, which is how many bytes a replacing
// decoder consumes before it starts over.
char32_t decode(std::string_view s, size_t pos, size_t& length) {
    // Reads without a bounds check, so pos must be less than s.size(). The length set is at least
    // 1 in every case, which is what lets the calling loops end.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    // The lead byte fixes how many bytes follow and narrows the range of the second one. After E0
    // and F0 the raised low bound shuts out overlong forms, after ED the lowered high bound shuts
    // out surrogates, and after F4 it shuts out values above U+10FFFF. C0, C1, F5 and above, and a
    // lone continuation byte fall through to the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        length = 1;
        return INVALID;
    }
    size_t i = pos + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) {
            length = i - pos;
            return INVALID;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char lo = k == 0 ? low : 0x80;
        const unsigned char hi = k == 0 ? high : 0xBF;
        // The offending byte is not counted, as it may start a character of its own: E2 82 41
        // gives an error of length 2, and the next call reads 41 as "A".
        if (b < lo || b > hi) {
            length = i - pos;
            return INVALID;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (b & 0x3F);
    }
    length = need + 1;
    return value;
}

bool all_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    const size_t n = bytes.size();
    while (pos < n) {
        // Sixteen ASCII bytes at a time: notes are mostly ASCII, and this check runs over every
        // byte of every note the index reads.
        while (pos + 16 <= n) {
            uint64_t a = 0;
            uint64_t b = 0;
            std::memcpy(&a, bytes.data() + pos, 8);
            std::memcpy(&b, bytes.data() + pos + 8, 8);
            // The mask picks the top bit of each byte, which is set only outside ASCII. On a hit,
            // the code below moves one character on and the block test is tried again.
            if ((a | b) & 0x8080808080808080ULL) break;
            pos += 16;
        }
        if (pos >= n) break;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        size_t length = 0;
        if (decode(bytes, pos, length) == INVALID) return false;
        pos += length;
    }
    return true;
}

// Moves pos past the character or the ill-formed part it read; pos must be inside s on entry.
char32_t decode_at(std::string_view s, size_t& pos) {
    size_t length = 0;
    const char32_t c = decode(s, pos, length);
    pos += length;
    return c == INVALID ? REPLACEMENT_CHARACTER : c;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values beyond U+10FFFF have no UTF-8 form, so whatever is passed in, the
    // bytes appended are well-formed.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // A replacement takes three bytes and may stand for a single bad one, so the result can be
    // longer than the input; the spare bytes cover a few of these before the string has to grow.
    out.reserve(bytes.size() + 8);
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t length = 0;
        if (decode(bytes, pos, length) == INVALID) {
            append_utf8(out, REPLACEMENT_CHARACTER);
        } else {
            out.append(bytes.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return ASCII_WHITE_SPACE[c];
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Covers the whole Number category, not just decimal digits, so Roman numeral characters and
    // fractions such as U+00BD count too.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_alphanumeric(char32_t c) {
    return is_alphabetic(c) || is_numeric(c);
}

std::string_view trim_start(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            if (!ASCII_WHITE_SPACE[b]) break;
            ++pos;
            continue;
        }
        // Decodes with a copy, so that pos still points at the start of the character if it turns
        // out not to be white space.
        size_t next = pos;
        if (!is_white_space(decode_at(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            if (!ASCII_WHITE_SPACE[b]) break;
            --end;
            continue;
        }
        // Step back to the start of the last character: at most three continuation bytes.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) {
            --start;
        }
        size_t next = start;
        const char32_t c = decode_at(s, next);
        // The character must end exactly at end. With C2 A0 80 the step back reaches C2, but
        // decoding stops after A0, so the stray 80 stays and trimming ends. An ill-formed tail
        // that does reach end reads as U+FFFD, which is not white space either.
        if (next != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) {
    return trim_start(s).empty();
}

// Outside ASCII the result may differ in length from the input: U+0130 takes two bytes and
// lowercases to "i" plus U+0307, three bytes. Offsets found in the result therefore need not fit
// the original.
std::string to_lower(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // ICU's root locale applies the unconditional special casings and the final-sigma rule, and
    // none of the language-specific ones (Turkish dotless i and the like).
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    out.reserve(s.size());
    unicode.toUTF8String(out);
    return out;
}

// An ill-formed part counts as one, just as to_valid_utf8 writes one U+FFFD for it.
size_t scalar_count(std::string_view s) {
    size_t count = 0;
    for (size_t pos = 0; pos < s.size(); ++count) {
        decode_at(s, pos);
    }
    return count;
}

size_t utf16_length(std::string_view s) {
    size_t units = 0;
    for (size_t pos = 0; pos < s.size();) {
        // Scalars from U+10000 up take a surrogate pair in UTF-16, hence two units.
        units += decode_at(s, pos) >= 0x10000 ? 2 : 1;
    }
    return units;
}

// An offset inside a character counts that character whole: byte 1 of a two-byte "é" gives 1.
// Offsets past the end give the full length.
size_t utf16_offset_of_byte(std::string_view s, size_t byte_offset) {
    size_t units = 0;
    for (size_t pos = 0; pos < s.size() && pos < byte_offset;) {
        units += decode_at(s, pos) >= 0x10000 ? 2 : 1;
    }
    return units;
}

size_t byte_offset_of_utf16(std::string_view s, size_t utf16_offset) {
    size_t units = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t next = pos;
        const size_t width = decode_at(s, next) >= 0x10000 ? 2 : 1;
        // An offset between the halves of a surrogate pair goes back to the start of the
        // character: in "a", U+1F600, "b", offset 2 gives byte 1, as 1 + 2 exceeds 2, while offset
        // 3 gives byte 5.
        if (units + width > utf16_offset) return pos;
        units += width;
        pos = next;
    }
    return s.size();
}

// An index past the last character gives s.size(), so prefix_of_scalars returns a short text whole
// and never cuts through a character.
size_t byte_offset_of_scalar(std::string_view s, size_t scalar_index) {
    size_t pos = 0;
    for (size_t k = 0; k < scalar_index && pos < s.size(); ++k) {
        decode_at(s, pos);
    }
    return pos;
}

std::string_view prefix_of_scalars(std::string_view s, size_t max_scalars) {
    return s.substr(0, byte_offset_of_scalar(s, max_scalars));
}

}  // namespace lumaret::text
