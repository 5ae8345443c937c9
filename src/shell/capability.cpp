/*
 * Decides whether a page may call a built-in command by looking its full key up in one sorted
 * table fixed at compile time. check_builtin_call is the gate: it tests the window's label, then
 * the key, and turns either failure into the same refusal text. The lookup is a binary search, so
 * it rests on the table staying in byte order. Nothing here is written at run time, so the
 * functions need no lock and may be called from several threads at once.
 */
#include "shell/capability.h"

#include <algorithm>
#include <array>

namespace lumaret::shell {
namespace {

using namespace std::string_view_literals;

// The default permission sets of the core facilities (path, event, window, web view, app, image,
// resources, menu, tray), the dialog facility's default set (message, save, open) and the two window
// permissions full screen and destroy, resolved into the commands they allow. Nothing of the
// global-shortcut facility is granted: the application registers its shortcut itself.
// Kept in byte order so that a lookup is a binary search.
constexpr std::array ALLOWED = {
    // app
    "plugin:app|bundle_type"sv,
    "plugin:app|identifier"sv,
    "plugin:app|name"sv,
    "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv,
    "plugin:app|supports_multiple_windows"sv,
    "plugin:app|toolkit_version"sv,
    "plugin:app|version"sv,
    // dialog
    "plugin:dialog|message"sv,
    "plugin:dialog|open"sv,
    "plugin:dialog|save"sv,
    // event
    "plugin:event|emit"sv,
    "plugin:event|emit_to"sv,
    "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    // image
    "plugin:image|from_bytes"sv,
    "plugin:image|from_path"sv,
    "plugin:image|new"sv,
    "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    // menu
    "plugin:menu|append"sv,
    "plugin:menu|create_default"sv,
    "plugin:menu|get"sv,
    "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv,
    "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv,
    "plugin:menu|new"sv,
    "plugin:menu|popup"sv,
    "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv,
    "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv,
    "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv,
    "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv,
    "plugin:menu|text"sv,
    // path
    "plugin:path|basename"sv,
    "plugin:path|dirname"sv,
    "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv,
    "plugin:path|join"sv,
    "plugin:path|normalize"sv,
    "plugin:path|resolve"sv,
    "plugin:path|resolve_directory"sv,
    "plugin:path|resolve_external_bin"sv,
    // resources
    "plugin:resources|close"sv,
    // tray
    "plugin:tray|get_by_id"sv,
    "plugin:tray|new"sv,
    "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv,
    "plugin:tray|set_icon_templated"sv,
    "plugin:tray|set_icon_with_as_template"sv,
    "plugin:tray|set_menu"sv,
    "plugin:tray|set_native_icon"sv,
    "plugin:tray|set_show_menu_on_left_click"sv,
    "plugin:tray|set_show_menu_on_right_click"sv,
    "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv,
    "plugin:tray|set_visible"sv,
    "plugin:tray|show_menu"sv,
    // webview
    "plugin:webview|get_all_webviews"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv,
    // window
    "plugin:window|activity_name"sv,
    "plugin:window|available_monitors"sv,
    "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv,
    "plugin:window|destroy"sv,
    "plugin:window|get_all_windows"sv,
    "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv,
    "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv,
    "plugin:window|is_decorated"sv,
    "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv,
    "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv,
    "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv,
    "plugin:window|is_visible"sv,
    "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv,
    "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv,
    "plugin:window|scene_identifier"sv,
    "plugin:window|set_fullscreen"sv,
    "plugin:window|theme"sv,
    "plugin:window|title"sv,
};

// Stops the build when an entry is added or dropped without this count being changed as well. It
// checks the number only: an entry put in the wrong place still compiles, and the binary search
// can then miss it or its neighbours.
static_assert(ALLOWED.size() == 102);

}  // namespace

// The span points into the constant array, which has static storage, so a caller may keep it
// without copying.
std::span<const std::string_view> allowed_builtin_commands() {
    return ALLOWED;
}

// Each step halves the range, so at most seven or eight comparisons settle a key among 102
// entries. string_view orders chars as unsigned bytes, and the table must follow that: '_' (0x5F)
// sorts before 's' (0x73), which puts "set_as_window_menu" ahead of
// "set_as_windows_menu_for_nsapp".
bool is_allowed_builtin(std::string_view key) {
    return std::binary_search(ALLOWED.begin(), ALLOWED.end(), key);
}

// Meant for built-in keys: an application command's name is not in the table and would be refused
// here. For the main window "plugin:window|destroy" passes, while "plugin:window|close" is refused
// because the table has no such entry.
Status check_builtin_call(std::string_view key, std::string_view window_label) {
    if (window_label != CAPABILITY_WINDOW || !is_allowed_builtin(key)) {
        // The text names the key alone, so a wrong window and an unlisted key look the same to the
        // page.
        return fail(command_not_allowed(key));
    }
    // A default-made Status is the success value.
    return {};
}

// The key is copied into a std::string first because a string literal and a string_view cannot be
// joined with +.
std::string command_not_allowed(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

// check_builtin_call does not produce this text; it is for a key that the table has already let
// through.
std::string command_not_available(std::string_view key) {
    return "Command " + std::string(key) + " is not available on this platform";
}

}  // namespace lumaret::shell
