// The embedded front-end table against the folder it was built from, and the file service's rules.

#include "shell/embedded.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/digest.h"
#include "common/encoding.h"
#include "shell/embedded_dist.h"

namespace fs = std::filesystem;
using namespace lumaret::shell;

namespace {

// Binary mode keeps every byte as stored, which the comparisons and hashes below depend on. A file
// that cannot be opened yields an empty string rather than an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file of the build output, by its table key.
std::map<std::string, std::string> dist_files() {
    std::map<std::string, std::string> files;
    const fs::path dist = LUMARET_EMBEDDED_DIST_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            // The key is the path below the folder with forward slashes and one leading slash, so
            // assets/app.js becomes "/assets/app.js".
            files["/" + fs::relative(entry.path(), dist).generic_string()] = read_file(entry.path());
        }
    }
    return files;
}

// The map is sorted, so the result is the first match in key order and stays the same from run to
// run. A key that consists of the suffix alone does not count. With no match the result is empty,
// which callers have to check before cutting the string up.
std::string first_key_ending(std::string_view suffix) {
    for (const auto& [key, bytes] : dist_files()) {
        if (key.size() > suffix.size() &&
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return key;
        }
    }
    return {};
}

std::string brotli(std::string_view bytes) {
    // size goes in as the capacity of the buffer and comes back as the length of the stream, hence
    // the resize before returning.
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A one-slot table: every key lands in slot 0, so one entry can be given any stored bytes.
struct SingleEntryTable {
    explicit SingleEntryTable(std::string key, std::string stored)
        : key_(std::move(key)), stored_(std::move(stored)), entry_{key_, stored_, 0} {}
    // The table points into this object, so the fixture has to outlive every table taken from it.
    EmbeddedTable table() const { return {&entry_, 1, &seed_, 1, &slot_, 1, nullptr, 0}; }

private:
    // Members are initialised in the order of declaration, and entry_ is built from key_ and
    // stored_, so these two must stay above it.
    std::string key_;
    std::string stored_;
    EmbeddedEntry entry_;
    uint32_t seed_ = 0;
    uint32_t slot_ = 1;
};

}  // namespace

TEST(EmbeddedFiles, EveryFileOfTheBuildOutputIsFoundAndDecompressesToItsBytes) {
    const auto files = dist_files();
    // An empty folder would let the loop below pass without checking anything.
    ASSERT_FALSE(files.empty());
    // The loop only asks about files in the folder, so it cannot notice a surplus entry in the
    // table; comparing the counts does.
    EXPECT_EQ(embedded_files().entry_count, files.size());
    EXPECT_TRUE(files.count("/index.html"));
    for (const auto& [key, bytes] : files) {
        SCOPED_TRACE(key);
        const auto stored = find_embedded_file(key);
        ASSERT_TRUE(stored.has_value());
        // Holds for an empty file too, because even a Brotli stream of no data takes at least one
        // byte.
        EXPECT_FALSE(stored->empty());
        const auto read = read_embedded_file(key);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, bytes);
    }
}

TEST(EmbeddedFiles, OnlyTheExactKeyFindsAFile) {
    for (const auto& [key, bytes] : dist_files()) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(find_embedded_file(key.substr(1))) << "without the leading slash";
        std::string upper = key;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        // A key without lower-case letters comes out unchanged and would rightly be found, so it
        // is left out.
        if (upper != key) {
            EXPECT_FALSE(find_embedded_file(upper)) << "other letter case";
        }
        std::string backslashed = key;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        EXPECT_FALSE(find_embedded_file(backslashed)) << "backslashes";
        EXPECT_FALSE(find_embedded_file(key + "x"));
    }
    EXPECT_FALSE(find_embedded_file(""));
    // The bare slash is no key. Answering it with the index page is the work of serve_embedded,
    // not of the lookup.
    EXPECT_FALSE(find_embedded_file("/"));
}

TEST(EmbeddedFiles, ScriptHashesAreThoseOfTheScriptFilesAndNoOthers) {
    std::vector<std::string> expected;
    for (const auto& [key, bytes] : dist_files()) {
        if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
            // The hash covers the decompressed script, the bytes a browser checks, and not the
            // stored stream.
            const auto digest = lumaret::sha256(bytes);
            expected.push_back(
                "'sha256-" +
                lumaret::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)) +
                "'");
        }
    }
    // Only the expected list is sorted, so the comparison also requires the table to hold its
    // hashes in ascending order.
    std::sort(expected.begin(), expected.end());
    const EmbeddedTable& table = embedded_files();
    std::vector<std::string> actual(table.script_hashes, table.script_hashes + table.script_hash_count);
    EXPECT_EQ(actual, expected);
    // 53 is 8 characters for the opening quote and "sha256-", 44 for the Base64 of 32 bytes, and 1
    // for the closing quote.
    for (const auto& hash : actual) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(EmbeddedServing, RequestsAreAnsweredByTheFallbackRules) {
    const std::string script = first_key_ending(".js");
    const std::string style = first_key_ending(".css");
    // Has to come before the substr(2) below, which throws on an empty string.
    ASSERT_FALSE(script.empty());
    std::string script_backslashed = script;
    std::replace(script_backslashed.begin(), script_backslashed.end(), '/', '\\');
    // Spells the first letter after the slash as an escape: 'a' is 0x61, so "/assets/x.js" becomes
    // "/%61ssets/x.js". That names the same file only if the letter really was an 'a', hence the
    // check before this case is added.
    const std::string script_percent = "/%" + [] {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>('a'));
        return std::string(hex);
    }() + script.substr(2);
    const bool script_starts_with_a = script.substr(0, 2) == "/a";

    struct Case {
        std::string request;
        std::string served_key;
        std::string content_type;
    };
    std::vector<Case> cases = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html?lang=en#top", "/index.html", "text/html"},
        {"/no/such/page", "/index.html", "text/html"},
        // The type follows the path asked for, not the file that answered it.
        {"/no/such/script.js", "/index.html", "text/javascript"},
        {"/no/such/style.css", "/index.html", "text/css"},
        {"/../index.html", "/index.html", "text/html"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"/favicon.svg/", "/favicon.svg", "image/svg+xml"},
        {script, script, "text/javascript"},
        {script_backslashed, script, "text/javascript"},
        {"/." + script + "?v=2", script, "text/javascript"},
        {"//" + script.substr(1), script, "text/javascript"},
    };
    if (script_starts_with_a) cases.push_back({script_percent, script, "text/javascript"});
    // A build without a style sheet is accepted, unlike one without a script.
    if (!style.empty()) cases.push_back({style, style, "text/css"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const AssetResponse response = serve_embedded(c.request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.found_key, c.served_key);
        EXPECT_EQ(response.content_type, c.content_type);
        // If the expected key cannot be read, the "?" makes the comparison fail with a message
        // instead of reading an empty optional.
        EXPECT_EQ(response.body, read_embedded_file(c.served_key).value_or("?"));
    }
}

TEST(EmbeddedServing, PathsAreNormalisedAndDecoded) {
    // The path ends at the first '?' or '#', whichever comes earlier, and loses its outer slashes.
    // An escape that is not hexadecimal stays as written, while a decoded byte that is not valid
    // UTF-8, such as FF, turns into U+FFFD (EF BF BD).
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"", "index.html"},      {"/", "index.html"}, {"/a/b/", "a/b"},
        {"/a%20b", "a b"},       {"/%zz", "%zz"},     {"/%FF.js", "\xEF\xBF\xBD.js"},
        {"/%C3%A9", "\xC3\xA9"}, {"/x?y/z", "x"},     {"/x#y?z", "x"},
    };
    for (const auto& [request, path] : paths) EXPECT_EQ(request_path_of(request), path) << request;

    // Backslashes become slashes, and "." and empty segments vanish, but ".." is kept as an
    // ordinary segment. Such a key matches no file, since the folder's keys never contain one.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"index.html", "/index.html"},
        {"assets\\app.js", "/assets/app.js"},
        {"./assets//app.js", "/assets/app.js"},
        {"assets/../index.html", "/assets/../index.html"},
        {"", "/"},
    };
    for (const auto& [candidate, key] : keys) EXPECT_EQ(path_key_of(candidate), key) << candidate;
}

TEST(EmbeddedServing, ContentTypesOfOtherPathsComeFromTheBytes) {
    // Lengths are given because the samples contain zero bytes, at which a plain literal would be
    // cut off. The last row shows the .html ending winning over a font signature in the bytes; the
    // one before it shows text/html as the answer for unrecognised content.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"font", std::string("wOF2\0\1\0\0", 8), "application/font-woff"},
        {"font.woff", std::string("wOFF\0\1\0\0", 8), "application/font-woff"},
        {"font.ttf", std::string("\0\1\0\0\0\x10", 6), "application/font-sfnt"},
        {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
        {"notes.txt", "plain words", "text/html"},
        {"page.html", std::string("wOFF", 4), "text/html"},
    };
    for (const auto& [path, bytes, type] : cases) EXPECT_EQ(content_type_of(path, bytes), type) << path;
}

TEST(EmbeddedServing, AStreamThatDoesNotDecodeIsAnsweredWith500) {
    const std::string page = "<!doctype html><p>hi</p>";
    const std::string good = brotli(page);
    // Trailing bytes matter as a case because the stream in front of them is complete: decoding
    // must also use up the whole input.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"garbage", "not brotli at all"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"trailing bytes", good + "extra"},
        {"empty", ""},
    };
    for (const auto& [what, stored] : broken) {
        SCOPED_TRACE(what);
        const SingleEntryTable fixture("/index.html", stored);
        const EmbeddedTable table = fixture.table();
        // The entry is found although it cannot be read, so the failure below comes from decoding
        // and not from a missing key.
        EXPECT_TRUE(find_embedded_file("/index.html", table));
        EXPECT_FALSE(read_embedded_file("/index.html", table));
        // No entry has this path, so the request falls back to /index.html, whose stream is
        // broken. The message still names the path asked for, without its leading slash and query.
        const AssetResponse response = serve_embedded("/notes/today?x", table);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.content_type, "text/plain");
        EXPECT_EQ(response.body, "asset not found: notes/today");
    }
    // The same fixture with an intact stream reads back correctly, which ties the failures above
    // to the stored bytes.
    const SingleEntryTable fixture("/index.html", good);
    EXPECT_EQ(read_embedded_file("/index.html", fixture.table()), page);
    // Every key lands in the one slot, so this passes only if the lookup compares the key itself.
    EXPECT_FALSE(find_embedded_file("/other.html", fixture.table()));
}
