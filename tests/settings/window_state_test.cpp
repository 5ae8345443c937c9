/*
 * Tests how the window's maximized and full screen flags are stored and restored. The first tests
 * cover the JSON text and the rule that derives the next mode from the saved one and the window's
 * answers. The later ones work on a real file: reading falls back to a normal window, and
 * WindowModeSaver writes when an event changes the mode. The saver keeps the last mode it stored,
 * and each new event is judged against that.
 */
#include "settings/window_state.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_home.h"

namespace lumaret::settings {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(WindowModeRecord, WritesCompactlyAndReadsBothForms) {
    EXPECT_EQ(window_mode_to_json({false, false}), "{\"maximized\":false,\"fullscreen\":false}");
    EXPECT_EQ(window_mode_to_json({true, true}), "{\"maximized\":true,\"fullscreen\":true}");
    // The length pins the compact form: one blank anywhere would make it 38.
    EXPECT_EQ(window_mode_to_json({true, false}).size(), 37u);

    // Objects may list their members in any order and carry unknown ones. Arrays go by position,
    // maximized first, so [false,true] means full screen only.
    const std::pair<const char*, Mode> accepted[] = {
        {"{\"maximized\":true,\"fullscreen\":false}", {true, false}},
        {"{\"fullscreen\":true,\"maximized\":false,\"x\":[1]}", {false, true}},
        {"[false,true]", {false, true}},
        {" [true,true]\n", {true, true}},
    };
    for (const auto& [text, mode] : accepted) {
        auto read = window_mode_from_json(text);
        ASSERT_TRUE(read.ok()) << text << ": " << read.message();
        EXPECT_EQ(*read, mode) << text;
    }
    // Both flags are required and nothing but white space may follow the value. A third array
    // element therefore counts as trailing characters.
    const std::pair<const char*, const char*> refused[] = {
        {"{\"maximized\":true}", "missing field `fullscreen`"},
        {"[true]", "invalid length 1, expected struct Mode with 2 elements"},
        {"{\"maximized\":1,\"fullscreen\":false}", "invalid type: integer `1`, expected a boolean"},
        {"[true,false,true]", "trailing characters"},
        {"{\"maximized\":true,\"fullscreen\":false} x", "trailing characters"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& [text, message] : refused) {
        auto read = window_mode_from_json(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.message().rfind(message, 0), 0u) << text << ": " << read.message();
    }
}

TEST(WindowModeRules, MinimizedChangesNothingAndFullScreenKeepsTheMaximizedFlag) {
    struct Case {
        // Mind the order when adding cases: a Mode lists maximized before fullscreen, while
        // WindowAnswers lists minimized, fullscreen, maximized.
        Mode saved;
        WindowAnswers window;  // minimized, fullscreen, maximized
        Mode expected;
    };
    const Case cases[] = {
        {{false, false}, {false, false, true}, {true, false}},  // maximize
        {{true, false}, {false, true, false}, {true, true}},    // then full screen: maximized is kept
        {{true, true}, {false, false, true}, {true, false}},    // leave full screen, still maximized
        {{true, true}, {false, false, false}, {false, false}},  // leave full screen into a normal window
        {{true, true}, {true, false, false}, {true, true}},     // minimized: everything as saved
        {{false, false}, {true, true, true}, {false, false}},
        {{false, false},
         {false, true, true},
         {false, true}},  // full screen from normal keeps "not maximized"
    };
    for (const auto& c : cases) {
        // Minimized returns the saved mode. Full screen sets that flag and keeps the saved
        // maximized one; otherwise both flags follow the window. In the second case {true, false}
        // with a full screen window that reports itself not maximized becomes {true, true}.
        Mode next = next_window_mode(c.saved, c.window);
        // The flags print as digits, so the second case would show as "10 / 010".
        EXPECT_EQ(next, c.expected) << c.saved.maximized << c.saved.fullscreen << " / " << c.window.minimized
                                    << c.window.fullscreen << c.window.maximized;
    }
}

class WindowStateFile : public test_support::TempHomeTest {
protected:
    fs::path state_file() const { return config_dir() / WINDOW_STATE_FILE_NAME; }
};

TEST_F(WindowStateFile, MissingOrInvalidFileRestoresANormalWindow) {
    EXPECT_EQ(read_window_mode(config_dir()), Mode{});
    EXPECT_FALSE(fs::exists(config_dir())) << "reading creates nothing";
    // The last text is a valid record with one brace too many. A reader that ignored the rest
    // would restore a maximized full screen window.
    for (const char* bad :
         {"", "{\"maximized\":true}", "[1,2]", "{\"maximized\":true,\"fullscreen\":true}}"}) {
        write_file(state_file(), bad);
        EXPECT_EQ(read_window_mode(config_dir()), Mode{}) << bad;
    }
    // A good record in the same place is restored, so the defaults above come from the contents
    // and not from a wrong path.
    write_file(state_file(), "[false,true]");
    EXPECT_EQ(read_window_mode(config_dir()), (Mode{false, true}));
}

TEST_F(WindowStateFile, SaverWritesOnlyChangesAndRetriesAfterAFailure) {
    // The saver starts from a normal window, so the first events are compared with that and not
    // with a file.
    WindowModeSaver saver(config_dir(), Mode{});
    // A normal window, or a minimized one, changes nothing: no file appears.
    saver.observe({false, false, false});
    saver.observe({true, false, false});
    EXPECT_FALSE(fs::exists(state_file()));

    saver.observe({false, false, true});
    EXPECT_EQ(read_file(state_file()), "{\"maximized\":true,\"fullscreen\":false}");
    // The window reports itself not maximized while in full screen, yet the flag saved by the
    // previous event stays true.
    saver.observe({false, true, false});
    EXPECT_EQ(read_file(state_file()), "{\"maximized\":true,\"fullscreen\":true}");
    EXPECT_EQ(read_window_mode(config_dir()), (Mode{true, true}));

    // While the file cannot be written, every differing event tries again and says so.
    fs::remove_all(config_dir());
    write_file(config_dir(), "a file where the folder should be");
    for (int i = 0; i < 2; ++i) {
        ::testing::internal::CaptureStderr();
        saver.observe({false, false, false});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not save Lumaret window mode\n");
    }
    // The stored mode must not advance on a failed write. If it did, the second event would look
    // unchanged and would not be retried.
    EXPECT_EQ(saver.saved(), (Mode{true, true}));
    // An event equal to what is on disk writes nothing and prints nothing.
    ::testing::internal::CaptureStderr();
    // Full screen keeps the saved maximized flag, so the result is again {true, true} and there is
    // nothing to write.
    saver.observe({false, true, true});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The folder itself is gone now, so the saver has to create it before this write can succeed.
    fs::remove(config_dir());
    saver.observe({false, false, false});
    EXPECT_EQ(read_file(state_file()), "{\"maximized\":false,\"fullscreen\":false}");
    EXPECT_EQ(saver.saved(), Mode{});
}

}  // namespace
}  // namespace lumaret::settings
