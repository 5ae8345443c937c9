// Random records and values written and read back must come back equal, from both sources.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "common/json.h"
#include "json/support_random.h"
#include "settings/replies.h"

namespace lumaret {
namespace {

using json::testing::random_text;
using json::testing::random_u64;

// An odd draw gives an absent value and an even one a text, which can itself be empty, so reading
// back must keep "absent" and "empty" apart.
std::optional<std::string> random_optional(std::mt19937& rng) {
    if (rng() % 2) return std::nullopt;
    return random_text(rng);
}

NoteMeta random_note(std::mt19937& rng) {
    NoteMeta m;
    m.path = random_text(rng);
    m.title = random_text(rng);
    // The count is drawn once, in the loop's first clause, so the draws made for the elements
    // cannot move the bound; a count of zero leaves the list empty.
    for (size_t i = 0, n = rng() % 4; i < n; ++i) {
        m.headings.push_back({static_cast<uint8_t>(rng() % 256), random_text(rng), random_u64(rng)});
    }
    for (size_t i = 0, n = rng() % 4; i < n; ++i) {
        // Braced initialisers are evaluated left to right, so the same seed puts the same draws
        // into the same fields.
        m.wikilinks.push_back({random_text(rng), random_optional(rng), random_optional(rng), random_u64(rng),
                               random_text(rng)});
    }
    for (size_t i = 0, n = rng() % 3; i < n; ++i) m.tags.push_back(random_text(rng));
    for (size_t i = 0, n = rng() % 3; i < n; ++i) m.aliases.push_back(random_text(rng));
    for (size_t i = 0, n = rng() % 3; i < n; ++i)
        m.frontmatter.emplace_back(random_text(rng), random_text(rng));
    m.modified_ms = random_u64(rng);
    m.word_count = random_u64(rng);
    return m;
}

// Callers start at depth 0. Nodes at depth 3 get no children and the others at most two, so a tree
// has at most 1 + 2 + 4 + 8 = 15 nodes.
TreeNode random_tree(std::mt19937& rng, int depth) {
    TreeNode t{random_text(rng), random_text(rng), rng() % 2 == 0, "md", random_u64(rng), {}};
    if (depth < 3) {
        for (size_t i = 0, n = rng() % 3; i < n; ++i) t.children.push_back(random_tree(rng, depth + 1));
    }
    return t;
}

// Takes 32 random bits as a float, which reaches subnormals and negative zero as well as ordinary
// values. NaN and the infinities are swapped for 0.5, because the writer puts them down as null
// and they could not come back equal.
float random_float(std::mt19937& rng) {
    uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return std::isfinite(f) ? f : 0.5f;
}

// Written compactly and indented, read from text and from a parsed value: always the same record.
template <typename T>
void expect_round_trip(const T& record) {
    std::string text = json::write(record);
    auto from_text = json::read_text<T>(text);
    // A failed ASSERT leaves only this function, so the calling loop goes on with its next record.
    // It also guards the dereference that follows.
    ASSERT_TRUE(from_text.ok()) << from_text.message() << "\n" << text;
    ASSERT_EQ(*from_text, record) << text;
    auto parsed = json::parse_value(text);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    auto from_value = json::read_as<T>(*parsed);
    ASSERT_TRUE(from_value.ok()) << from_value.message();
    ASSERT_EQ(*from_value, record);
    auto from_pretty = json::read_text<T>(json::write_pretty(record));
    ASSERT_TRUE(from_pretty.ok()) << from_pretty.message();
    ASSERT_EQ(*from_pretty, record);
    // The value tree writes the same text again.
    ASSERT_EQ(json::write(*parsed), text);
}

TEST(JsonRoundTrip, RandomRecords) {
    // The fixed seed repeats the same records on each run, so the iteration number in the trace is
    // enough to find a failing one again.
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        IndexScanResult scan;
        for (size_t n = rng() % 4; n > 0; --n) scan.notes.push_back(random_note(rng));
        scan.skipped_count = random_u64(rng);
        scan.skipped_files = {random_text(rng)};
        scan.reused = random_u64(rng);
        expect_round_trip(scan);

        std::vector<SearchHit> hits(rng() % 3);
        for (auto& h : hits) {
            h = {random_text(rng), random_text(rng), {}, random_u64(rng), random_u64(rng)};
            for (size_t n = rng() % 3; n > 0; --n) {
                SearchMatch m{random_u64(rng), random_text(rng), random_u64(rng), random_u64(rng), {}};
                // The added 1 gives a match one to three ranges, while hits and matches may be
                // empty.
                for (size_t r = rng() % 3 + 1; r > 0; --r)
                    m.ranges.emplace_back(random_u64(rng), random_u64(rng));
                h.matches.push_back(m);
            }
        }
        expect_round_trip(hits);

        SyncResult sync{rng() % 2 == 0,
                        random_text(rng),
                        random_u64(rng),
                        random_u64(rng),
                        random_u64(rng),
                        {random_text(rng)},
                        {},
                        {},
                        random_text(rng),
                        random_u64(rng)};
        // Half of the rounds fill this list with two texts; the others keep the empty list from
        // the initialiser above.
        if (rng() % 2) sync.preserved_edits = {random_text(rng), random_text(rng)};
        expect_round_trip(sync);

        expect_round_trip(std::vector<TreeNode>{random_tree(rng, 0)});
        expect_round_trip(std::vector<PreviewSource>{
            {random_text(rng), random_text(rng), random_text(rng, 40), random_float(rng)}});
        // The cast folds the upper half of the unsigned range onto negative numbers, UINT64_MAX
        // becoming -1, so the signed field is tried with both signs.
        expect_round_trip(BackupEntry{random_text(rng), static_cast<int64_t>(random_u64(rng)),
                                      random_u64(rng), random_u64(rng), rng() % 2 == 0});
        expect_round_trip(SyncConflictDetail{random_text(rng), random_optional(rng), random_text(rng), ""});
        expect_round_trip(OpenedVault{random_text(rng), random_text(rng), {}, std::nullopt});
    }
}

TEST(JsonRoundTrip, RandomValues) {
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        json::Value v = json::testing::random_value(rng);
        std::string text = json::write(v);
        // Reading with parse() loses nothing here: random_value() builds its objects with set(),
        // which replaces a repeated key, so the text has no duplicates to keep or merge.
        auto back = json::parse(text);
        ASSERT_TRUE(back.ok()) << back.message() << "\n" << text;
        ASSERT_EQ(*back, v) << text;
        ASSERT_EQ(json::write(*back), text);
        auto pretty = json::parse(json::write_pretty(v));
        ASSERT_TRUE(pretty.ok()) << pretty.message();
        ASSERT_EQ(*pretty, v);
        // Asking the typed reader for a plain Value must give the same tree as parsing directly.
        auto as_value = json::read_text<json::Value>(text);
        ASSERT_TRUE(as_value.ok());
        ASSERT_EQ(*as_value, v);
    }
}

}  // namespace
}  // namespace lumaret
