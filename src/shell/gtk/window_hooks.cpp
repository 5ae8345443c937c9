#include "shell/gtk/window_hooks.h"

namespace lumaret::shell::gtk {

const char* restore_window_mode(GtkWindow*) {
    return "";
}

void window_mode_event(GtkWindow*, bool) {}

void register_quick_capture_shortcut(void (*)(void*), void*) {}

}  // namespace lumaret::shell::gtk
