// Which documents are valid JSON is compared with Python's json module over a generated corpus of
// valid documents, their random mutations and hand-picked edge cases.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "json/support_random.h"

namespace lumaret::json {
namespace {

namespace fs = std::filesystem;

// Checks that our parser and Python's json module accept the same documents. The corpus starts
// with these edge cases and grows by randomly made values, each followed by two mutated copies.
// Every document goes into its own file in a new folder, our verdict is kept under the file name,
// and one run of a Python script prints its verdicts, which are matched by that name. The folder
// is removed only after the script has ended, and the test is skipped when python3 cannot run.
std::vector<std::string> edge_cases() {
    std::vector<std::string> docs = {
        "",
        " ",
        "null",
        "true",
        "false",
        "0",
        "-0",
        "1",
        "-1",
        "1.5",
        "1e5",
        "1E+5",
        "1e-5",
        "01",
        "-",
        "1.",
        ".1",
        "+1",
        "1e",
        "0x1",
        "NaN",
        "-NaN",
        "Infinity",
        "-Infinity",
        "nan",
        "1e400",
        "-1e400",
        "1e-400",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        std::string(400, '9'),
        "\"\"",
        "\"a\"",
        "\"\\u0000\"",
        "\"\\uD800\"",
        "\"\\uDC00\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\uD800\\uD800\"",
        "\"\\x41\"",
        "\"\\'\"",
        "\"\t\"",
        "\"\x7f\"",
        "\"\xC3\xA9\"",
        "\"\xC3\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xC0\x80\"",
        "\xEF\xBB\xBF{}",
        "[]",
        "[,]",
        "[1,]",
        "[1,,2]",
        "{}",
        "{,}",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{\"a\":1,\"a\":2}",
        "{1:1}",
        "{'a':1}",
        "[1]]",
        "[[1]",
        "{} {}",
        "[1] x",
        " [1] ",
        "\t\n\r [1]",
        "\f[1]",
        "\v[1]",
        "\xC2\xA0[1]",
        "[1\xC2\xA0]",
        "tRue",
        "nulll",
        "[null,]",
        "{\"a\":[1,{\"b\":null}]}",
        "\"\\/\"",
        "\"\\u00e9\"",
        "\"\\u00E9\"",
        "\"\\u00g9\"",
        "[1e1000000000000]",
        "[-0.0]",
        "[0e0]",
        "[0.0e-0]",
        "[1.0e+]",
        "[2.]",
        "[-01]",
        "[- 1]",
        "[1 .5]",
    };
    // Nests arrays and objects to depths just around 128 and far beyond. Depth 2 gives [[]] and
    // {"k":{"k":0}}.
    for (int depth : {1, 126, 127, 128, 200, 1200}) {
        docs.push_back(std::string(depth, '[') + std::string(depth, ']'));
        std::string objects;
        for (int i = 0; i < depth; ++i) objects += "{\"k\":";
        objects += "0";
        objects += std::string(depth, '}');
        docs.push_back(objects);
    }
    return docs;
}

// Makes one to three random edits. The result may still be valid JSON, for example after an added
// space, so no verdict is assumed for it.
std::string mutate(std::mt19937& rng, std::string doc) {
    static const std::string INTERESTING = "{}[],:\"\\ 0123456789eE+-.ntfrlsau\n\t";
    for (int edits = 1 + rng() % 3; edits > 0; --edits) {
        // May equal the size, which is a valid place to insert but not a byte to erase, replace or
        // copy; those cases check for it and then leave the text as it is.
        size_t at = doc.empty() ? 0 : rng() % (doc.size() + 1);
        switch (rng() % 5) {
            case 0:
                if (at < doc.size()) doc.erase(at, 1);
                break;
            case 1:
                doc.insert(at, 1, INTERESTING[rng() % INTERESTING.size()]);
                break;
            case 2:
                // Any byte value may come up, so some mutants are not valid UTF-8.
                doc.insert(at, 1, static_cast<char>(rng() % 256));
                break;
            case 3:
                if (at < doc.size()) doc[at] = INTERESTING[rng() % INTERESTING.size()];
                break;
            default:
                // Repeats up to 8 bytes in place: copying 2 bytes at position 1 of "[1]" gives
                // "[1]1]".
                if (at < doc.size()) doc.insert(at, doc.substr(at, 1 + rng() % 8));
        }
    }
    return doc;
}

TEST(JsonDifferential, ValidityAgreesWithPythonsJsonModule) {
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";

    // The fixed seed lets a failing document be produced again.
    std::mt19937 rng(31337);
    std::vector<std::string> corpus = edge_cases();
    for (int i = 0; i < 1500; ++i) {
        Value v = testing::random_value(rng);
        std::string doc = rng() % 3 == 0 ? write_pretty(v) : write(v);
        corpus.push_back(doc);
        corpus.push_back(mutate(rng, doc));
        corpus.push_back(mutate(rng, doc));
    }

    std::string pattern = (fs::temp_directory_path() / "lumaret-json-diff-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so the path may be read only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    std::map<std::string, std::string> ours;  // file name -> our verdict
    std::map<std::string, std::string> documents;
    for (size_t i = 0; i < corpus.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.json", i);
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the script starts.
        std::ofstream(dir / name, std::ios::binary) << corpus[i];
        auto parsed = parse(corpus[i]);
        ours[name] = parsed.ok() ? "valid" : "invalid";
        documents[name] = corpus[i];
        // The name has six digits before its ending, so our own output for 000012.json goes to
        // 000012.out.
        if (parsed.ok())
            std::ofstream(dir / (std::string(name, 6) + ".out"), std::ios::binary) << write(*parsed);
    }

    std::string command =
        "python3 " LUMARET_SOURCE_DIR "/tests/json/fixtures/python_verdicts.py '" + dir.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // The output has been read to its end by now, so the script cannot be stuck on a full pipe
    // while this waits for it.
    int status = pclose(pipe);
    fs::remove_all(dir);
    // Comes after the clean-up, so a failed script leaves no folder behind.
    ASSERT_EQ(status, 0) << output;

    std::istringstream lines(output);
    std::string name, verdict;
    size_t compared = 0, valid = 0;
    // Reads pairs split at white space. A name that was never written finds an empty verdict in
    // the map and fails the comparison.
    while (lines >> name >> verdict) {
        ++compared;
        if (verdict == "valid") ++valid;
        EXPECT_EQ(verdict, ours[name])
            << "document " << name << ": " << ::testing::PrintToString(documents[name])
            << (ours[name] == "invalid" ? "\nours: " + parse(documents[name]).message() : "");
    }
    // The loop sees only the names that were printed; this count shows when some are missing.
    EXPECT_EQ(compared, corpus.size());
    // The corpus must exercise both sides of the question.
    EXPECT_GT(valid, corpus.size() / 4);
    EXPECT_GT(compared - valid, corpus.size() / 4);
}

}  // namespace
}  // namespace lumaret::json
