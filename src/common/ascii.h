#pragma once

// ASCII-only helpers for names, keys and numbers whose rules speak of ASCII alone: file extensions,
// reserved folder names, front-matter keys and the decimal time stamps in stored file names. Text
// outside ASCII passes through them unchanged (see common/text.h for Unicode case folding).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace lumaret {

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with the ASCII capital letters lowered; every other byte as it was.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Whether the two texts are equal once their ASCII letters are lowered.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// An unsigned decimal number that fits 64 bits; one leading "+" is accepted, nothing else.
inline std::optional<uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace lumaret
