#pragma once

// Everything the application fixes about itself, built once at start-up and never changed:
// product name, version and identifier, the configuration of its one window, the package
// information and the desktop integration (icon name, bundle icons). None of it is read from a
// file at run time.
//
// The hosts make the main window from `main_window()`; start-up clears the window's `create` flag
// first (`take_main_window_creation`), because the setup step makes the window itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/semver.h"

namespace lumaret {

inline constexpr std::string_view APP_PRODUCT_NAME = "Lumaret";
inline constexpr std::string_view APP_VERSION = "1.0.1";
inline constexpr std::string_view APP_IDENTIFIER = "com.lumaret.notes";
// The platform the front-end is told; it treats "linux" as the desktop platform.
inline constexpr std::string_view APP_PLATFORM = "linux";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// Setup fails with this text when no window is configured under the label "main".
inline constexpr std::string_view MISSING_MAIN_WINDOW = "Missing main window configuration";
// The name of the icon in the desktop's icon theme, as the .desktop entry names it.
inline constexpr std::string_view APP_ICON_NAME = "lumaret";

// The settings of one window, in logical pixels. Everything not listed keeps the toolkit's
// default: resizable, decorated, visible and focused when made, not centred, not maximized.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool resizable = true;
    // Off: drag and drop over the page is left to the page.
    bool drag_drop_enabled = false;
    bool zoom_hotkeys_enabled = false;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    PackageInfo package;
    std::string icon_name;
    // Relative to the source tree; the packaging installs them into the hicolor theme.
    std::vector<std::string> bundle_icons;
};

// Builds the context with its fixed values. Fails only if a fixed value does not parse.
Result<AppContext> build_app_context();

// Builds the context on a dedicated start-up thread with an 8 MiB stack and waits for it.
// Fails with "unable to create thread with 8MiB stack" and the system error when the thread
// cannot be started, or with the build's own failure.
Result<AppContext> build_app_context_on_startup_thread();
inline constexpr std::string_view STARTUP_THREAD_FAILED = "unable to create thread with 8MiB stack";

// The process-wide context, built on first use.
const AppContext& app_context();

// The first window whose label is exactly "main", or nullptr.
const WindowConfig* find_main_window(const std::vector<WindowConfig>& windows);
// Clears the `create` flag of the first window labelled "main" so that the toolkit does not make it
// by itself; other windows, a second "main" included, stay as they are. False when there is none.
bool take_main_window_creation(std::vector<WindowConfig>& windows);

}  // namespace lumaret
