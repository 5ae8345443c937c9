#pragma once

// The note metadata parser: turns the Markdown text of one note into its index entry. It finds the
// front matter (tags, aliases, key-value pairs), the ATX headings, the wiki links with their alias,
// heading and context line, the hash tags of the body and a word count. The title always comes from
// the note's path, never from its text.
//
// Parsing is a pure function of its inputs: it reads no file, keeps no state, cannot fail and may
// run on many threads at once. Text that is not well-formed Markdown only changes what is found.

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/replies.h"

namespace lumaret {

// Parses one note. `path` is the vault-relative path ("/"-separated) and becomes the entry's
// `path`; `content` is the note's whole text (UTF-8); `modified_ms` is passed through unchanged.
NoteMeta parse_note_meta(std::string_view path, std::string_view content, uint64_t modified_ms);

// The title of a note: its file name after the last "/", without a final ".md" (or ".MD"; other
// mixes of case stay part of the title). Backslashes are ordinary characters here.
std::string note_title_from_path(std::string_view path);

}  // namespace lumaret
