// The record rules: object and array form, presence rules, repeated and unknown keys, number
// ranges, lists, maps and pairs, read from JSON text and from a parsed value.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace lumaret {
namespace {

// A tab-like record: two field defaults, two required fields, one string-or-null without default.
struct Tab {
    // Both flags are registered as FIELD_DEFAULT, so an absent key reads as false. An explicit
    // null is still an error: the default stands in for a missing key, not for a wrong value.
    bool preview = false;
    bool pinned = false;
    // These two have no default. An object without them fails, and the error names the first one
    // missing in field order: {} reports tab_type, and once that is given the error moves on to
    // title.
    std::string tab_type;
    std::string title;
    // In object form an absent key and a null both leave this empty, a string sets it and a number
    // fails. In array form its place must still be filled: four elements fail with "invalid length
    // 4", while a null in fifth place reads.
    std::optional<std::string> path;
};

// A record whose every field comes from its default record (in-class initialisers).
struct Endpoint {
    // These initialisers are what a missing field falls back to, because the field table marks the
    // fields RECORD_DEFAULT. Changing one changes what a partial document reads as, and the
    // expectations in RecordDefaultsFillWhatIsMissing with it.
    std::string provider = "ollama";
    std::string base_url = "http://127.0.0.1:11434/v1";
    std::string api_key;
    std::string model = "llama3.2";
};

// No field is required here, so {} reads as a pane with no tabs, no active tab and an empty mode.
// The tabs inside keep their own required fields, and a bad tab fails the whole pane.
struct Pane {
    std::vector<Tab> open_tabs;
    std::optional<std::string> active_tab_id;
    std::string mode;
};

// The members differ in width and sign so that each integer error text can be provoked: u8, u32,
// u64 and i64 have different bounds. A number past a bound is an error, not wrapped or clamped.
struct Numbers {
    uint32_t width = 0;
    uint64_t big = 0;
    uint8_t level = 0;
    int64_t when = 0;
    // A float follows another rule than the integers: a value past its range still reads and
    // becomes infinity. It also takes a JSON integer, so 1 reads as 1.0.
    float score = 0;
    double ratio = 0;
    // Same C++ type as big, but registered with the type name "usize", so -1 is reported as
    // "expected usize" here and as "expected u64" there.
    uint64_t count = 0;
};

// Gathers the container types in one record. The reader goes through them recursively, so an error
// deep inside an element comes out as the error of the whole Holder.
struct Holder {
    std::vector<std::string> bookmarks;
    std::map<std::string, bool> flags;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::map<std::string, Endpoint> endpoints;
    // Null and {} differ here: null leaves the optional empty, while {} gives a present Pane
    // filled from its field defaults.
    std::optional<Pane> pane;
    // Takes any JSON value as it stands and writes back to the same text. Its nested arrays count
    // towards the depth limit just as those of a skipped key do.
    json::Value extra;
};

// A record with a defaults() of its own beside a field default whose in-class value is not used.
struct Counter {
    // The 0 here is not what a missing key reads as: the field is RECORD_DEFAULT, and defaults()
    // puts 5 in its place.
    uint32_t interval = 0;
    std::string mode;
    uint32_t other = 7;
};

}  // namespace

// The unnamed namespace is closed before these specialisations and opened again after them,
// because an explicit specialisation must stand in a namespace that encloses the primary template,
// and an unnamed one beside it does not.
template <>
struct json::Record<Tab> {
    // Appears in error texts as "expected struct Tab", so the tests depend on this exact spelling.
    static constexpr std::string_view name = "Tab";
    // The order of this tuple is the order of the array form, and its size is the count in "with 5
    // elements". In [false, true, "md", "T", null] the second value therefore sets pinned. Moving
    // an entry changes what existing arrays mean, although the object form goes on working.
    static constexpr auto fields = std::make_tuple(json::field("preview", &Tab::preview, json::FIELD_DEFAULT),
                                                   json::field("pinned", &Tab::pinned, json::FIELD_DEFAULT),
                                                   json::field("tab_type", &Tab::tab_type, json::REQUIRED),
                                                   json::field("title", &Tab::title, json::REQUIRED),
                                                   json::field("path", &Tab::path, json::OPTIONAL_STRING));
};

template <>
struct json::Record<Endpoint> {
    static constexpr std::string_view name = "Endpoint";
    // Provider stands first, so the one-element array ["x"] sets it and the other three come from
    // the default record. With no field lacking a default, even [] reads.
    static constexpr auto fields =
        std::make_tuple(json::field("provider", &Endpoint::provider, json::RECORD_DEFAULT),
                        json::field("base_url", &Endpoint::base_url, json::RECORD_DEFAULT),
                        json::field("api_key", &Endpoint::api_key, json::RECORD_DEFAULT),
                        json::field("model", &Endpoint::model, json::RECORD_DEFAULT));
};

template <>
struct json::Record<Pane> {
    static constexpr std::string_view name = "Pane";
    // The array form follows this order too: [[],null,"x"] gives no tabs, no active tab and the
    // mode "x". The null is accepted because active_tab_id is an optional.
    static constexpr auto fields =
        std::make_tuple(json::field("open_tabs", &Pane::open_tabs, json::FIELD_DEFAULT),
                        json::field("active_tab_id", &Pane::active_tab_id, json::FIELD_DEFAULT),
                        json::field("mode", &Pane::mode, json::FIELD_DEFAULT));
};

template <>
struct json::Record<Numbers> {
    static constexpr std::string_view name = "Numbers";
    // The last entry passes a type name of its own. The others leave it out and are reported by
    // their C++ type, such as u32 for uint32_t and f64 for double.
    static constexpr auto fields =
        std::make_tuple(json::field("width", &Numbers::width, json::FIELD_DEFAULT),
                        json::field("big", &Numbers::big, json::FIELD_DEFAULT),
                        json::field("level", &Numbers::level, json::FIELD_DEFAULT),
                        json::field("when", &Numbers::when, json::FIELD_DEFAULT),
                        json::field("score", &Numbers::score, json::FIELD_DEFAULT),
                        json::field("ratio", &Numbers::ratio, json::FIELD_DEFAULT),
                        json::field("count", &Numbers::count, json::FIELD_DEFAULT, "usize"));
};

template <>
struct json::Record<Holder> {
    static constexpr std::string_view name = "Holder";
    // The member types choose the reader: a vector expects a sequence, a map an object, and a pair
    // an array of exactly two. Endpoint and Pane values go through their own Record tables, so
    // both their object and array forms work in here.
    static constexpr auto fields =
        std::make_tuple(json::field("bookmarks", &Holder::bookmarks, json::FIELD_DEFAULT),
                        json::field("flags", &Holder::flags, json::FIELD_DEFAULT),
                        json::field("pairs", &Holder::pairs, json::FIELD_DEFAULT),
                        json::field("endpoints", &Holder::endpoints, json::FIELD_DEFAULT),
                        json::field("pane", &Holder::pane, json::FIELD_DEFAULT),
                        json::field("extra", &Holder::extra, json::FIELD_DEFAULT));
};

template <>
struct json::Record<Counter> {
    static constexpr std::string_view name = "Counter";
    // Supplies the values for RECORD_DEFAULT fields instead of a plain Counter. The returned
    // record still carries other = 7, but that field is FIELD_DEFAULT and does not draw on it, so
    // a missing other reads as 0.
    static Counter defaults() {
        Counter c;
        c.interval = 5;
        c.mode = "auto";
        return c;
    }
    static constexpr auto fields =
        std::make_tuple(json::field("interval", &Counter::interval, json::RECORD_DEFAULT),
                        json::field("mode", &Counter::mode, json::RECORD_DEFAULT),
                        json::field("other", &Counter::other, json::FIELD_DEFAULT));
};

namespace {

// One document, read as JSON text and as a parsed command argument.
template <typename T>
struct Case {
    std::string document;
    std::string text_error;    // empty: the text reads
    // Both texts are written out because they can differ by more than the position. Six elements
    // for a Tab give "trailing characters" from text, where reading stops at the sixth, but
    // "invalid length 6" from a parsed value, whose length is known.
    std::string parsed_error;  // empty: the parsed value reads
    // Optional. It is called on the record from text and again on the one from the parsed value,
    // so it may only state what holds for both.
    std::function<void(const T&)> check;
};

// Sends each document through both readers and compares the exact messages. T has to be named at
// the call, as in run<Tab>, since it cannot be deduced from a braced list. A failed ASSERT returns
// from this function, so the remaining cases of that call do not run.
template <typename T>
void run(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        // The cases share the same assertion lines, so without this trace a failure would not tell
        // which document caused it.
        SCOPED_TRACE("document: " + c.document);
        auto text = json::read_text<T>(c.document);
        if (c.text_error.empty()) {
            // Has to be an ASSERT: the next line dereferences the result, which holds a record
            // only on success.
            ASSERT_TRUE(text.ok()) << text.message();
            if (c.check) c.check(*text);
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.message(), c.text_error);
        }
        auto parsed = json::parse_value(c.document);
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.message(), c.parsed_error);
            continue;
        }
        // Called without a source, this applies the rules for parsed values: its messages have no
        // position and a repeated key is not an error.
        auto arg = json::read_record<T>(*parsed);
        if (c.parsed_error.empty()) {
            ASSERT_TRUE(arg.ok()) << arg.message();
            if (c.check) c.check(*arg);
        } else {
            ASSERT_FALSE(arg.ok());
            EXPECT_EQ(arg.message(), c.parsed_error);
        }
    }
}

TEST(JsonRecords, ObjectAndArrayFormsOfARecordWithRequiredFields) {
    run<Tab>({
        {"{}", "missing field `tab_type` at line 1 column 1", "missing field `tab_type`"},
        {"{\n  \"tab_type\": \"md\"\n}", "missing field `title` at line 3 column 0", "missing field `title`"},
        {R"({"tab_type":"md","title":"T"})", "", "",
         [](const Tab& t) {
             // Neither flag nor path is in the document, so these three results come from the
             // presence rules alone.
             EXPECT_FALSE(t.preview);
             EXPECT_FALSE(t.pinned);
             EXPECT_EQ(t.tab_type, "md");
             EXPECT_EQ(t.title, "T");
             EXPECT_FALSE(t.path.has_value());
         }},
        // Keys the record does not declare are passed over, whatever their form or value.
        {R"({"tab_type":"md","title":"T","tabType":"x","Title":5,"extra":{"deep":[1,{"x":[]}]},"preview":true})",
         "", "", [](const Tab& t) { EXPECT_TRUE(t.preview); }},
        {R"({"tab_type":"md","title":"T","extra":[1,}})", "expected value at line 1 column 41",
         "expected value at line 1 column 41"},
        // A passed-over value is checked for form, not converted: its text must be valid UTF-8, but
        // a number's range does not matter (only a full parse converts it).
        {"{\"tab_type\":\"md\",\"title\":\"T\",\"x\":\"\xFF\"}",
         "invalid unicode code point at line 1 column 36", "invalid unicode code point at line 1 column 36"},
        {R"({"tab_type":"md","title":"T","x":1e400})", "", "number out of range at line 1 column 38"},
        {R"({"tab_type":"md","title":"T","path":null})", "", "", [](const Tab& t) { EXPECT_FALSE(t.path); }},
        {R"({"tab_type":"md","title":"T","path":"a/b.md"})", "", "",
         [](const Tab& t) { EXPECT_EQ(t.path, "a/b.md"); }},
        // null is never a request for the default.
        {R"({"tab_type":"md","title":"T","preview":null})",
         "invalid type: null, expected a boolean at line 1 column 43",
         "invalid type: null, expected a boolean"},
        {R"({"tab_type":"md","title":"T","path":5})",
         "invalid type: integer `5`, expected a string at line 1 column 37",
         "invalid type: integer `5`, expected a string"},
        {"{\n  \"tab_type\": \"md\",\n  \"title\": 5\n}",
         "invalid type: integer `5`, expected a string at line 3 column 12",
         "invalid type: integer `5`, expected a string"},
        // A repeated key is an error only in stored text; a parsed argument keeps the later value.
        {R"({"tab_type":"md","title":"T","title":"U"})", "duplicate field `title` at line 1 column 36", "",
         [](const Tab& t) { EXPECT_EQ(t.title, "U"); }},
        // Text is read in document order, a parsed object in the byte order of its keys.
        {R"({"title":5,"tab_type":6})", "invalid type: integer `5`, expected a string at line 1 column 10",
         "invalid type: integer `6`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected struct Tab at line 1 column 3",
         "invalid type: string \"x\", expected struct Tab"},
        {"null", "invalid type: null, expected struct Tab at line 1 column 4",
         "invalid type: null, expected struct Tab"},
        // Array form: defaults fill a short array only up to the first field without one.
        {"[]", "invalid length 2, expected struct Tab with 5 elements at line 1 column 1",
         "invalid length 2, expected struct Tab with 5 elements"},
        {"[true]", "invalid length 2, expected struct Tab with 5 elements at line 1 column 5",
         "invalid length 2, expected struct Tab with 5 elements"},
        {R"([false,false,"md","T"])",
         "invalid length 4, expected struct Tab with 5 elements at line 1 column 21",
         "invalid length 4, expected struct Tab with 5 elements"},
        {R"([false, true, "md", "T", null ])", "", "",
         [](const Tab& t) {
             // The array holds false, then true, so this fails if the first two entries of the
             // field table change places.
             EXPECT_TRUE(t.pinned);
             EXPECT_EQ(t.title, "T");
             EXPECT_FALSE(t.path);
         }},
        {R"([null,false,"md","T",null])", "invalid type: null, expected a boolean at line 1 column 5",
         "invalid type: null, expected a boolean"},
        {R"([false,false,"md","T",null,1])", "trailing characters at line 1 column 28",
         "invalid length 6, expected fewer elements in array"},
        {R"([false,false,"md","T",null,])", "trailing comma at line 1 column 28",
         "trailing comma at line 1 column 28"},
        {R"([false,false,"md","T",null 1])", "trailing characters at line 1 column 28",
         "expected `,` or `]` at line 1 column 28"},
    });
}

// Nothing is required in these two records, so only a wrong type or too many array elements can
// fail. Five strings for the four Endpoint fields stop the text reader at column 18, where the
// fifth begins; the parsed form reports the length 5.
TEST(JsonRecords, RecordDefaultsFillWhatIsMissing) {
    run<Endpoint>({
        {R"({"model":"m"})", "", "",
         [](const Endpoint& e) {
             EXPECT_EQ(e.provider, "ollama");
             EXPECT_EQ(e.base_url, "http://127.0.0.1:11434/v1");
             // Has no initialiser, so its record default is simply the empty string.
             EXPECT_EQ(e.api_key, "");
             EXPECT_EQ(e.model, "m");
         }},
        {R"(["x"])", "", "",
         [](const Endpoint& e) {
             // The only element goes to the first field; the check below shows a field past the
             // end of the array taking its default.
             EXPECT_EQ(e.provider, "x");
             EXPECT_EQ(e.model, "llama3.2");
         }},
        {"[]", "", "", [](const Endpoint& e) { EXPECT_EQ(e.provider, "ollama"); }},
        {R"({"provider":null})", "invalid type: null, expected a string at line 1 column 16",
         "invalid type: null, expected a string"},
        {R"(["a","b","c","d","e"])", "trailing characters at line 1 column 18",
         "invalid length 5, expected fewer elements in array"},
        {"5", "invalid type: integer `5`, expected struct Endpoint at line 1 column 1",
         "invalid type: integer `5`, expected struct Endpoint"},
    });
    // Sets the two kinds of default side by side: interval and mode come from defaults(), other
    // from its type's empty value.
    run<Counter>({
        {"{}", "", "",
         [](const Counter& c) {
             EXPECT_EQ(c.interval, 5u);
             EXPECT_EQ(c.mode, "auto");
             EXPECT_EQ(c.other, 0u);  // a field default is the empty value, not the in-class one
         }},
        {"[9]", "", "",
         [](const Counter& c) {
             // A given element replaces the record default of 5, while mode, past the end of the
             // array, still gets "auto".
             EXPECT_EQ(c.interval, 9u);
             EXPECT_EQ(c.mode, "auto");
         }},
    });
}

// Two kinds of failure are told apart. An integer that fits 64 bits but not the field is an
// "invalid value". A number with a fraction or an exponent, or an integer beyond 64 bits, counts
// as floating point and is an "invalid type", even when whole, as 1.0 and 1e3 are.
TEST(JsonRecords, NumbersAtAndPastTheirBounds) {
    struct NumberCase {
        std::string field;
        // Raw JSON pasted into the document, so a string case must bring its own quotes.
        std::string value;
        std::string error;  // without position; empty: reads
        size_t column = 0;  // 0: right after the value, just before the closing brace
    };
    // The bounds come in pairs, the last value that reads and the first that does not: 4294967295
    // and 4294967296 for u32. For i64, 9223372036854775808 still fits an unsigned 64-bit integer
    // and is reported as one, while -9223372036854775809 fits neither kind and is reported as the
    // rounded floating point -9223372036854776000.0. Likewise -0 counts as floating point, since
    // an integer cannot keep its sign.
    const NumberCase cases[] = {
        {"width", "4294967295", ""},
        {"width", "0", ""},
        {"width", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"width", "-1", "invalid value: integer `-1`, expected u32"},
        {"width", "250.5", "invalid type: floating point `250.5`, expected u32"},
        {"width", "1.0", "invalid type: floating point `1.0`, expected u32"},
        {"width", "1e3", "invalid type: floating point `1000.0`, expected u32"},
        {"width", "\"5\"", "invalid type: string \"5\", expected u32"},
        {"width", "true", "invalid type: boolean `true`, expected u32"},
        {"width", "null", "invalid type: null, expected u32"},
        // A container of the wrong kind is reported where it begins, before its bracket.
        {"width", "[]", "invalid type: sequence, expected u32", 9},
        {"width", "{}", "invalid type: map, expected u32", 9},
        {"big", "18446744073709551615", ""},
        {"big", "18446744073709551616",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"big", "-5", "invalid value: integer `-5`, expected u64"},
        {"big", "-0", "invalid type: floating point `-0.0`, expected u64"},
        {"big", "1e-7", "invalid type: floating point `0.0000001`, expected u64"},
        {"level", "255", ""},
        {"level", "256", "invalid value: integer `256`, expected u8"},
        {"when", "-9223372036854775808", ""},
        {"when", "9223372036854775807", ""},
        {"when", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"when", "-9223372036854775809",
         "invalid type: floating point `-9223372036854776000.0`, expected i64"},
        {"score", "1", ""},
        {"score", "-2.5e-3", ""},
        {"score", "\"x\"", "invalid type: string \"x\", expected f32"},
        {"ratio", "null", "invalid type: null, expected f64"},
        {"count", "-1", "invalid value: integer `-1`, expected usize"},
        {"count", "18446744073709551615", ""},
    };
    for (const auto& c : cases) {
        // Builds a document with a single field, such as {"width":-1}. It is 12 characters long,
        // so the value ends at column 11, which is size() - 1.
        std::string doc = "{\"" + c.field + "\":" + c.value + "}";
        SCOPED_TRACE(doc);
        auto text = json::read_text<Numbers>(doc);
        // The parse result is dereferenced unchecked, so each value in the table must be valid
        // JSON that a full parse accepts; one like 1e400 does not belong here.
        auto parsed = json::read_record<Numbers>(*json::parse_value(doc));
        if (c.error.empty()) {
            EXPECT_TRUE(text.ok()) << text.message();
            EXPECT_TRUE(parsed.ok()) << parsed.message();
            continue;
        }
        // Both readers must have failed before their messages are compared.
        ASSERT_FALSE(text.ok());
        ASSERT_FALSE(parsed.ok());
        // From text the error stands right after the offending value, just before the closing brace.
        size_t column = c.column ? c.column : doc.size() - 1;
        // For these cases the text message is the parsed one plus a position. The explicit column
        // 9 for [] and {} is the length of {"width": before the bracket.
        EXPECT_EQ(text.message(), c.error + " at line 1 column " + std::to_string(column));
        EXPECT_EQ(parsed.message(), c.error);
    }
    // The table above checks only that the bounds are accepted. This document checks that they
    // arrive unchanged; a detour through double would lose the last digits of
    // 18446744073709551615.
    auto n = json::read_text<Numbers>(
        R"({"width":4294967295,"big":18446744073709551615,"level":255,"when":-9223372036854775808,"score":1,"ratio":0.1,"count":3})");
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(n->width, 4294967295u);
    EXPECT_EQ(n->big, UINT64_MAX);
    EXPECT_EQ(n->level, 255);
    EXPECT_EQ(n->when, INT64_MIN);
    EXPECT_EQ(n->score, 1.0f);
    // Compared exactly on purpose: the text 0.1 must give the same double as the C++ literal.
    EXPECT_EQ(n->ratio, 0.1);
    // 1e39 lies past the largest float, about 3.4e38, while -1e300 fits a double. The document
    // reads without an error.
    auto huge = json::read_text<Numbers>(R"({"score":1e39,"ratio":-1e300})");
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(std::isinf(huge->score));  // past the float range the nearest value is infinity
}

// Covers values inside values. Errors name the innermost mismatch and give no path to it; from
// text, only the position tells where it was.
TEST(JsonRecords, ListsMapsPairsAndNestedRecords) {
    run<Holder>({
        {R"({"bookmarks":null})", "invalid type: null, expected a sequence at line 1 column 17",
         "invalid type: null, expected a sequence"},
        {R"({"bookmarks":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 16",
         "invalid type: string \"a\", expected a sequence"},
        {R"({"bookmarks":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 19",
         "invalid type: integer `1`, expected a string"},
        {R"({"bookmarks":[]})", "", "", [](const Holder& h) { EXPECT_TRUE(h.bookmarks.empty()); }},
        // A map takes a repeated key's later value from either source.
        {R"({"flags":{"a":true,"b":true,"a":false}})", "", "",
         [](const Holder& h) {
             // The repeated key a ends up false and leaves a single entry. Unlike a repeated
             // record field, this is no error in stored text either.
             EXPECT_EQ(h.flags, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
         }},
        {R"({"flags":[]})", "invalid type: sequence, expected a map at line 1 column 9",
         "invalid type: sequence, expected a map"},
        {R"({"flags":{"a":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 15",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"pairs":[["a","x"],["b","y"]]})", "", "",
         [](const Holder& h) {
             // Guards the index below: with fewer than two pairs, h.pairs[1] would read past the
             // end.
             ASSERT_EQ(h.pairs.size(), 2u);
             EXPECT_EQ(h.pairs[1], (std::pair<std::string, std::string>{"b", "y"}));
         }},
        {R"({"pairs":[[]]})", "invalid length 0, expected a tuple of size 2 at line 1 column 11",
         "invalid length 0, expected a tuple of size 2"},
        {R"({"pairs":[["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 14",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"pairs":[["a","b","c"]]})", "trailing characters at line 1 column 20",
         "invalid length 3, expected fewer elements in array"},
        {R"({"pairs":["a"]})", "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 13",
         "invalid type: string \"a\", expected a tuple of size 2"},
        {R"({"pairs":[{"0":"a","1":"b"}]})",
         "invalid type: map, expected a tuple of size 2 at line 1 column 10",
         "invalid type: map, expected a tuple of size 2"},
        {R"({"endpoints":{"v1":{"model":"x"},"v2":["p"]}})", "", "",
         [](const Holder& h) {
             // v1 is given as an object and v2 as an array, so one map may mix both record forms.
             ASSERT_EQ(h.endpoints.size(), 2u);
             EXPECT_EQ(h.endpoints.at("v1").model, "x");
             // Missing fields of a nested record are filled by that record's own defaults, here
             // Endpoint's, and not by the Holder around it.
             EXPECT_EQ(h.endpoints.at("v1").provider, "ollama");
             EXPECT_EQ(h.endpoints.at("v2").provider, "p");
         }},
        {R"({"endpoints":{"v1":"x"}})",
         "invalid type: string \"x\", expected struct Endpoint at line 1 column 22",
         "invalid type: string \"x\", expected struct Endpoint"},
        {R"({"pane":null})", "", "", [](const Holder& h) { EXPECT_FALSE(h.pane); }},
        {R"({"pane":{}})", "", "",
         [](const Holder& h) {
             // Stops the lambda if the pane is empty, before the lines below dereference it.
             ASSERT_TRUE(h.pane);
             EXPECT_TRUE(h.pane->open_tabs.empty());
             EXPECT_FALSE(h.pane->active_tab_id);
             EXPECT_EQ(h.pane->mode, "");
         }},
        {R"({"pane":[[],null,"x"]})", "", "", [](const Holder& h) { EXPECT_EQ(h.pane->mode, "x"); }},
        // The first element that fails fails the list and everything that holds it.
        {R"({"pane":{"open_tabs":[{"tab_type":"a","title":"b"},5]}})",
         "invalid type: integer `5`, expected struct Tab at line 1 column 52",
         "invalid type: integer `5`, expected struct Tab"},
        {R"({"pane":{"open_tabs":[{"tab_type":"a"}]}})", "missing field `title` at line 1 column 37",
         "missing field `title`"},
        {R"({"extra":{"k":[1,"two",null,-2.5]}})", "", "",
         [](const Holder& h) { EXPECT_EQ(json::write(h.extra), R"({"k":[1,"two",null,-2.5]})"); }},
    });
}

// Up to 127 levels read and the 128th fails. The record's object takes one level, so 126 arrays
// below it fit and 127 do not.
TEST(JsonRecords, NestingLimitHoldsInsideRecordsAndSkippedValues) {
    // Gives balanced brackets: nested(2) is [[]].
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The first key is stored in the record and the second is passed over. Both must keep the same
    // limit, or skipping a value could recurse without bound.
    for (const char* key : {"extra", "undeclared"}) {
        // The record's own object is the first level.
        std::string ok = std::string("{\"") + key + "\":" + nested(126) + "}";
        EXPECT_TRUE(json::read_text<Holder>(ok).ok()) << key;
        std::string deep = std::string("{\"") + key + "\":" + nested(127) + "}";
        auto r = json::read_text<Holder>(deep);
        ASSERT_FALSE(r.ok()) << key;
        // find counts from zero, so the index of the first closing bracket equals the number of
        // characters before it. With "extra" that is 9 for {"extra": plus 127 opening brackets, so
        // column 136, right after the bracket that goes too deep.
        EXPECT_EQ(r.message(), "recursion limit exceeded at line 1 column " + std::to_string(deep.find(']')));
    }
}

// The outer value must be an array, and the first bad element fails the whole list with that
// element's own message, without its index.
TEST(JsonRecords, ListReadersAndOtherTypes) {
    struct ListCase {
        std::string document;
        std::string error;
    };
    const ListCase cases[] = {
        {"[]", ""},
        {"null", "invalid type: null, expected a sequence"},
        {"{}", "invalid type: map, expected a sequence"},
        {"[5]", "invalid type: integer `5`, expected struct Tab"},
        {R"([{"tab_type":"a","title":"b"},[false,false,"a","b",null,1]])",
         "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        // The parse is dereferenced unchecked, so the documents in this table must be valid JSON;
        // only their shape may be wrong.
        auto r = json::read_list<Tab>(*json::parse_value(c.document));
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.message();
        } else {
            ASSERT_FALSE(r.ok()) << c.document;
            EXPECT_EQ(r.message(), c.error);
        }
    }
    // read_as converts a value built in code, with no text behind it, so its error has no
    // position.
    EXPECT_EQ(json::read_as<std::string>(json::Value(5)).message(),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(*json::read_as<std::string>(json::Value("x")), "x");
    EXPECT_EQ(*json::read_as<uint64_t>(json::Value(7)), 7u);
    // A list at the top level follows the same rule as inside a record: a container of the wrong
    // kind is reported before its bracket, here at column 0.
    EXPECT_EQ(json::read_text<std::vector<std::string>>("{}").message(),
              "invalid type: map, expected a sequence at line 1 column 0");
    // Reading text does not end with the record: only whitespace may follow. The object ends at
    // column 28, the space is 29, and the x at 30 is the error.
    EXPECT_EQ(json::read_text<Tab>(R"({"tab_type":"a","title":"b"} x)").message(),
              "trailing characters at line 1 column 30");
}

TEST(JsonRecords, TextRulesOverAParsedDocument) {
    // A document parsed with its repeated keys kept can be read by the text rules afterwards.
    auto doc = json::parse(R"({"tab_type":"md","title":"T","title":"U"})");
    // The repeated key does not make this parse fail, so the decision about it is left to the
    // reads below.
    ASSERT_TRUE(doc.ok());
    // The position differs from the one read_text gives for the same text: 36 there, at the end of
    // the second key, and 38 here, where the second value begins.
    auto strict = json::read_record<Tab>(*doc, json::Source::Text);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.message(), "duplicate field `title` at line 1 column 38");
    // The same document is read again, so the strict read must leave it unchanged. Under these
    // rules the later value wins.
    auto lenient = json::read_record<Tab>(*doc, json::Source::Parsed);
    ASSERT_TRUE(lenient.ok()) << lenient.message();
    EXPECT_EQ(lenient->title, "U");
    // A parsed array read by the text rules gives the text message with its position, column 28
    // for the sixth element, instead of "invalid length 6".
    auto surplus = json::parse(R"([false,false,"md","T",null,1])");
    EXPECT_EQ(json::read_record<Tab>(*surplus, json::Source::Text).message(),
              "trailing characters at line 1 column 28");
}

}  // namespace
}  // namespace lumaret
