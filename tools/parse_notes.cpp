// Command-line front door to the note metadata parser, for the front-end's differential test: the
// interface keeps its own port of the parser, and this tool lets a test run both over the same notes.
//
//   parse_notes < notes.json > metas.json
//
// The input is a JSON array of {"path", "content", "modified_ms"} objects; the output is the JSON
// array of their `NoteMeta` records, in the same order and in the form the index command returns.

#include <cstdint>
#include <iostream>
#include <iterator>
#include <string>
#include <tuple>

#include "common/json.h"
#include "parser.h"

namespace lumaret {

struct NoteInput {
    std::string path;
    std::string content;
    uint64_t modified_ms = 0;
};

template <>
struct json::Record<NoteInput> {
    static constexpr std::string_view name = "NoteInput";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &NoteInput::path, json::REQUIRED),
                        json::field("content", &NoteInput::content, json::REQUIRED),
                        json::field("modified_ms", &NoteInput::modified_ms, json::REQUIRED));
};

}  // namespace lumaret

int main() {
    using namespace lumaret;
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto notes = json::read_text<std::vector<NoteInput>>(input);
    if (!notes.ok()) {
        std::cerr << "parse_notes: " << notes.message() << "\n";
        return 2;
    }
    std::vector<NoteMeta> metas;
    metas.reserve(notes->size());
    for (const auto& note : *notes)
        metas.push_back(parse_note_meta(note.path, note.content, note.modified_ms));
    std::cout << json::write(metas) << "\n";
    return std::cout.good() ? 0 : 1;
}
