#pragma once

// Semantic Versioning 2.0.0: the one parser and precedence of the back-end, used for the
// application's own version and for the versions an update feed offers.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumaret {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemanticVersion&) const = default;
};

// Reads "MAJOR.MINOR.PATCH" with an optional "-pre.release" and "+build", strictly: numbers are
// unsigned 64-bit without leading zeros, identifiers are non-empty ASCII letters, digits and
// hyphens, and nothing else (no white space, no "v") is allowed.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: major, minor and patch numerically; a version with a pre-release part comes before
// the same version without one; pre-release identifiers compare one by one, numeric ones
// numerically and before alphanumeric ones, alphanumeric ones by their ASCII bytes, and a shorter
// list first when all its identifiers are equal. Build metadata is ignored.
std::strong_ordering semver_precedence(const SemanticVersion& a, const SemanticVersion& b);

// "MAJOR.MINOR.PATCH", without a pre-release part or build metadata.
std::string semver_core_text(const SemanticVersion& v);

}  // namespace lumaret
