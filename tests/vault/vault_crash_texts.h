#pragma once

// The two texts the crash test's child alternates between: of different lengths and made of
// different letters, so that a torn or mixed file can never look like either.

#include <string>

namespace lumaret::vault_testing {

inline std::string crash_text(char letter) {
    size_t lines = letter == 'a' ? 6000 : 4000;
    std::string line = std::string(63, letter) + "\n";
    std::string out;
    out.reserve(lines * line.size());
    for (size_t i = 0; i < lines; ++i) out += line;
    return out;
}

}  // namespace lumaret::vault_testing
