#pragma once

// Vault search: finds a text or a regular expression in every line of every note of a vault and
// answers with one hit per matching note, its counts, and the matching lines of the first notes.
//
// Regular expressions are RE2's, so a user's pattern runs in linear time and can never hang a
// search. The notes are read straight from disk (not from the note index), on a few threads at
// once; the result is the same as that of one thread reading the notes one by one in path order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/replies.h"

namespace re2 {
class RE2;
}

namespace lumaret::vault {

// Put before the regular-expression engine's own message when a pattern does not compile.
inline constexpr std::string_view INVALID_REGEX = "Invalid regex: ";

// Only the first hits of a result carry their matching lines, and each at most this many.
inline constexpr size_t MAX_HITS_WITH_MATCHES = 20;
inline constexpr size_t MAX_MATCHES_PER_HIT = 20;

// The blocking body of `search_vault`. The query is trimmed; a blank query answers an empty list at
// once. Without `use_regex` the query matches literally; without `case_sensitive` case is folded.
// With a `page`, only the notes named in its `paths` are searched (duplicates collapse, order does
// not matter) and in each the first `offset` matching lines are passed over before lines are
// recorded; the counts always cover the whole note.
// The only failure is INVALID_REGEX followed by the engine's message, before any file is read.
// Unreadable notes, notes that are not UTF-8 and an unreadable vault simply yield no hits.
Result<std::vector<SearchHit>> run_vault_search(const std::filesystem::path& vault_root,
                                                std::string_view query, bool case_sensitive, bool use_regex,
                                                const std::optional<SearchPage>& page);

// What one note's text yields.
struct NoteScan {
    uint64_t line_count = 0;        // lines with at least one match
    uint64_t occurrence_count = 0;  // matches in the whole text
    std::vector<SearchMatch> matches;
};

// The compiled query, able to scan one note's text. One matcher serves one thread at a time; `clone`
// gives another thread its own copy, so that threads never share the engine's caches.
class NoteMatcher {
public:
    // How a text is scanned. `WholeText` runs a line-safe form of the expression over the whole text
    // and looks at single lines only around its matches; `LineByLine` runs the expression over each
    // line on its own. Both give the same result; the second is the plain reading of the rules and
    // serves as the reference for the first.
    enum class Strategy : uint8_t { WholeText, LineByLine };

    // Compiles a query that is already trimmed and not empty.
    static Result<NoteMatcher> create(std::string_view query, bool case_sensitive, bool use_regex);

    NoteMatcher(NoteMatcher&&) noexcept;
    NoteMatcher& operator=(NoteMatcher&&) noexcept;
    ~NoteMatcher();

    NoteMatcher clone() const;

    // Counts the matches of `text`. With `with_matches`, the matching lines after the first
    // `skip_lines` matching ones are recorded, at most MAX_MATCHES_PER_HIT of them, with their match
    // ranges in UTF-16 code units. Recorded lines must be valid UTF-8 for their offsets to mean
    // anything, which the search checks before it asks for them.
    NoteScan scan(std::string_view text, bool with_matches, uint64_t skip_lines,
                  Strategy strategy = Strategy::WholeText) const;

    // Whether whole-text scanning is available for this query (it is not when the line-safe form of
    // an expression cannot be built, and then `WholeText` scans line by line).
    bool scans_whole_text() const;

private:
    struct Plan;
    explicit NoteMatcher(std::shared_ptr<const Plan> plan);

    std::shared_ptr<const Plan> plan_;
    std::unique_ptr<re2::RE2> exact_;
    std::unique_ptr<re2::RE2> filter_;
};

// The form of a pattern (one that compiles) that, run over a whole text whose lines are separated
// by single line feeds, matches somewhere within or across every line in which the pattern matches
// when run over that line alone: the start and end anchors become line anchors. Nothing when the
// pattern holds syntax this rewriting does not know.
std::optional<std::string> whole_text_pattern(std::string_view pattern);

}  // namespace lumaret::vault
