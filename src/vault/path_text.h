#pragma once

// The one rule for path texts that come from outside the back-end: vault folders, relative paths and
// the ids that name files in the application's own folders (trash items, history versions, drafts,
// backups, conflicts, shares). It depends on nothing else, so that the fuzz target can take it alone.
//
// A text holding NUL, another C0 control, DEL or a C1 control is refused. No note name needs one, and
// NUL in particular would cut the text short where the kernel reads it: the code would then build
// paths under a folder that the kernel never sees, and act on its parent instead.

#include <string_view>

#include "common/result.h"

namespace lumaret::vault {

inline constexpr std::string_view PATH_HAS_CONTROL_CHARACTER = "Path contains a control character";

// Whether the text holds a C0 control (U+0000 to U+001F), DEL (U+007F) or a C1 control (U+0080 to
// U+009F, as the UTF-8 pairs C2 80 to C2 9F). Bytes that are not UTF-8 are otherwise passed over.
bool has_control_character(std::string_view text);

// Refuses a text that `has_control_character` with "Path contains a control character".
Status refuse_control_characters(std::string_view text);

}  // namespace lumaret::vault
