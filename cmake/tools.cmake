# Small command-line tools over the back-end library that other test suites use. parse_notes runs
# the note metadata parser over a JSON list of notes, so that the front-end's own port of the parser
# can be compared with it (scripts/test.d/30-frontend.sh).

add_executable(parse_notes ${PROJECT_SOURCE_DIR}/tools/parse_notes.cpp)
target_link_libraries(parse_notes PRIVATE lumaret_core)
