/*
 * Parses semantic versions and orders them. parse_semantic_version cuts the text from the right,
 * first build, then pre-release, then the three numbers, and checks each piece before going on.
 * Each rejection gives the same sentence with the whole input in it. semver_precedence relies on
 * what parsing has checked, above all that numeric pre-release identifiers have no leading zeros,
 * so a SemanticVersion filled in by hand must keep to the same rules.
 */
#include "common/semver.h"

#include <cctype>
#include <charconv>
#include <tuple>
#include <vector>

namespace lumaret {
namespace {

bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

bool is_numeric_identifier(std::string_view s) {
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !s.empty();
}

// Keeps empty parts, so "a..b" gives "a", "" and "b", and an empty input gives one empty part;
// valid_identifiers depends on this to reject stray dots. The views point into the caller's
// characters and must not outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// Dot-separated identifiers of ASCII letters, digits and hyphens, none empty.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    if (s.empty()) {
        return false;
    }
    for (std::string_view part : split_dots(s)) {
        if (part.empty()) {
            return false;
        }
        for (char c : part) {
            if (!is_identifier_char(c)) {
                return false;
            }
        }
        // "rc.01" fails here, while "rc.0" and "rc.0a" pass. Build metadata skips this check, so
        // "+001" is accepted.
        if (numeric_without_leading_zero && is_numeric_identifier(part) && part.size() > 1 &&
            part[0] == '0') {
            return false;
        }
    }
    return true;
}

Result<uint64_t> parse_version_number(std::string_view part, std::string_view whole) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character that is not a digit, so the end check rejects "3x";
    // a value above 64 bits sets ec.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
        (part.size() > 1 && part[0] == '0')) {
        return fail("invalid semantic version: " + std::string(whole));
    }
    return n;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = is_numeric_identifier(a);
    bool b_numeric = is_numeric_identifier(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros a longer number is a larger one, whatever its size.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        // With equal lengths, byte order is numeric order for digits; nothing is converted, so
        // identifiers too long for 64 bits still compare correctly.
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view rest = text;
    // Build metadata must come off first because it may contain hyphens: in "1.0.0+a-b" the hyphen
    // belongs to the build, not to a pre-release. A second plus lands in the build text and is
    // rejected there.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) {
            return fail("invalid semantic version: " + std::string(text));
        }
        rest = rest.substr(0, plus);
    }
    // The first hyphen starts the pre-release and later ones belong to it: "1.0.0-x-y" has the
    // pre-release "x-y".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(v.pre_release, true)) {
            return fail("invalid semantic version: " + std::string(text));
        }
        rest = rest.substr(0, dash);
    }
    size_t first = rest.find('.');
    size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (second == std::string_view::npos) {
        return fail("invalid semantic version: " + std::string(text));
    }
    v.major = TRY(parse_version_number(rest.substr(0, first), text));
    v.minor = TRY(parse_version_number(rest.substr(first + 1, second - first - 1), text));
    v.patch = TRY(parse_version_number(rest.substr(second + 1), text));
    return v;
}

std::strong_ordering semver_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) {
        return c;
    }
    // True orders above false: comparing 1.0.0 with 1.0.0-rc gives true <=> false, which is
    // greater. Two releases come out equal.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release outranks its pre-releases.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    auto left = split_dots(a.pre_release);
    auto right = split_dots(b.pre_release);
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto c = compare_identifier(left[i], right[i]); c != 0) {
            return c;
        }
    }
    return left.size() <=> right.size();
}

std::string semver_core_text(const SemanticVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace lumaret
