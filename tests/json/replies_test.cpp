// The written form of the reply records, and the readers of the records that come back in
// (the index cache's entries, the chat command's arguments, the search page).

#include "settings/replies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json.h"

namespace lumaret {
namespace {

// Compares whole strings, so key order, null against a missing key, and number format are part of
// what is fixed here. Most records are filled by position, so reordering members of a struct can
// break these initialisers as well as the output.
TEST(JsonReplies, WrittenShapes) {
    // Downloaded and deleted are never set, yet the output has both as 0: a zero count is written,
    // not left out.
    SyncResult sync;
    sync.ok = true;
    sync.provider = "webdav";
    sync.uploaded = 2;
    sync.conflicts = {"a.md"};
    sync.skipped_files = {"b.bin"};
    sync.message = "done";
    sync.synced_at_ms = 17;
    // An empty list of preserved edits leaves its key out; a non-empty one stands after `conflicts`.
    EXPECT_EQ(
        json::write(sync),
        R"({"ok":true,"provider":"webdav","uploaded":2,"downloaded":0,"deleted":0,"conflicts":["a.md"],)"
        R"("skipped_files":["b.bin"],"message":"done","synced_at_ms":17})");
    // The same record is written again with this one list filled, so the only difference between
    // the two outputs is the extra key and its place.
    sync.preserved_edits = {"c.md"};
    EXPECT_EQ(
        json::write(sync),
        R"({"ok":true,"provider":"webdav","uploaded":2,"downloaded":0,"deleted":0,"conflicts":["a.md"],)"
        R"("preserved_edits":["c.md"],"skipped_files":["b.bin"],"message":"done","synced_at_ms":17})");

    // An empty optional is written as null and keeps its key, unlike the empty list of preserved
    // edits above.
    WikiLinkItem link{"Target", std::nullopt, std::nullopt, 3, "see [[Target]]"};
    EXPECT_EQ(json::write(link),
              R"({"target":"Target","alias":null,"heading":null,"line":3,"context":"see [[Target]]"})");

    // The leaf has no children and still writes "children":[], so a reader finds the key on files
    // as well as folders.
    TreeNode leaf{"a.md", "dir/a.md", false, "md", 5, {}};
    TreeNode dir{"dir", "dir", true, "dir", 6, {leaf}};
    // The tree holds one folder, which holds the leaf, so the writer has to recurse through
    // TreeNode. The last member is the empty index and becomes null.
    OpenedVault opened{"/home/u/Vault", "Vault", {dir}, std::nullopt};
    EXPECT_EQ(
        json::write(opened),
        R"({"path":"/home/u/Vault","name":"Vault","tree":[{"name":"dir","path":"dir","is_dir":true,)"
        R"("file_type":"dir","modified_ms":6,"children":[{"name":"a.md","path":"dir/a.md","is_dir":false,)"
        R"("file_type":"md","modified_ms":5,"children":[]}]}],"index":null})");

    NoteMeta meta;
    meta.path = "n.md";
    meta.title = "n";
    meta.headings = {{2, "H", 4}};
    meta.tags = {"t"};
    // A list of pairs, not a map: it is written as arrays of two, [["a","x"],["b","y"]], in the
    // order given here.
    meta.frontmatter = {{"a", "x"}, {"b", "y"}};
    meta.modified_ms = 9;
    meta.word_count = 12;
    // Wikilinks and aliases were left unset in meta and appear as empty arrays within the scan
    // result.
    IndexScanResult scan{{meta}, 1, {"big.md"}, 0};
    EXPECT_EQ(
        json::write(scan),
        R"({"notes":[{"path":"n.md","title":"n","headings":[{"level":2,"text":"H","line":4}],"wikilinks":[],)"
        R"("tags":["t"],"aliases":[],"frontmatter":[["a","x"],["b","y"]],"modified_ms":9,"word_count":12}],)"
        R"("skipped_count":1,"skipped_files":["big.md"],"reused":0})");

    // The four bytes of the emoji are written as they are, not as an escape. The second range fits
    // the last x when counted in UTF-16 units, where the emoji takes two: x 0, space 1, emoji 2
    // and 3, space 4, x 5. The writer passes the numbers through unchanged.
    SearchMatch match{1, "x \xF0\x9F\x98\x80 x", 0, 1, {{0, 1}, {5, 6}}};
    std::vector<SearchHit> hits{{"a.md", "a", {match}, 1, 2}, {"b.md", "b", {}, 3, 4}};
    EXPECT_EQ(
        json::write(hits),
        "[{\"path\":\"a.md\",\"title\":\"a\",\"matches\":[{\"line\":1,\"line_text\":\"x \xF0\x9F\x98\x80 x\","
        "\"start\":0,\"end\":1,\"ranges\":[[0,1],[5,6]]}],\"line_count\":1,\"occurrence_count\":2},"
        "{\"path\":\"b.md\",\"title\":\"b\",\"matches\":[],\"line_count\":3,\"occurrence_count\":4}]");

    // JSON has no NaN, so the score is written as null and the rest of the answer stays valid. 0.5
    // is exact in binary and prints without extra digits.
    AiAnswer answer{"yes", {{"a.md", "a", std::numeric_limits<float>::quiet_NaN()}, {"b.md", "b", 0.5f}}};
    EXPECT_EQ(
        json::write(answer),
        R"({"answer":"yes","sources":[{"path":"a.md","title":"a","score":null},{"path":"b.md","title":"b","score":0.5}]})");
    // Infinity has no JSON form either and is written as null in the same way.
    PreviewSource preview{"p.md", "p", "ex", std::numeric_limits<float>::infinity()};
    EXPECT_EQ(json::write(preview), R"({"path":"p.md","title":"p","excerpt":"ex","score":null})");

    EXPECT_EQ(json::write(UpdateInfo{"1.0.1", "1.0.2", true, "notes", "https://u/x.deb", "ab"}),
              R"({"current_version":"1.0.1","latest_version":"1.0.2","has_update":true,"notes":"notes",)"
              R"("download_url":"https://u/x.deb","sha256":"ab"})");
    // The negative time shows that created_ms is signed and written with its sign.
    EXPECT_EQ(json::write(BackupEntry{"id", -5, 2, 300, true}),
              R"({"id":"id","created_ms":-5,"files":2,"bytes":300,"automatic":true})");
    EXPECT_EQ(json::write(DraftList{{{"i", "r", "p.md", 4}}, 1}),
              R"({"items":[{"id":"i","revision":"r","path":"p.md","updated":4}],"unreadable":1})");
    // The two kinds of absence stay apart: a missing copy text is null, while an empty hash stays
    // an empty string.
    EXPECT_EQ(json::write(SyncConflictDetail{"o", std::nullopt, "h1", ""}),
              R"({"original_text":"o","copy_text":null,"original_hash":"h1","copy_hash":""})");
    // At the top level, too, an empty optional, list or string is still a complete JSON value:
    // null, [] or "".
    EXPECT_EQ(json::write(std::optional<PendingShare>{}), "null");
    EXPECT_EQ(json::write(std::vector<TrashEntry>{}), "[]");
    EXPECT_EQ(json::write(std::string()), R"("")");
    EXPECT_EQ(json::write(std::vector<SnapshotInfo>{{"s", "a.md", 1, 2}}),
              R"([{"id":"s","rel_path":"a.md","timestamp_ms":1,"size_bytes":2}])");
    EXPECT_EQ(json::write(std::vector<SyncHistoryEntry>{{"dav-1", "2024-01-01 10:00", "WebDAV: ok"}}),
              R"([{"id":"dav-1","timestamp":"2024-01-01 10:00","summary":"WebDAV: ok"}])");
}

// The records that were written as objects above must also read from arrays, and the two forms may
// be mixed in one document.
TEST(JsonReplies, IndexEntriesReadBackFromTheCache) {
    struct MetaCase {
        std::string document;
        std::string error;  // empty: reads
    };
    // The first wiki link is an array, where all five places are filled and null marks the missing
    // alias. The second is an object that leaves out alias and heading.
    const std::string good =
        R"({"path":"n.md","title":"n","headings":[[1,"H",2]],"wikilinks":[["t",null,"h",3,"c"],{"target":"u","line":4,"context":"d"}],)"
        R"("tags":[],"aliases":["al"],"frontmatter":[["k","v"]],"modified_ms":9,"word_count":1})";
    // An array link with four elements fails because context, the fifth field, has no default; the
    // object form fails for the same reason, by name. A heading level of 300 is past the 255 of a
    // u8.
    const MetaCase cases[] = {
        {good, ""},
        {"{}", "missing field `path` at line 1 column 1"},
        {"[]", "invalid length 0, expected struct NoteMeta with 9 elements at line 1 column 1"},
        {R"({"path":"n.md","title":"n","headings":[[300,"H",2]]})",
         "invalid value: integer `300`, expected u8 at line 1 column 43"},
        {R"({"path":"n.md","title":"n","headings":[[1,"H",-1]]})",
         "invalid value: integer `-1`, expected usize at line 1 column 48"},
        {R"({"path":"n.md","title":"n","wikilinks":[["t",null,null,1]]})",
         "invalid length 4, expected struct WikiLinkItem with 5 elements at line 1 column 56"},
        {R"({"path":"n.md","title":"n","wikilinks":[{"target":"t","line":1}]})",
         "missing field `context` at line 1 column 62"},
        {R"({"modified_ms":"x"})", "invalid type: string \"x\", expected u64 at line 1 column 18"},
        {R"({"word_count":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 17"},
        {R"({"frontmatter":[["a","b","c"]]})", "trailing characters at line 1 column 26"},
        {R"({"headings":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto r = json::read_text<NoteMeta>(c.document);
        if (c.error.empty()) {
            // Stops before the lines below index into lists that would be empty after a failed
            // read.
            ASSERT_TRUE(r.ok()) << r.message();
            EXPECT_EQ(r->wikilinks[0].heading, "h");
            // The key is absent from the second link, which reads the same as the null given in
            // the first.
            EXPECT_FALSE(r->wikilinks[1].alias);
            EXPECT_EQ(r->frontmatter[0].second, "v");
            // Whatever form was read, writing gives the object form with its keys in field order,
            // and the omitted alias and heading come back as null.
            EXPECT_EQ(
                json::write(*r),
                R"({"path":"n.md","title":"n","headings":[{"level":1,"text":"H","line":2}],"wikilinks":[)"
                R"({"target":"t","alias":null,"heading":"h","line":3,"context":"c"},)"
                R"({"target":"u","alias":null,"heading":null,"line":4,"context":"d"}],"tags":[],"aliases":["al"],)"
                R"("frontmatter":[["k","v"]],"modified_ms":9,"word_count":1})");
        } else {
            ASSERT_FALSE(r.ok()) << c.document;
            EXPECT_EQ(r.message(), c.error);
        }
    }
}

// Arguments arrive as parsed values, so the errors carry no position and surplus array elements
// are reported by length.
TEST(JsonReplies, ChatAndSearchArguments) {
    struct ArgCase {
        std::string document;
        std::string error;
    };
    const ArgCase sources[] = {
        {R"([{"path":"a","title":"t","excerpt":"e","score":0.5,"other":1}])", ""},
        {R"([["a","t","e",0.5]])", ""},
        {R"([["a","t","e",1]])", ""},
        {R"([{"excerpt":"e","score":1}])", "missing field `path`"},
        {R"([["a","t","e"]])", "invalid length 3, expected struct PreviewSource with 4 elements"},
        {R"([["a","t","e",0.5,5]])", "invalid length 5, expected fewer elements in array"},
        {R"([{"path":"a","title":"t","excerpt":"e","score":"x"}])",
         "invalid type: string \"x\", expected f32"},
        {R"({"path":"a"})", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {"[5]", "invalid type: integer `5`, expected struct PreviewSource"},
    };
    for (const auto& c : sources) {
        // Dereferenced unchecked, so the documents above must be valid JSON even where their shape
        // is wrong.
        auto r = json::read_list<PreviewSource>(*json::parse_value(c.document));
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.message();
            // Guards the index below.
            ASSERT_EQ(r->size(), 1u);
            EXPECT_EQ((*r)[0].path, "a");
        } else {
            ASSERT_FALSE(r.ok()) << c.document;
            EXPECT_EQ(r.message(), c.error);
        }
    }
    // An integer in the score's place is converted to float, so a caller may send 1 instead of
    // 1.0.
    EXPECT_EQ(json::read_list<PreviewSource>(*json::parse_value(R"([["a","t","e",1]])"))->at(0).score, 1.0f);
    EXPECT_EQ(json::read_list<AiChatMessage>(*json::parse_value("[{}]")).message(), "missing field `role`");
    EXPECT_EQ(json::read_list<AiChatMessage>(*json::parse_value(R"([["user"]])")).message(),
              "invalid length 1, expected struct AiChatMessage with 2 elements");
    // The array form of a page is the list of paths followed by the offset. The outer array is the
    // record itself, not a list of pages.
    auto page = json::read_record<SearchPage>(*json::parse_value(R"([["a.md","b.md"],20])"));
    ASSERT_TRUE(page.ok()) << page.message();
    EXPECT_EQ(page->offset, 20u);
    // Offset has no default, so an empty list of paths is accepted but a missing offset is not.
    EXPECT_EQ(json::read_record<SearchPage>(*json::parse_value(R"({"paths":[]})")).message(),
              "missing field `offset`");
    // The history is a bare list at the top level. An object in its place fails before its brace
    // is read, hence column 0.
    auto history = json::read_text<std::vector<SyncHistoryEntry>>("{}");
    EXPECT_EQ(history.message(), "invalid type: map, expected a sequence at line 1 column 0");
}

}  // namespace
}  // namespace lumaret
