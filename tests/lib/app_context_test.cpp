// The fixed facts of the application and its desktop integration files.

#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/files.h"

namespace lumaret {
namespace {

using test_support::read_file;

TEST(AppContext, HoldsTheProductAndItsOneMainWindow) {
    auto built = build_app_context();
    ASSERT_TRUE(built.ok()) << built.message();
    const AppContext& ctx = *built;
    EXPECT_EQ(ctx.product_name, "Lumaret");
    EXPECT_EQ(ctx.version, "1.0.1");
    EXPECT_EQ(ctx.identifier, "com.lumaret.notes");
    // Stops the test if the list is empty, because front() needs an element.
    ASSERT_EQ(ctx.windows.size(), 1u);
    const WindowConfig& w = ctx.windows.front();
    EXPECT_EQ(w.label, "main");
    // The flag is still set here, as nothing in this test has called take_main_window_creation()
    // on these windows.
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Lumaret");
    EXPECT_EQ(w.width, 1360.0);
    EXPECT_EQ(w.height, 860.0);
    EXPECT_EQ(w.min_width, 900.0);
    EXPECT_EQ(w.min_height, 600.0);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.max_height.has_value());
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.drag_drop_enabled);

    EXPECT_EQ(ctx.package.name, "Lumaret");
    EXPECT_EQ(ctx.package.version, (SemanticVersion{1, 0, 1, "", ""}));
    EXPECT_EQ(ctx.package.authors, "Lumaret");
    EXPECT_EQ(ctx.package.description,
              "Lumaret \u2014 local-first Markdown knowledge base and note-taking app");
    // The size is in bytes. The text has 65 characters, and the dash takes three bytes in UTF-8,
    // which makes 67.
    EXPECT_EQ(ctx.package.description.size(), 67u);
    EXPECT_EQ(ctx.package.package_name, "lumaret");

    // The shared instance and the one built on the start-up thread hold the same values.
    EXPECT_EQ(app_context().windows.size(), 1u);
    EXPECT_EQ(app_context().version, "1.0.1");
    // This result is a separate object that can fail on its own, so it is checked before use.
    auto from_thread = build_app_context_on_startup_thread();
    ASSERT_TRUE(from_thread.ok()) << from_thread.message();
    EXPECT_EQ(from_thread->package.version, ctx.package.version);
    EXPECT_EQ(from_thread->windows.front().title, "Lumaret");
}

TEST(AppContext, OnlyTheFirstWindowLabelledMainLosesItsCreateFlag) {
    // Only the label is set. The checks below rely on a new WindowConfig having its create flag
    // on.
    auto window = [](std::string label) {
        WindowConfig w;
        w.label = std::move(label);
        return w;
    };
    std::vector<WindowConfig> two_mains = {window("other"), window("main"), window("main")};
    // Returns whether a window labelled "main" was found, and clears the flag of the first one
    // only, here index 1; the second "main" keeps its flag.
    EXPECT_TRUE(take_main_window_creation(two_mains));
    EXPECT_TRUE(two_mains[0].create);
    EXPECT_FALSE(two_mains[1].create);
    EXPECT_TRUE(two_mains[2].create);
    // The search goes by label and ignores the flag, so it still finds the window just cleared.
    // The pointer leads into the vector and is good only while the vector keeps its elements in
    // place.
    EXPECT_EQ(find_main_window(two_mains), &two_mains[1]);

    // The label is compared exactly: these are not the main window.
    std::vector<WindowConfig> none = {window("Main"), window("main "), window("mai"), window("")};
    EXPECT_FALSE(take_main_window_creation(none));
    for (const auto& w : none) {
        EXPECT_TRUE(w.create) << w.label;
    }
    EXPECT_EQ(find_main_window(none), nullptr);
    std::vector<WindowConfig> empty;
    EXPECT_FALSE(take_main_window_creation(empty));
    EXPECT_EQ(MISSING_MAIN_WINDOW, "Missing main window configuration");
}

// Exactly three numbers are required, without leading zeros. A hyphen starts the fourth field and
// a plus sign the fifth, so a version with only a plus part leaves the fourth empty. The dotted
// parts after a hyphen may not be empty, which refuses "1.0.1-" and "a..b", and a numeric one may
// not start with zero, which refuses "-01".
TEST(SemanticVersionParse, AcceptsWellFormedVersionsOnly) {
    struct Case {
        std::string text;
        bool ok;
        SemanticVersion expected;
    };
    const std::vector<Case> cases = {
        {"1.0.1", true, {1, 0, 1, "", ""}},
        {"0.0.0", true, {0, 0, 0, "", ""}},
        {"10.20.30-beta.2+build.5", true, {10, 20, 30, "beta.2", "build.5"}},
        {"1.2.3+exp.sha.5114f85", true, {1, 2, 3, "", "exp.sha.5114f85"}},
        {"1.0", false, {}},
        {"1.0.1.0", false, {}},
        {"01.0.1", false, {}},
        {"1.0.1-", false, {}},
        {"1.0.1-01", false, {}},
        {"1.0.1-a..b", false, {}},
        {"v1.0.1", false, {}},
        {" 1.0.1", false, {}},
        {"1.0.x", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_semantic_version(c.text);
        EXPECT_EQ(parsed.ok(), c.ok) << c.text;
        // The value is read only when parsing succeeded; a wrong success or failure has already
        // been reported above.
        if (c.ok && parsed.ok()) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
        }
    }
}

// Joins four bytes with the highest first, so 00 00 01 00 gives 256. The cast to uint8_t comes
// first because char may be signed, and a byte from 0x80 up would then spread its sign over the
// higher bits. The caller makes sure that at + 3 lies inside the string.
uint32_t big_endian(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

TEST(DesktopIntegration, EntryAndIconsMatchTheContext) {
    const std::string root = LUMARET_SOURCE_DIR;
    std::string entry = read_file(root + "/packaging/lumaret.desktop");
    ASSERT_FALSE(entry.empty());
    std::map<std::string, std::string> keys;
    std::istringstream lines(entry);
    std::string line;
    // The group header has to be the very first line, so it is read on its own before the keys.
    std::getline(lines, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(lines, line)) {
        // Splits at the first "=", so any further one stays in the value. Lines without one are
        // skipped, and a repeated key keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    // Indexing the map with a missing key yields an empty string, so an absent entry shows up as a
    // failed comparison and not as a crash.
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], app_context().product_name);
    EXPECT_EQ(keys["Icon"], app_context().icon_name);
    EXPECT_EQ(keys["Exec"], "lumaret");
    EXPECT_EQ(keys["Terminal"], "false");

    // Every bundle icon exists; the PNGs are RGBA images of the size their names give.
    const std::map<std::string, uint32_t> sizes = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
    for (const auto& icon : app_context().bundle_icons) {
        std::string bytes = read_file(root + "/" + icon);
        ASSERT_FALSE(bytes.empty()) << icon;
        auto size = sizes.find(icon);
        // An icon not listed in the size table is taken to be an SVG and is only searched for its
        // opening tag.
        if (size == sizes.end()) {
            EXPECT_NE(bytes.find("<svg"), std::string::npos) << icon;
            continue;
        }
        // 33 bytes cover the 8-byte PNG signature and the 25-byte IHDR chunk, so the fixed offsets
        // below stay inside the data. After the signature come the chunk's length and type, four
        // bytes each, which puts the width at 16 and the height at 20.
        ASSERT_GE(bytes.size(), 33u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << icon;
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(bytes, 16), size->second) << icon;
        EXPECT_EQ(big_endian(bytes, 20), size->second) << icon;
        EXPECT_EQ(uint8_t(bytes[24]), 8) << icon;  // bits per channel
        EXPECT_EQ(uint8_t(bytes[25]), 6) << icon;  // RGBA
    }
}

}  // namespace
}  // namespace lumaret
