// The counts of vault search beside ripgrep's on a generated vault: for every note, the number of
// matching lines must equal `rg --count` and the number of matches `rg --count-matches`.
//
// ripgrep is run so that it sees the same notes and the same lines: `--no-ignore` (ignore files
// play no part in a vault), hidden entries skipped as by default (as the search skips dot-names),
// links not followed (its default), only "*.md" in any case, and `--crlf` so that a carriage return
// before a line feed belongs to the line end, as it does for the search. Where the two regular
// expression dialects differ, ripgrep gets the equivalent spelling: RE2's `\b` knows only ASCII word
// characters, which is ripgrep's `(?-u:\b)`.

#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "search_support.h"
#include "support/child_process.h"

namespace lumaret::search_testing {
namespace {

struct ProcessOutput {
    int status = -1;
    std::string out;
};

// Runs a program with an argument vector (no shell) and collects its standard output.
ProcessOutput run_process(const std::vector<std::string>& argv) {
    ProcessOutput result;
    test_support::ChildProcess child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    if (!child.started()) return result;
    child.read_to_end();
    const int status = child.wait();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = child.output();
    return result;
}

struct Query {
    std::string pattern;
    bool case_sensitive;
    bool use_regex;
    std::string rg_pattern = {};  // empty: the same pattern
    // After an empty match the search moves on by one character, ripgrep by one byte, so ripgrep also
    // counts empty matches inside multi-byte characters; and ripgrep does not report the empty match
    // at the very end of a last line that has no line end. Such a query's match counts are compared
    // only for notes of ASCII text that end with a line feed; its line counts for every note.
    bool matches_empty = false;
};

class RipgrepDifferential : public TempVault {
protected:
    // A vault of a few hundred notes in nested folders, with Windows and Unix line ends, empty
    // lines, non-ASCII words, hidden folders and files that are not notes.
    void make_vault() {
        const std::vector<std::string> words = {
            "the",   "The",  "THE",    "lorem", "ipsum", "dolor",  "amet",   "a.b", "(x)", "axb",
            "café",  "CAFÉ", "Straße", "кот",   "Кот",   "😀",      "needle", "in",  "do",  "édo",
            "done",  "42",   "7",      "x",     "xx",    "#",      "##",     "ааа", "é",   "É",
            "ligne", "été",  "naïve",  "ǅ",     "ſ",     "\u212A", "k"};
        std::mt19937 rng(424242);
        for (int i = 0; i < 360; ++i) {
            std::string rel =
                "f" + std::to_string(i % 9) + "/g" + std::to_string(i % 4) + "/n" + std::to_string(i);
            rel += i % 17 == 0 ? ".MD" : ".md";
            if (i % 50 == 3) rel = ".hidden/" + rel;
            if (i % 61 == 5) rel += ".txt";
            const bool crlf = i % 3 == 0;
            std::string body;
            const int lines = static_cast<int>(rng() % 30);
            for (int l = 0; l < lines; ++l) {
                if (rng() % 9 == 0) {
                    body += crlf ? "\r\n" : "\n";
                    continue;
                }
                if (rng() % 6 == 0) body += "# ";
                const int count = 1 + static_cast<int>(rng() % 12);
                for (int w = 0; w < count; ++w) {
                    if (w) body += rng() % 5 == 0 ? "  " : " ";
                    body += words[rng() % words.size()];
                }
                body += crlf ? "\r\n" : "\n";
            }
            if (rng() % 4 == 0) body += "last line without end";
            write(rel, body);
            const bool ascii = std::all_of(body.begin(), body.end(),
                                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (ascii && (body.empty() || body.back() == '\n')) plain_notes_.insert(rel);
        }
    }

    std::set<std::string> plain_notes_;

    // path -> count, from ripgrep's "path NUL count" lines.
    std::map<std::string, uint64_t> rg_counts(const Query& q, bool count_matches) {
        std::vector<std::string> argv = {"rg",
                                         "--no-config",
                                         "--no-ignore",
                                         "--no-messages",
                                         "--iglob",
                                         "*.md",
                                         "--null",
                                         "--crlf",
                                         count_matches ? "--count-matches" : "--count"};
        argv.push_back(q.case_sensitive ? "--case-sensitive" : "--ignore-case");
        if (!q.use_regex) argv.push_back("--fixed-strings");
        argv.push_back("--regexp");
        argv.push_back(q.rg_pattern.empty() ? q.pattern : q.rg_pattern);
        argv.push_back(vault().string());
        const ProcessOutput result = run_process(argv);
        EXPECT_TRUE(result.status == 0 || result.status == 1) << "rg failed for " << q.pattern;
        std::map<std::string, uint64_t> counts;
        const std::string prefix = vault().string() + "/";
        size_t pos = 0;
        while (pos < result.out.size()) {
            const size_t nul = result.out.find('\0', pos);
            const size_t eol = result.out.find('\n', nul);
            if (nul == std::string::npos || eol == std::string::npos) break;
            std::string path = result.out.substr(pos, nul - pos);
            if (path.starts_with(prefix)) path.erase(0, prefix.size());
            counts[path] = std::stoull(result.out.substr(nul + 1, eol - nul - 1));
            pos = eol + 1;
        }
        return counts;
    }
};

TEST_F(RipgrepDifferential, LineAndMatchCountsEqualRipgrepsForEveryNote) {
    ASSERT_EQ(run_process({"rg", "--version"}).status, 0) << "ripgrep (rg) must be installed for this test";
    make_vault();
    const std::vector<Query> queries = {
        {"the", true, false, ""},
        {"THE", false, false, ""},
        {"a.b", true, false, ""},
        {"(x)", true, false, ""},
        {"café", false, false, ""},
        {"кот", false, false, ""},
        {"😀", true, false, ""},
        {"needle in", true, false, ""},
        {"k", false, false, ""},
        {"s", false, false, ""},
        {"xx", true, false, ""},
        {"^the", true, true, ""},
        {"^THE", false, true, ""},
        {"amet$", true, true, ""},
        {"e$", true, true, ""},
        {"\\bdo", true, true, "(?-u:\\b)do"},
        {"[0-9]+", true, true, ""},
        {"a.b", true, true, ""},
        {"(lorem|ipsum) dolor", true, true, ""},
        {"x*", true, true, "", true},
        {"^", true, true, "", true},
        {"^$", true, true, "", true},
        {"^#+ \\S", true, true, ""},
        {"[^a-z ]", true, true, ""},
        {"é+", false, true, ""},
        {"[а-я]+", false, true, ""},
        {"x{2}|ſ", false, true, ""},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE("query «" + q.pattern + "»");
        const auto found = hits(q.pattern, q.case_sensitive, q.use_regex);
        std::map<std::string, std::pair<uint64_t, uint64_t>> ours;
        for (const SearchHit& h : found) ours[h.path] = {h.line_count, h.occurrence_count};
        const auto lines = rg_counts(q, false);
        const auto matches = rg_counts(q, true);
        std::map<std::string, std::pair<uint64_t, uint64_t>> theirs;
        for (const auto& [path, count] : lines) {
            theirs[path] = {count, matches.count(path) ? matches.at(path) : 0};
        }
        // Every query of the table matches somewhere in this vault, so an empty answer means ripgrep
        // did not run as intended.
        EXPECT_FALSE(theirs.empty());
        for (const auto& [path, counts] : theirs) {
            const auto at = ours.find(path);
            if (at == ours.end()) {
                ADD_FAILURE() << path << " found only by rg: " << counts.first << " lines";
            } else if (at->second.first != counts.first || ((!q.matches_empty || plain_notes_.count(path)) &&
                                                            at->second.second != counts.second)) {
                ADD_FAILURE() << path << ": lines " << at->second.first << " vs " << counts.first
                              << ", matches " << at->second.second << " vs " << counts.second;
            }
        }
        for (const auto& [path, counts] : ours) {
            if (!theirs.count(path)) {
                ADD_FAILURE() << path << " found only by the search: " << counts.first << " lines";
            }
        }
    }
}

}  // namespace
}  // namespace lumaret::search_testing
