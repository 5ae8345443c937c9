/*
 * Scans path text byte by byte for control characters and turns a hit into an error status.
 */
#include "vault/path_text.h"

#include <string>

namespace lumaret::vault {

bool has_control_character(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // C2 85 is refused, while C2 A0, the no-break space, passes because A0 lies above the
        // range.
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

Status refuse_control_characters(std::string_view text) {
    if (has_control_character(text)) return fail(std::string(PATH_HAS_CONTROL_CHARACTER));
    return {};
}

}  // namespace lumaret::vault
