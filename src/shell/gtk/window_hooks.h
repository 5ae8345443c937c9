#pragma once

// Hooks for the window mode (maximized / full screen kept in window-state.json) and the
// quick-capture shortcut. The desktop host calls them at the right moments; what they do lives
// with those features, and until then they change nothing.

#include <gtk/gtk.h>

namespace lumaret::shell::gtk {

// Called by the setup step right after the main window is made and before it is shown: restores
// the saved mode. A failure text stops start-up like any setup failure; empty means success.
const char* restore_window_mode(GtkWindow* window);

// Called for every resize with a non-empty size, every change of the window's state (maximized,
// full screen, minimized) and every close request of the main window. It writes only when the
// saved mode changes, so being called often costs nothing.
void window_mode_event(GtkWindow* window, bool close_request);

// Called by the setup step once the window exists: registers Ctrl+Alt+Space. `on_press` raises the
// window and sends "open-quick-capture"; a failed registration is ignored.
void register_quick_capture_shortcut(void (*on_press)(void* data), void* data);

}  // namespace lumaret::shell::gtk
