/*
 * Checks how an AppSettings record is written as JSON and read back, and how the list of recently
 * opened vaults is kept. Reading goes by two routes: a value tree from json::parse_value handed to
 * app_settings_from_value, and raw text handed to app_settings_from_json. Most documents are sent
 * down both and compared with a record built field by field from the defaults, or with an exact
 * error message. The two routes are expected to differ in positions, repeated keys and surplus
 * array elements. The tests share only constant text and build their own records, so their order
 * does not matter.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaret::settings {
namespace {

// Compared byte for byte with the writer's output, so key order, the lack of spaces and the
// explicit null for last_vault all count. The breaks between the literals mean nothing, as the
// compiler joins them. A new key or a changed default must be entered here too.
const std::string DEFAULT_TEXT =
    "{\"theme\":\"dark\",\"language\":\"ru\",\"editor_mode\":\"live\",\"font_size\":16,"
    "\"readable_line_length\":true,\"show_line_numbers\":false,\"keyboard_suggestions\":false,"
    "\"accent_color\":\"#8b5cf6\",\"auto_update_links\":true,\"recent_vaults\":[],\"last_vault\":null,"
    "\"daily_notes_folder\":\"Ежедневник\",\"templates_folder\":\"Шаблоны\",\"attachments_folder\":"
    "\"attachments\","
    "\"inbox_note\":\"Входящие.md\",\"ai_config\":{\"provider\":\"ollama\",\"base_url\":\"http://"
    "127.0.0.1:11434/v1\","
    "\"api_key\":\"\",\"model\":\"llama3.2\"},\"workspaces\":{},\"backup_auto\":{},\"sync_configs\":{}}";

// A syntax error and a refused record both come back through the same Result. The parse error
// leaves before the record reader runs, because there is no value to dereference.
Result<AppSettings> from_value_text(std::string_view text) {
    auto value = json::parse_value(text);
    if (!value.ok()) return std::move(value).error();
    return app_settings_from_value(*value);
}

// Reads a document both ways: as a parsed value and as stored text.
void expect_reads_both_ways(std::string_view text, const AppSettings& expected) {
    // ASSERT in a helper returns from the helper alone, so the calling test carries on with its
    // next document. The check must come before the dereference below it.
    auto parsed = from_value_text(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.message();
    EXPECT_EQ(*parsed, expected) << text;
    auto stored = app_settings_from_json(text);
    ASSERT_TRUE(stored.ok()) << text << ": " << stored.message();
    EXPECT_EQ(*stored, expected) << text;
}

TEST(AppSettingsRecord, EmptyFormsReadAsDefaultsAndWriteEveryKeyInOrder) {
    // One comparison of the whole text catches a key that is missing, renamed, reordered or given
    // another default.
    EXPECT_EQ(write_app_settings_json(default_app_settings()), DEFAULT_TEXT);
    expect_reads_both_ways("{}", default_app_settings());
    // An array stands for the fields in order, so an empty one simply gives none of them and each
    // keeps its default. A RecentVault has no defaults, and there an empty array is refused.
    expect_reads_both_ways("[]", default_app_settings());
    expect_reads_both_ways(" {}\n\t ", default_app_settings());

    // Russian defaults are UTF-8 of the stated lengths.
    EXPECT_EQ(DEFAULT_DAILY_NOTES_FOLDER.size(), 20u);
    // size() counts bytes, and a Cyrillic letter takes two in UTF-8. Seven letters make 14 here;
    // below, eight letters and ".md" make 16 + 3 = 19.
    EXPECT_EQ(DEFAULT_TEMPLATES_FOLDER.size(), 14u);
    EXPECT_EQ(DEFAULT_INBOX_NOTE.size(), 19u);

    // The nested defaults as written on their own.
    EXPECT_EQ(json::write(default_ai_config()),
              "{\"provider\":\"ollama\",\"base_url\":\"http://127.0.0.1:11434/"
              "v1\",\"api_key\":\"\",\"model\":\"llama3.2\"}");
    // The default settings hold an empty sync_configs map, so DEFAULT_TEXT says nothing about
    // these values and they have to be pinned separately.
    EXPECT_EQ(
        json::write(default_vault_sync_config()),
        "{\"enabled\":false,\"provider\":\"none\",\"auto_sync_on_open\":true,\"auto_sync_on_save\":true,"
        "\"sync_attachments\":false,\"auto_sync_interval_min\":5,\"webdav_preset\":\"yandex\","
        "\"webdav_url\":\"https://webdav.yandex.ru\",\"webdav_remote_dir\":\"/"
        "Lumaret\",\"webdav_username\":\"\","
        "\"webdav_password\":\"\",\"e2e_enabled\":false,\"e2e_passphrase\":\"\",\"git_remote_url\":\"\","
        "\"git_branch\":\"main\",\"git_username\":\"\",\"git_token\":\"\",\"git_author_name\":\"Lumaret\","
        "\"git_author_email\":\"lumaret@localhost\"}");
}

TEST(AppSettingsRecord, AcceptedDocumentsFillWhatIsMissingWithDefaults) {
    // The expected record starts from the defaults and changes just what the document names.
    // Because whole records are compared, the check also fails if reading disturbs some other
    // field.
    AppSettings light;
    light.theme = "light";
    expect_reads_both_ways("{\"theme\":\"light\"}", light);

    AppSettings big;
    // This is 2^32 - 1, the largest u32. One more, 4294967296, is among the refused documents in
    // the next test.
    big.font_size = 4294967295u;
    expect_reads_both_ways("{\"font_size\":4294967295}", big);

    AppSettings zero;
    // Zero passes because reading checks type and range, not whether a font size is usable. The
    // null shows that last_vault may be given explicitly as empty, which the string fields do not
    // allow.
    zero.font_size = 0;
    expect_reads_both_ways("{\"font_size\":0,\"last_vault\":null}", zero);

    // Unknown members are passed over whatever they hold; a member differing only in case is unknown.
    expect_reads_both_ways("{\"extra\":[1,{\"a\":[null]}],\"Theme\":\"light\"}", default_app_settings());

    // An array fills the leading keys in declaration order.
    AppSettings ten;
    // Each of these ten values differs from its default, so an element that is skipped or dropped
    // shows up in the comparison. The fields after recent_vaults are not reached by the array and
    // stay at their defaults.
    ten.theme = "t";
    ten.language = "en";
    ten.editor_mode = "source";
    ten.font_size = 12;
    ten.readable_line_length = false;
    ten.show_line_numbers = true;
    ten.keyboard_suggestions = true;
    ten.accent_color = "#000000";
    ten.auto_update_links = false;
    ten.recent_vaults = {{"/v", "v", 5}};
    expect_reads_both_ways(
        "[\"t\",\"en\",\"source\",12,false,true,true,\"#000000\",false,[[\"/v\",\"v\",5]]]", ten);

    // Within a map the last of two equal names wins, in both readers.
    AppSettings backup;
    // The document gives true and then false for "/v", so false must remain. Map names are data; a
    // repeated field name of the record itself is treated differently and has its own test below.
    backup.backup_auto["/v"] = false;
    expect_reads_both_ways("{\"backup_auto\":{\"/v\":true,\"/v\":false}}", backup);

    // Nested records in their array forms; a synchronisation record keeps its other defaults.
    AppSettings nested;
    // Indexing the map creates a default entry, and then the provider alone is changed. In the
    // document the array [false,"git"] gives enabled, which is false by default anyway, and then
    // provider.
    nested.sync_configs["/v"].provider = "git";
    nested.ai_config.provider = "openai";
    expect_reads_both_ways("{\"sync_configs\":{\"/v\":[false,\"git\"]},\"ai_config\":[\"openai\"]}", nested);
    // "Provider" with a capital is an unknown member, so the entry for "/v" still appears but
    // holds nothing except defaults. The "openai" provider set above stays in the expected record.
    nested.sync_configs["/v"] = default_vault_sync_config();
    expect_reads_both_ways("{\"sync_configs\":{\"/v\":{\"Provider\":\"git\"}},\"ai_config\":[\"openai\"]}",
                           nested);

    AppSettings interval;
    // Both ends of the u32 range are kept as sent. Zero is not replaced by the default interval of
    // 5.
    interval.sync_configs["a"].auto_sync_interval_min = 0;
    interval.sync_configs["b"].auto_sync_interval_min = 4294967295u;
    expect_reads_both_ways(
        "{\"sync_configs\":{\"a\":{\"auto_sync_interval_min\":0},\"b\":{\"auto_sync_interval_min\":"
        "4294967295}}}",
        interval);
}

TEST(AppSettingsRecord, RefusedDocumentsNameTheFirstFault) {
    struct Case {
        const char* document;
        const char* message;  // as read from a parsed value, which carries no position
    };
    // A whole number outside the range is an "invalid value", while a number written with a
    // fraction is an "invalid type", even 16.0. RecentVault fields are required, so {} names path,
    // the first one missing. Too short an array reports the number of elements needed, as in
    // length 2 against 3. Too long an array reports its own length: the last document has 20
    // elements for a record of 19 keys, and ai_config gets 5 for its 4.
    const Case cases[] = {
        {"\"x\"", "invalid type: string \"x\", expected struct AppSettings"},
        {"null", "invalid type: null, expected struct AppSettings"},
        {"{\"theme\":null}", "invalid type: null, expected a string"},
        {"{\"font_size\":-1}", "invalid value: integer `-1`, expected u32"},
        {"{\"font_size\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
        {"{\"font_size\":16.5}", "invalid type: floating point `16.5`, expected u32"},
        {"{\"font_size\":16.0}", "invalid type: floating point `16.0`, expected u32"},
        {"{\"readable_line_length\":1}", "invalid type: integer `1`, expected a boolean"},
        {"{\"last_vault\":5}", "invalid type: integer `5`, expected a string"},
        {"{\"recent_vaults\":{}}", "invalid type: map, expected a sequence"},
        {"{\"recent_vaults\":null}", "invalid type: null, expected a sequence"},
        {"{\"recent_vaults\":[{\"path\":\"a\",\"name\":\"b\"}]}", "missing field `last_opened_ms`"},
        {"{\"recent_vaults\":[{}]}", "missing field `path`"},
        {"{\"recent_vaults\":[{\"path\":\"a\",\"name\":\"b\",\"last_opened_ms\":null}]}",
         "invalid type: null, expected u64"},
        {"{\"recent_vaults\":[{\"path\":\"a\",\"name\":\"b\",\"last_opened_ms\":-1}]}",
         "invalid value: integer `-1`, expected u64"},
        {"{\"recent_vaults\":[[\"a\",\"b\"]]}",
         "invalid length 2, expected struct RecentVault with 3 elements"},
        {"{\"recent_vaults\":[[]]}", "invalid length 0, expected struct RecentVault with 3 elements"},
        {"{\"recent_vaults\":[[\"a\",\"b\",1,2]]}", "invalid length 4, expected fewer elements in array"},
        {"{\"ai_config\":\"x\"}", "invalid type: string \"x\", expected struct AiConfig"},
        {"{\"ai_config\":[\"a\",\"b\",\"c\",\"d\",\"e\"]}",
         "invalid length 5, expected fewer elements in array"},
        {"{\"workspaces\":[]}", "invalid type: sequence, expected a map"},
        {"{\"backup_auto\":{\"/v\":1}}", "invalid type: integer `1`, expected a boolean"},
        {"{\"sync_configs\":{\"/v\":null}}", "invalid type: null, expected struct VaultSyncConfig"},
        {"{\"sync_configs\":{\"/v\":[\"git\"]}}", "invalid type: string \"git\", expected a boolean"},
        {"{\"sync_configs\":{\"/v\":{\"webdav_password\":null}}}", "invalid type: null, expected a string"},
        {"{\"sync_configs\":{\"/v\":{\"auto_sync_interval_min\":5.0}}}",
         "invalid type: floating point `5.0`, expected u32"},
        {"{\"sync_configs\":{\"/v\":{\"auto_sync_interval_min\":4294967296}}}",
         "invalid value: integer `4294967296`, expected u32"},
        {"{\"sync_configs\":{\"/v\":{\"auto_sync_interval_min\":-1}}}",
         "invalid value: integer `-1`, expected u32"},
        {"[\"dark\",\"ru\",\"live\",16,true,false,false,\"#8b5cf6\",true,[],null,\"a\",\"b\",\"c\",\"d\",{},{"
         "},{},{},0]",
         "invalid length 20, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto parsed = from_value_text(c.document);
        ASSERT_FALSE(parsed.ok()) << c.document;
        EXPECT_EQ(parsed.message(), c.message) << c.document;
        // Stored text fails at the same fault, with its position appended (surplus array elements are
        // "trailing characters" there instead).
        auto stored = app_settings_from_json(c.document);
        ASSERT_FALSE(stored.ok()) << c.document;
        // The expected message itself picks the branch: "fewer elements" occurs just in the cases
        // with too many array elements. Arrays that are too short say "with 3 elements" and take
        // the first branch.
        if (std::string_view(c.message).find("fewer elements") == std::string_view::npos) {
            EXPECT_EQ(stored.message().rfind(std::string(c.message) + " at line 1 column ", 0), 0u)
                << c.document << ": " << stored.message();
        } else {
            EXPECT_EQ(stored.message().rfind("trailing characters at line 1 column ", 0), 0u)
                << c.document << ": " << stored.message();
        }
    }
}

TEST(AppSettingsRecord, StoredTextRulesDifferFromParsedValueRules) {
    // A recognised key twice: stored text refuses it, a parsed argument keeps the later value.
    const char* twice = "{\"theme\":\"a\",\n\"theme\":\"b\"}";
    auto stored = app_settings_from_json(twice);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.message().rfind("duplicate field `theme` at line 2 column ", 0), 0u) << stored.message();
    auto parsed = from_value_text(twice);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->theme, "b");

    // Only whitespace may follow the document.
    auto second = app_settings_from_json("{} {}");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.message().rfind("trailing characters at line 1 column ", 0), 0u) << second.message();
    // Here a member has no value at all. The refusal alone is checked, so the wording of this
    // syntax error may change freely.
    EXPECT_FALSE(app_settings_from_json("{\"theme\":}").ok());
}

TEST(AppSettingsRecord, LayoutsComeBackInNormalForm) {
    const char* sent =
        "{\"workspaces\":{\"/"
        "v\":{\"panes\":[{\"open_tabs\":[{\"tab_type\":\"note\",\"title\":\"T\",\"junk\":1},"
        "{\"preview\":true,\"pinned\":true,\"tab_type\":\"graph\",\"title\":\"G\",\"path\":\"a.md\"}],"
        "\"extra\":{}},[]],\"recent_notes\":[\"b.md\",\"a.md\"],\"focused_index\":7}}}";
    // The layout sent leaves out many members, has others out of order, includes the unknown
    // "junk" and "extra", and gives its second pane as an empty array. Reading has to accept all
    // of this.
    auto settings = from_value_text(sent);
    ASSERT_TRUE(settings.ok()) << settings.message();
    const std::string written = write_app_settings_json(*settings);
    // Unknown members are gone, missing ones are filled in and the order is fixed: the first tab
    // gains preview, pinned and a null path. The two recent notes keep the order in which they
    // were sent, and focused_index stays 7 although there are two panes.
    const std::string expected_layout =
        "\"workspaces\":{\"/"
        "v\":{\"panes\":[{\"open_tabs\":[{\"preview\":false,\"pinned\":false,\"tab_type\":\"note\","
        "\"title\":\"T\",\"path\":null},{\"preview\":true,\"pinned\":true,\"tab_type\":\"graph\",\"title\":"
        "\"G\","
        "\"path\":\"a.md\"}],\"active_tab_id\":null,\"mode\":\"\"},{\"open_tabs\":[],\"active_tab_id\":null,"
        "\"mode\":\"\"}],\"split_direction\":\"\",\"focused_index\":7,\"recent_notes\":[\"b.md\",\"a.md\"],"
        "\"open_tabs\":[],\"active_tab_id\":null,\"bookmarks\":[],\"left_sidebar_open\":false,"
        "\"right_sidebar_open\":false,\"left_width\":0,\"right_width\":0}}";
    // The layout alone is searched for, so a change to an unrelated default does not break this
    // test.
    EXPECT_NE(written.find(expected_layout), std::string::npos) << written;

    // The normal form is a fixed point: it reads back to the same record and the same text.
    auto again = app_settings_from_json(written);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(*again, *settings);
    EXPECT_EQ(write_app_settings_json(*again), written);
}

TEST(AppSettingsRecord, RefusedLayoutsFailTheWholeDocument) {
    struct Case {
        const char* layout;
        const char* message;
    };
    // A tab must have tab_type and title, and with both missing the first is named. In map form
    // preview, pinned and path may be left out, but the array form needs all five elements, so
    // four are refused. Null is not accepted in place of a string or a list here.
    const Case cases[] = {
        {"{\"open_tabs\":[{\"tab_type\":\"note\"}]}", "missing field `title`"},
        {"{\"open_tabs\":[{}]}", "missing field `tab_type`"},
        {"{\"open_tabs\":[[false,false,\"note\",\"T\"]]}",
         "invalid length 4, expected struct PersistedTab with 5 elements"},
        {"{\"left_width\":250.5}", "invalid type: floating point `250.5`, expected u32"},
        {"{\"left_width\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
        {"{\"right_width\":-1}", "invalid value: integer `-1`, expected u32"},
        {"{\"focused_index\":-1}", "invalid value: integer `-1`, expected usize"},
        {"{\"focused_index\":1.5}", "invalid type: floating point `1.5`, expected usize"},
        {"{\"split_direction\":null}", "invalid type: null, expected a string"},
        {"{\"panes\":[{\"mode\":null}]}", "invalid type: null, expected a string"},
        {"{\"panes\":null}", "invalid type: null, expected a sequence"},
        {"{\"left_sidebar_open\":\"yes\"}", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        // The layout is wrapped as the entry of one vault, yet the message is the bare fault: it
        // names neither the vault nor the workspaces key.
        auto parsed = from_value_text(std::string("{\"workspaces\":{\"/v\":") + c.layout + "}}");
        ASSERT_FALSE(parsed.ok()) << c.layout;
        EXPECT_EQ(parsed.message(), c.message) << c.layout;
    }
    // What the back-end does not check stays as sent: an index beyond the panes, empty lists.
    auto loose =
        from_value_text("{\"workspaces\":{\"/v\":{\"panes\":[],\"open_tabs\":[],\"focused_index\":9}}}");
    ASSERT_TRUE(loose.ok());
    EXPECT_EQ(loose->workspaces.at("/v").focused_index, 9u);
    // A tab in array form must hold its path element; a pane of one empty tab list is a pane.
    auto tab = from_value_text(
        "{\"workspaces\":{\"/v\":{\"open_tabs\":[[true,false,\"note\",\"T\",null]],"
        "\"panes\":[[[]]]}}}");
    ASSERT_TRUE(tab.ok()) << tab.message();
    // The tab array starts [true,false,...], so this fails if preview and pinned change places.
    EXPECT_TRUE(tab->workspaces.at("/v").open_tabs.at(0).preview);
    // Of the brackets in [[[]]], the outer pair is the list of panes, the middle pair one pane in
    // array form, and the inner pair that pane's open_tabs. The result equals a default pane.
    EXPECT_EQ(tab->workspaces.at("/v").panes.at(0), PersistedPane{});
}

TEST(AppSettingsRecord, AnyTextSurvivesWritingAndReading) {
    AppSettings settings;
    // The space after \x1f is needed: a hex escape takes in as many hex digits as follow, so the
    // "e" of "end" would otherwise become part of it.
    settings.theme = "quote \" backslash \\ slash / tab \t newline \n nul-free \x01\x1f end";
    settings.inbox_note = "Заметки/Входящие «новые».md";
    settings.last_vault = "/home/user/Мой сейф";
    // The time is 2^64 - 1, the largest u64. It would not come back unchanged if numbers passed
    // through a double, which holds whole numbers exactly only up to 2^53.
    settings.recent_vaults = {{"/home/user/Мой сейф", "Мой сейф", 18446744073709551615ull}};
    settings.workspaces["C:\\Vault"].recent_notes = {"a\"b.md"};
    settings.sync_configs["/v"].git_token = "ghp_\u00e9\u2028";
    settings.ai_config.api_key = "sk-\"'<>&";
    const std::string text = write_app_settings_json(settings);
    EXPECT_NE(text.find("Входящие «новые»"), std::string::npos) << "non-ASCII text must stay UTF-8";
    auto back = app_settings_from_json(text);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, settings);
    EXPECT_TRUE(same_value_tree(app_settings_to_value(*back), app_settings_to_value(settings)));
}

TEST(AppSettingsRecord, ValueTreesCompareMapsRegardlessOfMemberOrder) {
    auto a = json::parse_value("{\"m\":{\"x\":1,\"y\":[1,2]},\"k\":true}");
    auto b = json::parse_value("{\"k\":true,\"m\":{\"y\":[1,2],\"x\":1}}");
    auto c = json::parse_value("{\"k\":true,\"m\":{\"y\":[2,1],\"x\":1}}");
    auto d = json::parse_value("{\"k\":true,\"m\":{\"y\":[1,2]}}");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok());
    EXPECT_TRUE(same_value_tree(*a, *b));
    EXPECT_FALSE(same_value_tree(*a, *c));  // arrays keep their order
    EXPECT_FALSE(same_value_tree(*a, *d));
    // The comparison is made both ways round because one that walked the members of its first
    // argument alone would miss an extra member in the second. Here "x" is missing from the inner
    // map of d.
    EXPECT_FALSE(same_value_tree(*d, *a));

    // The two records receive the same entries in opposite order and must still give equal trees.
    // Changing one value afterwards shows that the comparison does look at the contents.
    AppSettings one;
    one.backup_auto["b"] = true;
    one.backup_auto["a"] = false;
    AppSettings two;
    two.backup_auto["a"] = false;
    two.backup_auto["b"] = true;
    EXPECT_TRUE(same_value_tree(app_settings_to_value(one), app_settings_to_value(two)));
    two.backup_auto["a"] = true;
    EXPECT_FALSE(same_value_tree(app_settings_to_value(one), app_settings_to_value(two)));
}

TEST(RecentVaults, OpeningKeepsOneEntryPerPathNewestFirstAtMostTen) {
    AppSettings settings;
    add_recent_vault(settings, "/home/u/A", 1);
    add_recent_vault(settings, "/home/u/B", 2);
    // Opening A again does not add a third entry: the old one goes, and A returns to the front
    // with time 3, ahead of B with time 2.
    add_recent_vault(settings, "/home/u/A", 3);
    ASSERT_EQ(settings.recent_vaults.size(), 2u);
    EXPECT_EQ(settings.recent_vaults[0], (RecentVault{"/home/u/A", "A", 3}));
    EXPECT_EQ(settings.recent_vaults[1], (RecentVault{"/home/u/B", "B", 2}));
    EXPECT_EQ(settings.last_vault, "/home/u/A");

    // Paths are compared as text: case and separators make different entries.
    add_recent_vault(settings, "/home/u/a", 4);
    add_recent_vault(settings, "/home/u//A", 5);
    // The two entries from before plus these two make four, so neither new spelling was merged
    // with "/home/u/A".
    EXPECT_EQ(settings.recent_vaults.size(), 4u);

    // Twenty new paths push out the four earlier entries and then the first ten of their own,
    // "/v0" to "/v9". What remains runs from "/v19" at the front to "/v10" at the back.
    for (int i = 0; i < 20; ++i) add_recent_vault(settings, "/v" + std::to_string(i), 10 + i);
    ASSERT_EQ(settings.recent_vaults.size(), MAX_RECENT_VAULTS);
    EXPECT_EQ(settings.recent_vaults.front().path, "/v19");
    EXPECT_EQ(settings.recent_vaults.back().path, "/v10");
}

TEST(RecentVaults, NameIsTheLastPathComponent) {
    // A closing separator or "." is passed over to reach the component before it. A path with no
    // usable component, including one that ends in "..", gets the name "Vault"; "/home/.." does
    // not fall back to "home".
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Notes", "Notes"},
        {"/home/u/Notes/", "Notes"},
        {"/home/u/Notes/.", "Notes"},
        {"Notes", "Notes"},
        {"/", "Vault"},
        {"", "Vault"},
        {"//", "Vault"},
        {"/home/..", "Vault"},
        {"/home/u/Мой сейф", "Мой сейф"},
    };
    for (auto [path, name] : cases) EXPECT_EQ(recent_vault_name(path), name) << path;
}

}  // namespace
}  // namespace lumaret::settings
