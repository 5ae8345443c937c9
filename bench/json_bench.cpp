// Reader and writer throughput of the JSON module beside nlohmann-json on the same bytes.
//
// Two generated documents of about 10 MB each: an index-cache-like list of note entries (mostly
// text, some escapes and non-ASCII) and a number-heavy list of small objects. Each operation runs
// several times; the best run counts. Prints MB/s and our speed divided by nlohmann's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "settings/replies.h"

using namespace lumaret;

namespace {

// Joins n random picks with single spaces; n of 0 gives an empty string and draws nothing. The
// picks include quotes, a newline, a tab and multi-byte UTF-8, so the writer has to escape and the
// reader has to unescape. The generator is taken by reference, so each call continues the caller's
// sequence, and the fixed seeds of the callers repeat the same text on every run.
std::string words(std::mt19937& rng, size_t n) {
    static const char* const WORDS[] = {"note",
                                        "vault",
                                        "link",
                                        "\xD0\xB7\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0",
                                        "heading",
                                        "tag",
                                        "[[Target]]",
                                        "\"quoted\"",
                                        "path/to",
                                        "caf\xC3\xA9",
                                        "\xF0\x9F\x98\x80",
                                        "line\nbreak",
                                        "tab\there",
                                        "markdown",
                                        "sync"};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += WORDS[rng() % std::size(WORDS)];
    }
    return s;
}

// Grows one scan result by 200 notes at a time and serialises the whole of it again after each
// batch, so the text is a complete document whenever the loop stops. The result overshoots the
// target by less than one batch. The repeated writing costs time, but none of it falls inside a
// measurement.
std::string notes_document(size_t target_bytes) {
    std::mt19937 rng(1);
    IndexScanResult scan;
    std::string text;
    size_t batch = 0;
    while (text.size() < target_bytes) {
        // The batch counter runs on across batches, which keeps the paths distinct: note 250
        // becomes "folder 0/note 250.md".
        for (int i = 0; i < 200; ++i, ++batch) {
            NoteMeta m;
            m.path = "folder " + std::to_string(batch % 50) + "/note " + std::to_string(batch) + ".md";
            m.title = words(rng, 3);
            for (int h = 0; h < 3; ++h)
                m.headings.push_back({static_cast<uint8_t>(1 + h), words(rng, 4), rng() % 500u});
            for (int l = 0; l < 4; ++l) {
                // Odd links carry the optional second field and even ones leave it empty, so both
                // forms occur in every note.
                m.wikilinks.push_back({words(rng, 2),
                                       l % 2 ? std::optional<std::string>(words(rng, 1)) : std::nullopt,
                                       std::nullopt, rng() % 500u, words(rng, 12)});
            }
            m.tags = {"project", words(rng, 1)};
            m.aliases = {words(rng, 2)};
            m.frontmatter = {{"created", "2024-05-01"}, {"status", words(rng, 1)}};
            m.modified_ms = 1700000000000ULL + rng();
            m.word_count = rng() % 5000;
            scan.notes.push_back(std::move(m));
        }
        text = json::write(scan);
    }
    return text;
}

// Writes through the streaming writer and checks the size before each object, so the text passes
// the target by at most one object and the closing bracket.
std::string numbers_document(size_t target_bytes) {
    std::mt19937 rng(2);
    json::Writer w;
    w.begin_array();
    size_t count = 0;
    while (w.text().size() < target_bytes) {
        w.begin_object();
        w.key("id");
        w.unsigned_integer(count++);
        w.key("x");
        // Scaling by a power of two gives fractions that a double holds exactly, from -30000 to
        // just under 35536. A draw of 98304 becomes 1.5 and is written as -29998.5.
        w.float64(std::ldexp(static_cast<double>(rng()), -16) - 30000.0);
        w.key("y");
        w.float64(std::ldexp(static_cast<double>(rng()), -20));
        w.key("width");
        // The cast comes before the subtraction because the draw is unsigned: 200 must become
        // -800, not wrap to a huge number. The range is -1000 to 999.
        w.integer(static_cast<int64_t>(rng() % 2000) - 1000);
        w.key("score");
        w.float32(static_cast<float>(rng()) / 4294967296.0f);
        w.key("ok");
        w.boolean(rng() % 2);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

// Best of `runs` timings of fn, in seconds.
double best_of(int runs, const std::function<void()>& fn) {
    // Larger than any real timing, so the first run always replaces it; with no runs it would be
    // returned as it is.
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        fn();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

size_t sink = 0;  // keeps results alive so that no work is optimised away

// Takes seconds and prints speeds. Both sides share the same size, so dividing their time by ours
// gives the speed ratio: 10 MB in 0.02 s against 0.05 s is 500 and 200 MB/s, 2.50x.
void row(const char* what, double mb, double ours, double theirs) {
    std::printf("  %-34s ours %8.1f MB/s   nlohmann %8.1f MB/s   ratio %5.2fx\n", what, mb / ours,
                mb / theirs, theirs / ours);
}

// Set typed only for a document that reads as an IndexScanResult, since a failed read aborts the
// program. Write speeds are also based on the size of the input document, not on the length of
// what each side writes.
void bench_document(const char* name, const std::string& doc, bool typed) {
    const int runs = 5;
    double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("%s: %.1f MB\n", name, mb);

    double parse_ours = best_of(runs, [&] {
        // The parsed value dies inside the lambda, so the time to free the tree counts for both
        // libraries.
        auto v = json::parse(doc);
        if (!v.ok()) std::abort();
        sink += v->size();
    });
    double parse_theirs = best_of(runs, [&] {
        auto j = nlohmann::json::parse(doc);
        sink += j.size();
    });
    row("parse into a value tree", mb, parse_ours, parse_theirs);

    if (typed) {
        double typed_ours = best_of(runs, [&] {
            auto r = json::read_text<IndexScanResult>(doc);
            if (!r.ok()) std::abort();
            sink += r->notes.size();
        });
        // The baseline here is nlohmann's parse into a tree, the same figure as in the row above.
        row("read straight into records", mb, typed_ours, parse_theirs);
    }

    // Both trees are built outside the timed calls, so the write rows measure serialising alone.
    auto tree = *json::parse(doc);
    auto theirs = nlohmann::json::parse(doc);
    double write_ours = best_of(runs, [&] { sink += json::write(tree).size(); });
    double write_theirs = best_of(runs, [&] { sink += theirs.dump().size(); });
    row("write a value tree", mb, write_ours, write_theirs);
    if (typed) {
        auto records = *json::read_text<IndexScanResult>(doc);
        double write_records = best_of(runs, [&] { sink += json::write(records).size(); });
        row("write records", mb, write_records, write_theirs);
    }
}

}  // namespace

int main() {
    std::string notes = notes_document(10'000'000);
    std::string numbers = numbers_document(10'000'000);
    bench_document("index-cache-like notes", notes, true);
    bench_document("number-heavy objects", numbers, false);
    // Printing a digit of the sum makes the collected sizes observable output, which is what keeps
    // the measured work from being dropped.
    std::printf("(ratio: our speed / nlohmann's; checksum %zu)\n", sink % 10);
    return 0;
}
