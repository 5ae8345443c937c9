// The argument contract of every command as the front-end relies on it: which keys each command
// reads, in which order, of which kind, and how it runs. The table below is the front-end's side of
// the contract, written independently of the command table; each test walks all of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "lib/command_args.h"
#include "lib/command_table.h"
#include "lib/mention_scan.h"

namespace lumaret {
namespace {

using testing_support::call;
using testing_support::call_error;
using testing_support::json_quote;
using testing_support::TempHome;

::testing::Environment* const temp_home = ::testing::AddGlobalTestEnvironment(new TempHome);

// The kind of a slot decides which sample values the tests send for it: valid_value gives one that
// must be accepted, wrong_values gives those that must be refused, and is_optional decides whether
// it may be missing or null. A new kind needs a case in both switches. Without one, valid_value
// falls through to null and wrong_values to an empty list, so an optional kind would pass the
// wrong-type test without a single call.
enum class Kind { Text, OptText, Bool, OptBool, U64, OptTextList, Record, OptRecord, List, Channel };

// Channel counts as optional although its name does not say so: leaving it out or sending null
// must not fail the call. Optional covers only absence and null, so a channel given as a plain
// number, string or array must still fail its slot.
bool is_optional(Kind k) {
    return k == Kind::OptText || k == Kind::OptBool || k == Kind::OptTextList || k == Kind::OptRecord ||
           k == Kind::Channel;
}

// One argument as the front-end sends it. The key is matched by exact spelling and also appears
// word for word in the expected error texts.
struct Slot {
    std::string key;
    Kind kind;
};

// One row of the table. The rows are filled in by position, so a row that sets offline must spell
// out blocking before it, as the update download does with "true, false".
struct Contract {
    std::string name;
    RunMode mode;
    TaskFailure family;
    // Listed in the order the command reads them, not just as a set.
    // FirstMissingRequiredKeyIsNamed and BytesPayloadFailsTheFirstSlot fail if two slots are
    // swapped here, even when all the keys are right.
    std::vector<Slot> slots;
    // False for the two mobile-only commands, which answer without a blocking operation.
    bool blocking = true;
    // False where a successful reading of the arguments would reach a server outside this machine.
    bool offline = true;
};

// Short names that keep a command to one row of the table. They must stay constexpr, as the family
// names also serve as case labels in FailedOperationIsWordedByFamily.
constexpr auto S = RunMode::Sync;
constexpr auto A = RunMode::Async;
constexpr auto D = TaskFailure::Description;
constexpr auto J = TaskFailure::JoinError;
constexpr auto AT = TaskFailure::AttachmentOpenFailed;
using K = Kind;

// Built on the first call and then shared by all tests through a const reference, so a pointer to
// a row stays valid for the rest of the run.
const std::vector<Contract>& contracts() {
    static const std::vector<Contract> all = {
        {"get_app_version", S, D, {}},
        {"get_platform", S, D, {}},
        {"begin_mention_scan", S, D, {}},
        {"cancel_mention_scan", S, D, {{"requestId", K::U64}}},
        {"get_app_settings", S, D, {}},
        {"save_app_settings", S, D, {{"settings", K::Record}}},
        {"read_note", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}}},
        {"write_note", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}, {"content", K::Text}}},
        {"write_checked",
         A,
         D,
         {{"vaultPath", K::Text}, {"relPath", K::Text}, {"content", K::Text}, {"expected", K::OptText}}},
        {"create_note", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}, {"content", K::OptText}}},
        {"create_folder", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}}},
        {"delete_entry", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}}},
        {"rename_entry",
         S,
         D,
         {{"vaultPath", K::Text},
          {"oldRelPath", K::Text},
          {"newRelPath", K::Text},
          {"updateLinks", K::Bool},
          {"previewOnly", K::OptBool},
          {"approvedFiles", K::OptTextList}}},
        {"empty_trash", S, D, {{"vaultPath", K::Text}}},
        {"purge_trash_entry", S, D, {{"vaultPath", K::Text}, {"trashId", K::Text}}},
        {"restore_trash_entry", S, D, {{"vaultPath", K::Text}, {"trashId", K::Text}}},
        {"list_trash_entries", S, D, {{"vaultPath", K::Text}}},
        {"list_note_snapshots", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}}},
        {"read_note_snapshot", S, D, {{"vaultPath", K::Text}, {"relPath", K::Text}, {"snapshotId", K::Text}}},
        {"restore_note_snapshot",
         S,
         D,
         {{"vaultPath", K::Text}, {"relPath", K::Text}, {"snapshotId", K::Text}}},
        {"put_draft",
         A,
         D,
         {{"vaultPath", K::Text}, {"relPath", K::Text}, {"id", K::Text}, {"content", K::Text}}},
        {"list_drafts", A, D, {{"vaultPath", K::Text}}},
        {"finish_draft",
         A,
         D,
         {{"vaultPath", K::Text}, {"id", K::Text}, {"revision", K::Text}, {"restore", K::Bool}}},
        {"save_attachment",
         S,
         D,
         {{"vaultPath", K::Text},
          {"attachmentsFolder", K::Text},
          {"fileName", K::Text},
          {"dataBase64", K::Text}}},
        {"read_asset_data_url", S, D, {{"vaultPath", K::Text}, {"refPath", K::Text}}},
        {"open_attachment", A, AT, {{"vaultPath", K::Text}, {"relPath", K::Text}}},
        {"export_text_file", S, D, {{"targetPath", K::Text}, {"content", K::Text}}},
        {"append_quick_capture",
         S,
         D,
         {{"shareId", K::OptText}, {"vaultPath", K::Text}, {"targetRelPath", K::Text}, {"text", K::Text}}},
        {"acknowledge_share", S, D, {{"id", K::Text}}},
        {"consume_pending_share", S, D, {}},
        {"get_default_vault_path", S, D, {}},
        {"open_vault", A, D, {{"path", K::Text}}},
        {"create_vault", A, D, {{"path", K::Text}, {"withDemo", K::Bool}}},
        {"list_vault_tree", A, D, {{"vaultPath", K::Text}}},
        {"android_vault_import", S, D, {{"action", K::Text}}},
        {"list_android_vaults", A, D, {}, false},
        {"android_vault_export", A, D, {{"vaultPath", K::Text}}, false},
        {"scan_vault_index", A, D, {{"vaultPath", K::Text}, {"page", K::OptRecord}}},
        {"search_vault",
         A,
         D,
         {{"vaultPath", K::Text},
          {"query", K::Text},
          {"caseSensitive", K::Bool},
          {"useRegex", K::Bool},
          {"page", K::OptRecord}}},
        {"find_unlinked_mentions",
         A,
         D,
         {{"vaultPath", K::Text}, {"targetPath", K::Text}, {"targetTitle", K::Text}, {"requestId", K::U64}}},
        {"sync_vault_now", A, J, {{"vaultPath", K::Text}, {"config", K::Record}, {"progress", K::Channel}}},
        {"test_sync_connection", A, J, {{"vaultPath", K::Text}, {"config", K::Record}}},
        {"get_sync_history", A, J, {{"vaultPath", K::Text}, {"config", K::Record}}},
        {"sync_state_health", A, D, {{"vaultPath", K::Text}, {"repairRevision", K::OptText}}},
        {"list_sync_conflicts", S, D, {{"vaultPath", K::Text}}},
        {"read_sync_conflict", S, D, {{"vaultPath", K::Text}, {"id", K::Text}}},
        {"resolve_sync_conflict",
         S,
         D,
         {{"vaultPath", K::Text},
          {"id", K::Text},
          {"originalHash", K::Text},
          {"copyHash", K::Text},
          {"choice", K::Text}}},
        {"list_backups", A, D, {{"vaultPath", K::Text}}},
        {"create_backup", A, D, {{"vaultPath", K::Text}, {"automatic", K::Bool}}},
        {"restore_backup", A, D, {{"vaultPath", K::Text}, {"id", K::Text}}},
        {"restore_backup_into", A, D, {{"vaultPath", K::Text}, {"id", K::Text}, {"parentPath", K::Text}}},
        {"vault_inventory", A, D, {{"vaultPath", K::Text}}},
        {"preview_ai_context",
         A,
         J,
         {{"vaultPath", K::Text}, {"question", K::Text}, {"activeNotePath", K::OptText}}},
        {"ai_chat_with_vault",
         A,
         J,
         {{"config", K::Record}, {"question", K::Text}, {"history", K::List}, {"sources", K::List}}},
        {"check_for_updates", A, J, {}},
        {"download_and_install_update", A, J, {{"url", K::Text}, {"expectedSha256", K::Text}}, true, false},
    };
    return all;
}

// A value every command accepts for the slot. Paths lie inside the test's temporary folder and do
// not exist, so commands that really run fail early and touch nothing outside it.
std::string valid_value(const Slot& slot) {
    switch (slot.kind) {
        case K::Text:
        case K::OptText:
            // These two texts are not paths, so they get ordinary words instead of a file name
            // under the temporary folder.
            if (slot.key == "question" || slot.key == "targetTitle") {
                return "\"a question\"";
            }
            // Any other text gets a path ending in its own key, so relPath becomes
            // "missing/relPath" below the temporary root. The same value also goes to texts that
            // are no path, such as the action of android_vault_import. The command may then refuse
            // it in its own words, which the tests accept as long as the answer does not start
            // with "invalid args".
            return json_quote((TempHome::root() / "missing" / slot.key).string());
        case K::Bool:
        case K::OptBool:
            return "false";
        // Read anew on each call, because other tests and commands move the generation. A number
        // kept from earlier could be stale, and the mention scan would then be cancelled instead
        // of started.
        case K::U64:
            // The mention scan only starts for the current generation.
            return std::to_string(mention_scan_generation().load());
        case K::OptTextList:
            return "[]";
        case K::Record:
            // Every record here takes its defaults for missing keys; a sync configuration names a
            // provider whose operation really runs (and fails at once on the missing vault).
            return slot.key == "config" ? R"({"provider":"webdav","webdav_url":"http://127.0.0.1:9/dav"})"
                                        : "{}";
        case K::OptRecord:
            return R"({"paths":[],"offset":0})";
        case K::List:
            return "[]";
        case K::Channel:
            return R"({"__lumaretChannel":"test-channel"})";
    }
    return "null";
}

// Values of the wrong JSON type for the slot; each must fail the slot.
std::vector<std::string> wrong_values(const std::string& command, Kind kind) {
    // Null is left out of these lists, since it is wrong only for required slots; the test that
    // uses them adds it there. Each value is raw JSON text, so "\"1\"" is a string and "1" a
    // number.
    switch (kind) {
        case K::Text:
        case K::OptText:
            return {"7", "true", "[\"a\"]", "{}"};
        case K::Bool:
        case K::OptBool:
            return {"\"true\"", "1", "[]"};
        case K::U64:
            // One value for each way to miss an unsigned 64-bit integer: negative, fractional, a
            // quoted number, a boolean, and 2^64, which is one more than the largest value that
            // fits.
            return {"-1", "1.5", "\"1\"", "true", "18446744073709551616"};
        case K::OptTextList:
            // The second value is an array, but with a number in it, so the elements must be
            // checked as well as the outer type.
            return {"\"a\"", "[1]", "{}"};
        case K::Record:
            // An array is not listed as wrong, because a record may also be given as an array of
            // its fields in order. ChatChecksQuestionBeforeEndpoint sends a config in that form
            // and gets past the reading of the arguments.
            return {"7", "\"x\"", "true"};
        case K::OptRecord:
            // The index page's fields have defaults but must be numbers.
            if (command == "scan_vault_index")
                return {"7", "\"x\"", "true", R"({"scan":-1})", R"({"from":"0"})"};
            // The search page needs both of its fields.
            return {"7", "\"x\"", "true", R"({"paths":[]})", R"({"offset":0})"};
        case K::List:
            return {"\"x\"", "{}", "7"};
        case K::Channel:
            return {"5", "\"test-channel\"", "[]"};
    }
    return {};
}

// Joins the members into a JSON object in the order given. Keys are quoted here, but values are
// inserted as they are and must already be JSON: the pairs a, 1 and b, null give {"a":1,"b":null}.
// An empty list gives {}.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // A length above one means a member already follows the opening brace, so a comma is due.
        if (out.size() > 1) {
            out += ",";
        }
        out += json_quote(key) + ":" + value;
    }
    return out + "}";
}

// Arguments with a valid value for every slot, `replace` giving other values for some keys
// (an empty replacement drops the key).
std::string args_for(const Contract& c, const std::map<std::string, std::string>& replace = {}) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& slot : c.slots) {
        auto it = replace.find(slot.key);
        // Each slot ends in one of three ways: no replacement gives its valid value, a non-empty
        // replacement is used as raw JSON, and an empty one leaves the key out. For read_note,
        // replacing relPath with "" sends vaultPath alone, while replacing it with "null" sends
        // both keys.
        if (it == replace.end()) {
            members.emplace_back(slot.key, valid_value(slot));
        } else if (!it->second.empty()) {
            members.emplace_back(slot.key, it->second);
        }
    }
    return object_of(members);
}

// The whole error for a missing key, compared in full. Key and command each appear twice, first in
// the general wrapper and then in the reason: "invalid args `path` for command `open_vault`:
// command open_vault missing required key path".
std::string missing_text(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

// Only the part of an argument error that does not depend on the value sent. The reason after the
// colon differs by type and value, so tests of wrong values compare just this beginning.
std::string invalid_prefix(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: ";
}

bool starts_with(const std::string& s, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is never scanned.
    return s.rfind(prefix, 0) == 0;
}

// Compares the two tables in both directions. Looking up each row finds commands the table lacks
// or runs differently, and comparing the sets of names finds commands that have no row here.
TEST(CommandContract, TableHoldsExactlyTheFrontEndsCommandsAndRunModes) {
    std::set<std::string> expected;
    for (const auto& c : contracts()) {
        expected.insert(c.name);
        const CommandSpec* spec = find_command(c.name);
        // Has to be an assertion that ends the test, because the next lines read through the
        // pointer.
        ASSERT_NE(spec, nullptr) << c.name;
        EXPECT_EQ(spec->mode, c.mode) << c.name;
        EXPECT_EQ(spec->family, c.family) << c.name;
    }
    std::set<std::string> actual(command_names().begin(), command_names().end());
    EXPECT_EQ(actual, expected);
    // The sets above drop duplicates, so only the plain count can show a name that the command
    // table lists twice.
    EXPECT_EQ(command_names().size(), expected.size()) << "a name is listed twice";
    // Counts the rows of this file, so adding a synchronous command or changing a command's mode
    // means changing the number too.
    EXPECT_EQ(std::count_if(contracts().begin(), contracts().end(), [](auto& c) { return c.mode == S; }), 30);
}

// Reading stops at the first failing slot: with the slots before it given, a missing required key
// is named even though all later keys are missing too.
TEST(CommandContract, FirstMissingRequiredKeyIsNamed) {
    for (const auto& c : contracts()) {
        SCOPED_TRACE(c.name);
        // Holds the slots before the current one. For read_note the first call sends {} and must
        // name vaultPath; the second sends vaultPath and must name relPath.
        std::vector<std::pair<std::string, std::string>> given;
        for (const auto& slot : c.slots) {
            if (!is_optional(slot.kind)) {
                EXPECT_EQ(call_error(c.name, object_of(given)), missing_text(c.name, slot.key));
            }
            // Added after the check, so the current key is still missing when the call is made.
            // Optional slots are added as well but get no call of their own: without a missing
            // required key the command would really run.
            given.emplace_back(slot.key, valid_value(slot));
        }
    }
}

// Unlike the test before, all the other keys are present here. Leaving updateLinks out of
// rename_entry must name updateLinks, although the optional keys after it are given.
TEST(CommandContract, EachRequiredKeyIsRequiredOnItsOwn) {
    for (const auto& c : contracts()) {
        for (const auto& slot : c.slots) {
            if (is_optional(slot.kind)) {
                continue;
            }
            SCOPED_TRACE(c.name + " " + slot.key);
            EXPECT_EQ(call_error(c.name, args_for(c, {{slot.key, ""}})), missing_text(c.name, slot.key));
        }
    }
}

TEST(CommandContract, WrongTypesAndNullForRequiredSlotsFailThatSlot) {
    for (const auto& c : contracts()) {
        for (const auto& slot : c.slots) {
            auto values = wrong_values(c.name, slot.kind);
            if (!is_optional(slot.kind)) {
                values.push_back("null");  // null is a value of the wrong type, not a missing key
            }
            for (const auto& value : values) {
                SCOPED_TRACE(c.name + " " + slot.key + " = " + value);
                // The other slots keep valid values, so an argument error can come only from the
                // slot under test.
                std::string error = call_error(c.name, args_for(c, {{slot.key, value}}));
                EXPECT_TRUE(starts_with(error, invalid_prefix(c.name, slot.key))) << error;
                // A wrong value and an absent key must be told apart, so the reason may not be the
                // one for a missing key.
                EXPECT_EQ(error.find("missing required key"), std::string::npos) << error;
            }
        }
    }
}

// With every slot valid, or with the optional ones null or left out, no argument fails: whatever
// the command answers comes from its operation.
TEST(CommandContract, OptionalSlotsAcceptNullAndAbsence) {
    for (const auto& c : contracts()) {
        if (c.slots.empty() || !c.offline) {
            continue;  // covered by the tests of the commands without arguments, or not run here
        }
        std::map<std::string, std::string> as_null;
        std::map<std::string, std::string> as_absent;
        for (const auto& slot : c.slots) {
            if (is_optional(slot.kind)) {
                as_null[slot.key] = "null";
                // The empty text makes args_for leave the key out, whereas "null" above sends the
                // key with a null value.
                as_absent[slot.key] = "";
            }
        }
        // These calls really run the commands. A command without optional slots gets the same
        // arguments three times, so its operation must bear being repeated.
        for (const auto& args : {args_for(c), args_for(c, as_null), args_for(c, as_absent)}) {
            SCOPED_TRACE(c.name + " " + args);
            auto answer = call(c.name, args);
            ASSERT_TRUE(answer.has_value());
            // An error from the operation is expected for most paths that do not exist; only one
            // about the arguments fails the test.
            EXPECT_FALSE(starts_with(answer->error, "invalid args")) << answer->error;
        }
    }
}

// A call sent as raw bytes has no keys to look up, so reading fails at the first slot even if that
// slot is optional: append_quick_capture must name shareId, which may otherwise be left out.
TEST(CommandContract, BytesPayloadFailsTheFirstSlot) {
    for (const auto& c : contracts()) {
        // There is no first slot to take from an empty list, and nothing is read that could fail.
        if (c.slots.empty()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string& key = c.slots.front().key;
        EXPECT_EQ(call_error(c.name, "null", true), invalid_prefix(c.name, key) + "command " + c.name +
                                                        " expected a value for key " + key +
                                                        " but the IPC call used a bytes payload");
    }
}

TEST(CommandContract, KeysNoSlotNamesAreIgnored) {
    const Contract* read_note = nullptr;
    for (const auto& c : contracts()) {
        if (c.name == "read_note") {
            read_note = &c;
        }
    }
    ASSERT_NE(read_note, nullptr);
    // An argument value that is not an object has no keys at all.
    for (const std::string args : {"[]", "\"vaultPath\"", "7"}) {
        EXPECT_EQ(call_error("read_note", args), missing_text("read_note", "vaultPath")) << args;
    }
    auto answer = call("read_note", args_for(*read_note, {{"extra", "1"}, {"relpath", "\"a.md\""}}));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(starts_with(answer->error, "invalid args"));
}

TEST(CommandContract, UnsignedIntegersAcceptTheWholeRange) {
    // `cancel_mention_scan` of a stale request changes nothing, so any number can be sent.
    for (const std::string value : {"0", "18446744073709551615"}) {
        auto answer = call("cancel_mention_scan", "{\"requestId\":" + value + "}");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok) << value << ": " << answer->error;
        EXPECT_EQ(answer->body, "null");
    }
    // The numbers 1e3 and 1.0 are whole in value but written as floating point, and must be
    // refused like 1.5. The last one is 2^64, just past the largest value accepted above.
    for (const std::string value : {"-1", "1.5", "1e3", "1.0", "18446744073709551616"}) {
        std::string error = call_error("cancel_mention_scan", "{\"requestId\":" + value + "}");
        EXPECT_TRUE(starts_with(error, invalid_prefix("cancel_mention_scan", "requestId")))
            << value << ": " << error;
    }
}

// A failed blocking operation is worded by the command's family; commands without one answer their
// own text whatever happens in the blocking pool.
class TaskFailureFamilies : public ::testing::TestWithParam<InjectedFault> {
protected:
    // Runs even when the test body ends early, so an injected fault cannot carry over into the
    // tests that follow.
    void TearDown() override { inject_blocking_fault_for_tests(InjectedFault::None); }
};

TEST_P(TaskFailureFamilies, FailedOperationIsWordedByFamily) {
    const InjectedFault fault = GetParam();
    // The end of the expected text for the fault of this run: " failed: " with the injected
    // message for a throw, " was cancelled" for a cancellation. The part between "task " and this
    // end is not compared.
    const std::string description_end =
        fault == InjectedFault::Throw ? " failed: " + std::string(INJECTED_FAULT_MESSAGE) : " was cancelled";
    for (const auto& c : contracts()) {
        // Synchronous commands and the two mobile-only ones have no blocking operation to fail.
        // The offline flag is not looked at, since the answer expected here is that of the fault
        // and not of the operation.
        if (c.mode != A || !c.blocking) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // The arguments must be valid, or the call would answer with an argument error before the
        // operation could fail.
        std::string args = args_for(c);
        inject_blocking_fault_for_tests(fault);
        std::string error = call_error(c.name, args);
        // Cleared straight after the one call it is meant for, so the fault covers nothing else in
        // the loop.
        inject_blocking_fault_for_tests(InjectedFault::None);
        // The attachment family hides the cause and gives one fixed text for both faults. The join
        // family puts "Task join error: " before the text that the description family gives as it
        // is.
        switch (c.family) {
            case AT:
                EXPECT_EQ(error, "attachment_open_failed");
                break;
            case J:
                EXPECT_TRUE(starts_with(error, "Task join error: task ")) << error;
                EXPECT_TRUE(error.ends_with(description_end)) << error;
                break;
            case D:
                EXPECT_TRUE(starts_with(error, "task ")) << error;
                EXPECT_TRUE(error.ends_with(description_end)) << error;
                break;
        }
    }
}

// Runs the whole table once for each fault, since a throw and a cancellation end in different
// texts.
INSTANTIATE_TEST_SUITE_P(ThrowAndCancel, TaskFailureFamilies,
                         ::testing::Values(InjectedFault::Throw, InjectedFault::Cancel));

TEST(CommandContract, MobileOnlyCommandsFailWithTheirFixedTexts) {
    inject_blocking_fault_for_tests(InjectedFault::Throw);  // they never reach the blocking pool
    EXPECT_EQ(call_error("list_android_vaults", "{\"anything\":1}"),
              "Local vault discovery requires Android");
    EXPECT_EQ(call_error("android_vault_export", "{\"vaultPath\":\"/v\"}"), "Vault export requires Android");
    inject_blocking_fault_for_tests(InjectedFault::None);
    // The arguments are read before the fixed answer is given, so a missing vaultPath is reported
    // even though the command cannot work on this platform.
    EXPECT_EQ(call_error("android_vault_export", "{}"), missing_text("android_vault_export", "vaultPath"));

    // The action is checked before the platform: a well-formed one is told that Android is
    // required, any other is called invalid. Matching is exact, so a capital letter or a trailing
    // space is enough to be refused. In the ack form, 0123abcd-1ff passes, while capitals, a
    // seven-character first part, an underscore for the dash or the longer ending 1ff0 do not.
    struct Case {
        std::string action;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"start", "Folder import requires Android"},
        {"status", "Folder import requires Android"},
        {"cancel", "Folder import requires Android"},
        {"dismiss", "Folder import requires Android"},
        {"restore", "Folder import requires Android"},
        {"ack:Import-0123abcd-1ff", "Folder import requires Android"},
        {"Start", "Invalid import action"},
        {"start ", "Invalid import action"},
        {"", "Invalid import action"},
        {"ack:Import-0123ABCD-1ff", "Invalid import action"},
        {"ack:Import-0123abcd-1ff0", "Invalid import action"},
        {"ack:Import-0123abcd_1ff", "Invalid import action"},
        {"ack:Import-0123abc-1ff", "Invalid import action"},
        {"ack:import-0123abcd-1ff", "Invalid import action"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_error("android_vault_import", "{\"action\":" + json_quote(c.action) + "}"), c.error)
            << c.action;
    }
}

// The first case has a blank question and a blank endpoint, and getting the question's error shows
// which check comes first. Its question also contains U+3000, so blank covers more than ASCII
// spaces. The array configs give their fields by position: a blank second or fourth element is
// refused just like a blank base_url or model.
TEST(CommandContract, ChatChecksQuestionBeforeEndpoint) {
    struct Case {
        std::string config;
        std::string question;
        std::string error;
    };
    const std::string not_configured = "AI Base URL and Model must be configured in Settings -> AI";
    const std::vector<Case> cases = {
        {R"({"base_url":"","model":""})", " \t\n\u3000 ", "Question cannot be empty"},
        {R"({"base_url":"http://127.0.0.1:9/v1","model":"m"})", "", "Question cannot be empty"},
        {R"({"base_url":"  ","model":"m"})", "q", not_configured},
        {R"({"base_url":"http://127.0.0.1:9/v1","model":" \t"})", "q", not_configured},
        {R"(["ollama","","","m"])", "q", not_configured},
        {R"(["ollama","http://127.0.0.1:9/v1","",""])", "q", not_configured},
    };
    for (const auto& c : cases) {
        std::string args = "{\"config\":" + c.config + ",\"question\":" + json_quote(c.question) +
                           ",\"history\":[],\"sources\":[]}";
        EXPECT_EQ(call_error("ai_chat_with_vault", args), c.error) << args;
    }
    // The lists are read before the preparation: a bad history fails as an argument.
    EXPECT_TRUE(starts_with(
        call_error("ai_chat_with_vault", R"({"config":{},"question":" ","history":null,"sources":[]})"),
        invalid_prefix("ai_chat_with_vault", "history")));
}

}  // namespace
}  // namespace lumaret
