// The main window's capability and the routing of a page's calls between the window shell's
// built-in commands and the application's command dispatch.

#include "shell/capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "lib/dialog_paths.h"
#include "shell/invoke.h"

using namespace lumaret;
using namespace lumaret::shell;

namespace {

// Keeps the outcome of one call and counts the answers, so a test can tell a single answer from a
// repeated one. Answers may arrive on another thread, so every field is used under the mutex.
class RecordingResponder final : public Responder {
public:
    void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
    void reject(std::string json_text) override { finish(false, std::move(json_text)); }

    // Waits for the answer (the dispatch answers from its own threads).
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so an answer that came before wait() is not
        // missed. After ten seconds a lost answer becomes a test failure instead of a hang.
        const bool answered = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_ > 0; });
        EXPECT_TRUE(answered) << "the call was never answered";
        return {ok_, text_};
    }
    int answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    // Both outcomes end here. A second answer would overwrite the first text, but the count would
    // still reveal it.
    void finish(bool ok, std::string text) {
        std::lock_guard lock(mutex_);
        answers_ += 1;
        ok_ = ok;
        text_ = std::move(text);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    int answers_ = 0;
    bool ok_ = false;
    std::string text_;
};

// Stands in for the real window: most queries return fixed values, while full screen changes,
// destroy calls and dialog requests are recorded for the tests to check. Dialogs and destroy
// answer through the responder at once, on the caller's thread.
class FakeWindow final : public WindowShell {
public:
    bool fullscreen = false;
    int destroyed = 0;
    std::vector<std::string> dialogs;

    bool is_fullscreen() override { return fullscreen; }
    // Stored so that a later is_fullscreen query sees the change, which lets a test set the mode
    // and read it back through the routing.
    void set_fullscreen(bool on) override { fullscreen = on; }
    bool is_maximized() override { return false; }
    bool is_minimized() override { return false; }
    bool is_focused() override { return true; }
    bool is_visible() override { return true; }
    void toggle_maximize() override {}
    double scale_factor() override { return 2; }
    std::pair<int64_t, int64_t> inner_size() override { return {1360, 860}; }
    std::string title() override { return "Lumaret"; }
    void destroy(std::shared_ptr<Responder> responder) override {
        destroyed += 1;
        responder->resolve("null");
    }
    // The options are recorded as JSON text, which shows exactly which part of the page's
    // arguments reached the dialog.
    void open_dialog(const json::Value& options, std::shared_ptr<Responder> responder) override {
        dialogs.push_back("open " + json::write(options));
        responder->resolve("\"/home/u/Vault\"");
    }
    // Answers for coming save dialogs, taken from the front. Once the list is empty a dialog
    // answers null, meaning that no path was chosen.
    std::vector<std::string> save_answers;
    void save_dialog(const json::Value& options, std::shared_ptr<Responder> responder) override {
        dialogs.push_back("save " + json::write(options));
        std::string answer = "null";
        if (!save_answers.empty()) {
            answer = save_answers.front();
            save_answers.erase(save_answers.begin());
        }
        responder->resolve(answer);
    }
    void message_dialog(const json::Value&, std::shared_ptr<Responder> responder) override {
        responder->resolve("true");
    }
    std::string toolkit_version() override { return "2.50.0"; }
};

// A text that does not parse is recorded as a failure and replaced by a default value, so the call
// still goes ahead.
json::Value args_of(std::string_view text) {
    auto parsed = json::parse_value(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : json::Value();
}

// Sends one call through route_invoke and returns whether it was resolved, together with the JSON
// text of the answer. The label names the window the page belongs to, which decides whether
// built-in commands are open to it.
std::pair<bool, std::string> call(FakeWindow& window, std::string name, std::string_view args = "{}",
                                  std::string_view label = "main") {
    auto responder = std::make_shared<RecordingResponder>();
    // The false marks ordinary JSON arguments; a test that needs a bytes payload builds its
    // CommandCall itself.
    route_invoke(window, CommandCall{std::move(name), args_of(args), false, responder}, label);
    auto answer = responder->wait();
    EXPECT_EQ(responder->answers(), 1) << "answered exactly once";
    return answer;
}

}  // namespace

TEST(Capability, TheTableHoldsTheResolvedCommandsOfEachFacility) {
    const auto keys = allowed_builtin_commands();
    EXPECT_EQ(keys.size(), 102u);
    // The order matters for the next check too, because adjacent_find sees only neighbours and
    // would miss equal keys that lie apart.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "no key twice";

    std::map<std::string, int> per_facility;
    for (auto key : keys) {
        ASSERT_EQ(key.substr(0, 7), "plugin:") << key;
        // A key reads "plugin:", facility, bar, command. In "plugin:window|title" the bar is at
        // 13, so the facility is the 6 characters from position 7.
        const size_t bar = key.find('|');
        ASSERT_NE(bar, std::string_view::npos) << key;
        per_facility[std::string(key.substr(7, bar - 7))] += 1;
    }
    // These counts add up to the 102 above, so adding or removing a command means changing both.
    const std::map<std::string, int> expected = {
        {"app", 8},  {"dialog", 3},    {"event", 4}, {"image", 5},   {"menu", 22},
        {"path", 9}, {"resources", 1}, {"tray", 16}, {"webview", 4}, {"window", 30}};
    EXPECT_EQ(per_facility, expected);
}

TEST(Capability, KeysAreMatchedWholeAndOnlyForTheMainWindow) {
    // The refused keys are mostly near misses of allowed ones: "titles" would pass a prefix match,
    // "Window" a match that ignores case, and "title " one that trims blanks.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plugin:window|set_fullscreen", true},
        {"plugin:window|destroy", true},
        {"plugin:window|is_fullscreen", true},
        {"plugin:window|title", true},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:dialog|message", true},
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:window|close", false},
        {"plugin:window|set_title", false},
        {"plugin:window|titles", false},
        {"plugin:window|", false},
        {"plugin:window", false},
        {"plugin:Window|title", false},
        {"plugin:window|title ", false},
        {"plugin:global-shortcut|register", false},
        {"plugin:global-shortcut|unregister_all", false},
        {"plugin:global-shortcut|is_registered", false},
        {"plugin:dialog|ask", false},
        {"plugin:", false},
    };
    for (const auto& [key, allowed] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(is_allowed_builtin(key), allowed);
        const Status status = check_builtin_call(key, "main");
        EXPECT_EQ(status.ok(), allowed);
        if (!allowed) {
            EXPECT_EQ(status.message(), "Command " + key + " not allowed by ACL");
        }
        // The label is part of the decision: even a key the table allows is refused for another
        // window, with the same text as an unknown key.
        const Status other_window = check_builtin_call(key, "quick-capture");
        ASSERT_FALSE(other_window.ok());
        EXPECT_EQ(other_window.message(), "Command " + key + " not allowed by ACL");
    }
}

// Walks through the stages of a built-in call: the check against the table, then the run on the
// window. Each stage has its own error text, so the message tells where a call stopped.
TEST(InvokeRouting, BuiltInCommandsAreCheckedThenRunByTheWindow) {
    FakeWindow window;
    EXPECT_EQ(call(window, "plugin:window|set_fullscreen", R"({"label":"main","value":true})"),
              std::make_pair(true, std::string("null")));
    EXPECT_TRUE(window.fullscreen);
    EXPECT_EQ(call(window, "plugin:window|is_fullscreen"), std::make_pair(true, std::string("true")));

    EXPECT_EQ(call(window, "plugin:window|close"),
              std::make_pair(false, std::string(R"("Command plugin:window|close not allowed by ACL")")));
    // The command is allowed for the main window, so only the label "settings" can be the cause of
    // this refusal.
    EXPECT_EQ(
        call(window, "plugin:window|set_fullscreen", R"({"value":false})", "settings"),
        std::make_pair(false, std::string(R"("Command plugin:window|set_fullscreen not allowed by ACL")")));
    EXPECT_TRUE(window.fullscreen) << "a refused call changes nothing";

    // This call gets past the table and fails at the next stage, because the shell has nothing to
    // run for it. The text therefore speaks of the platform and not of the ACL.
    EXPECT_EQ(
        call(window, "plugin:menu|new"),
        std::make_pair(false, std::string(R"("Command plugin:menu|new is not available on this platform")")));
    EXPECT_EQ(call(window, "plugin:event|listen"),
              std::make_pair(
                  false, std::string(R"("Command plugin:event|listen is not available on this platform")")));

    EXPECT_EQ(call(window, "plugin:dialog|open", R"({"options":{"directory":true,"multiple":false}})"),
              std::make_pair(true, std::string(R"("/home/u/Vault")")));
    EXPECT_EQ(call(window, "plugin:dialog|save", R"({"options":{"defaultPath":"Note.html"}})"),
              std::make_pair(true, std::string("null")));
    // Only the contents of "options" reach the dialog, without the object around them.
    EXPECT_EQ(window.dialogs, (std::vector<std::string>{R"(open {"directory":true,"multiple":false})",
                                                        R"(save {"defaultPath":"Note.html"})"}));

    // The version is written out here and again in the test of get_app_version, so both change
    // with a new release.
    EXPECT_EQ(call(window, "plugin:app|version"), std::make_pair(true, std::string(R"("1.0.1")")));
    EXPECT_EQ(call(window, "plugin:window|inner_size"),
              std::make_pair(true, std::string(R"({"width":1360,"height":860})")));
    EXPECT_EQ(call(window, "plugin:window|destroy", R"({"label":"main"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(window.destroyed, 1);
}

// Argument errors name the command without its "plugin:window|" part, in the same wording as the
// application's own commands.
TEST(InvokeRouting, BuiltInArgumentFailuresReadLikeCommandFailures) {
    FakeWindow window;
    EXPECT_EQ(
        call(window, "plugin:window|set_fullscreen", "{}").second,
        R"("invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key value")");
    const auto wrong_type = call(window, "plugin:window|set_fullscreen", R"({"value":"yes"})");
    EXPECT_FALSE(wrong_type.first);
    EXPECT_EQ(wrong_type.second.rfind(R"("invalid args `value` for command `set_fullscreen`: )", 0), 0u)
        << wrong_type.second;

    // Built by hand because call() always sends JSON arguments. The true marks a bytes payload,
    // which has no keys to look up, and the label is left to its default.
    auto responder = std::make_shared<RecordingResponder>();
    route_invoke(window, CommandCall{"plugin:window|set_fullscreen", json::Value(), true, responder});
    EXPECT_EQ(
        responder->wait().second,
        R"("invalid args `value` for command `set_fullscreen`: command set_fullscreen expected a value for key value but the IPC call used a bytes payload")");
    // None of the three failed calls may have reached the window, so the flag still has its
    // initial value.
    EXPECT_FALSE(window.fullscreen);
}

TEST(InvokeRouting, ApplicationCommandsBypassTheTableAndUnknownNamesAreNotFound) {
    FakeWindow window;
    EXPECT_EQ(call(window, "get_app_version"), std::make_pair(true, std::string(R"("1.0.1")")));
    // read_note is no built-in: it reaches the dispatch, which reads its arguments, even from
    // another window's page.
    const auto read_note = call(window, "read_note", "{}", "other");
    // The call fails for want of arguments, and the error names the command. That proves it was
    // dispatched even from a window that may not use built-ins.
    EXPECT_FALSE(read_note.first);
    EXPECT_NE(read_note.second.find("read_note"), std::string::npos) << read_note.second;
    EXPECT_EQ(read_note.second.find("not allowed by ACL"), std::string::npos) << read_note.second;

    // Names must match exactly: a capital letter or a trailing blank makes a different command,
    // and an empty name is reported as not found like the others.
    for (const std::string name : {"no_such_command", "Get_app_version", "get_app_version ", ""}) {
        EXPECT_EQ(call(window, name), std::make_pair(false, json_string("Command " + name + " not found")))
            << name;
    }
}

TEST(InvokeRouting, OnlyPathsTheSaveDialogReturnedAreRemembered) {
    // The remembered paths outlive a single test, so they are cleared before this one and again at
    // its end.
    forget_save_dialog_paths_for_tests();
    FakeWindow window;
    // The first dialog returns a path other than the one the page proposed, and the second returns
    // none. Only the returned path may then count as chosen by the user.
    window.save_answers = {R"("/home/u/Export.html")", "null"};
    EXPECT_EQ(
        call(window, "plugin:dialog|save", R"({"options":{"defaultPath":"/home/u/Other.html"}})").second,
        R"("/home/u/Export.html")");
    EXPECT_EQ(call(window, "plugin:dialog|save").second, "null");
    EXPECT_EQ(call(window, "plugin:dialog|open").second, R"("/home/u/Vault")");
    EXPECT_TRUE(is_save_dialog_path("/home/u/Export.html"));
    EXPECT_FALSE(is_save_dialog_path("/home/u/Other.html")) << "a default the page proposed is not a choice";
    EXPECT_FALSE(is_save_dialog_path("/home/u/Vault")) << "an opened folder is no save target";
    forget_save_dialog_paths_for_tests();
}
