#pragma once

// The main window's mode (maximized / full screen kept in window-state.json) and the quick-capture
// shortcut. The desktop host calls these at the right moments; the record and the file live in
// settings/window_state.h.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lumaret::shell::gtk {

// The system-wide combination that raises the window and opens quick capture, as keybinder
// spells Ctrl+Alt+Space.
inline constexpr const char* QUICK_CAPTURE_KEYS = "<Ctrl><Alt>space";

// Called by the setup step right after the main window is made and before it is shown: restores
// the saved mode and starts following it. A failure text stops start-up like any setup failure;
// empty means success. When the configuration folder cannot be resolved, the window keeps its
// configured mode and nothing is saved in this run.
const char* restore_window_mode(GtkWindow* window);

// Called for every resize with a non-empty size, every change of the window's state (maximized,
// full screen, minimized) and every close request of the main window. It writes only when the
// saved mode changes, so being called often costs nothing.
void window_mode_event(GtkWindow* window, bool close_request);

// Called by the setup step once the window exists: registers Ctrl+Alt+Space on X11. `on_press`
// runs on the main thread for each press (never for the release); it raises the window and sends
// "open-quick-capture". A registration that cannot be made (Wayland, another program holds the
// combination) is ignored and leaves the application without the shortcut.
void register_quick_capture_shortcut(void (*on_press)(void* data), void* data);

// The X server time of the key press being handled, so that raising the window counts as the
// user's own action; GDK_CURRENT_TIME outside a press.
guint32 quick_capture_event_time();

// With LUMARET_SMOKE=window (the Xvfb test of the window mode and the shortcut) the window reports
// on standard output, one "lumaret-smoke: " line each: its X window id and whether the shortcut was
// registered (each time it is shown), every state change, every change of keyboard focus, when the
// page listens for "open-quick-capture" and each time the page receives it. In every other run this
// does nothing.
void watch_window_for_smoke_test(GtkWindow* window, WebKitWebView* view);

}  // namespace lumaret::shell::gtk
