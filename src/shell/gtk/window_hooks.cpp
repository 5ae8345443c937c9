#include "shell/gtk/window_hooks.h"

#include <keybinder.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "settings/window_state.h"

// Last: Xlib's macros (Status, Bool, None) would clash with the names of the headers above.
#include <gdk/gdkx.h>

namespace lumaret::shell::gtk {
namespace {

// The saver rides on the window as object data, so that it ends with the window.
constexpr const char* SAVER_KEY = "lumaret-window-mode-saver";

settings::WindowModeSaver* saver_of(GtkWindow* window) {
    return window ? static_cast<settings::WindowModeSaver*>(g_object_get_data(G_OBJECT(window), SAVER_KEY))
                  : nullptr;
}

struct Shortcut {
    void (*on_press)(void*) = nullptr;
    void* data = nullptr;
    bool registered = false;
};

Shortcut& shortcut() {
    static Shortcut instance;
    return instance;
}

// keybinder calls this from its X event filter on the main thread, and only for the key press.
void on_shortcut(const char*, void* data) {
    auto* s = static_cast<Shortcut*>(data);
    if (s->on_press) s->on_press(s->data);
}

}  // namespace

const char* restore_window_mode(GtkWindow* window) {
    auto config_dir = platform::config_dir();
    if (!config_dir) return "";
    const settings::Mode mode = settings::read_window_mode(*config_dir);
    // Before the window is shown GTK keeps these as wishes and applies them when it maps the
    // window; a window saved as both is thus shown maximized and then switched to full screen.
    if (mode.maximized && !gtk_window_is_maximized(window)) gtk_window_maximize(window);
    if (mode.fullscreen) gtk_window_fullscreen(window);
    g_object_set_data_full(G_OBJECT(window), SAVER_KEY, new settings::WindowModeSaver(*config_dir, mode),
                           [](gpointer saver) { delete static_cast<settings::WindowModeSaver*>(saver); });
    return "";
}

void window_mode_event(GtkWindow* window, bool) {
    settings::WindowModeSaver* saver = saver_of(window);
    if (!saver) return;
    // A window without its X window cannot say what state it is in; the event is ignored.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window) return;
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    settings::WindowAnswers answers;
    // A window that is not shown at all (before its first map, while it is being destroyed) tells
    // as little about the mode the user chose as a minimized one, so it changes nothing either.
    answers.minimized = (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
    answers.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    answers.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    saver->observe(answers);
}

void register_quick_capture_shortcut(void (*on_press)(void* data), void* data) {
    Shortcut& s = shortcut();
    if (!on_press || s.registered) return;
    // Global key grabs exist only on X11; elsewhere the application simply has no shortcut.
    if (!keybinder_supported()) return;
    keybinder_init();
    s.on_press = on_press;
    s.data = data;
    // keybinder logs a warning of its own when the combination is taken; that failure is meant to
    // be silent, so its warnings are dropped while it binds.
    const guint quiet = g_log_set_handler(
        nullptr, G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    s.registered = keybinder_bind(QUICK_CAPTURE_KEYS, &on_shortcut, &s);
    g_log_remove_handler(nullptr, quiet);
}

guint32 quick_capture_event_time() {
    return shortcut().registered ? keybinder_get_current_event_time() : GDK_CURRENT_TIME;
}

// ---- the smoke test of the window mode and the shortcut ----

namespace {

constexpr const char* SMOKE_PREFIX = "lumaret-smoke: ";

// Registers the page's own listener for "open-quick-capture"; what it receives waits in a list.
constexpr const char* SMOKE_LISTEN = R"JS(
  window.__lumaretSmokeQuick = [];
  await window.lumaretHost.listen("open-quick-capture", (payload) => {
    window.__lumaretSmokeQuick.push(payload);
    if (window.__lumaretSmokeWake) window.__lumaretSmokeWake();
  });
  return "listening";
)JS";

// Answers with the next payload the listener received, waiting for one when none is there yet.
constexpr const char* SMOKE_NEXT_EVENT = R"JS(
  await new Promise((resolve) => {
    const look = () => {
      window.__lumaretSmokeWake = null;
      if (window.__lumaretSmokeQuick.length) resolve();
      else window.__lumaretSmokeWake = look;
    };
    look();
  });
  return JSON.stringify(window.__lumaretSmokeQuick.shift());
)JS";

void smoke_line(const std::string& text) {
    std::printf("%s%s\n", SMOKE_PREFIX, text.c_str());
    std::fflush(stdout);
}

std::string state_names(GdkWindowState state) {
    std::string names;
    auto add = [&](GdkWindowState flag, const char* name) {
        if (!(state & flag)) return;
        if (!names.empty()) names += ' ';
        names += name;
    };
    add(GDK_WINDOW_STATE_MAXIMIZED, "maximized");
    add(GDK_WINDOW_STATE_FULLSCREEN, "fullscreen");
    add(GDK_WINDOW_STATE_ICONIFIED, "iconified");
    add(GDK_WINDOW_STATE_WITHDRAWN, "withdrawn");
    return names.empty() ? "normal" : names;
}

// Runs one of the scripts above in the page and hands its text answer (or the error) to `done`.
void run_in_page(WebKitWebView* view, const char* script, void (*done)(WebKitWebView*, const char* answer)) {
    webkit_web_view_call_async_javascript_function(
        view, script, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* view = WEBKIT_WEB_VIEW(source);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
            char* text = value ? jsc_value_to_string(value) : nullptr;
            const std::string answer =
                text ? text : std::string("error ") + (error ? error->message : "none");
            g_free(text);
            if (value) g_object_unref(value);
            g_clear_error(&error);
            reinterpret_cast<void (*)(WebKitWebView*, const char*)>(data)(view, answer.c_str());
        },
        reinterpret_cast<gpointer>(done));
}

void on_page_event(WebKitWebView* view, const char* answer) {
    const std::string_view text = answer;
    if (text.substr(0, 6) == "error ") {
        smoke_line(std::string("page listener ") + answer);
        return;
    }
    smoke_line(std::string("page received open-quick-capture payload=") + answer);
    run_in_page(view, SMOKE_NEXT_EVENT, &on_page_event);
}

void on_page_listening(WebKitWebView* view, const char* answer) {
    smoke_line(std::string("page ") + answer);
    if (std::string_view(answer) == "listening") run_in_page(view, SMOKE_NEXT_EVENT, &on_page_event);
}

}  // namespace

void watch_window_for_smoke_test(GtkWindow* window, WebKitWebView* view) {
    const char* mode = std::getenv("LUMARET_SMOKE");
    if (!mode || std::string_view(mode) != "window") return;

    g_signal_connect(
        window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
            GdkWindow* gdk_window = gtk_widget_get_window(widget);
            if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
                char id[32];
                std::snprintf(id, sizeof id, "0x%lx", gdk_x11_window_get_xid(gdk_window));
                smoke_line(std::string("window=") + id);
            }
            smoke_line(std::string("shortcut=") + (shortcut().registered ? "registered" : "unavailable"));
            return FALSE;
        }),
        nullptr);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer) -> gboolean {
                         smoke_line("state=" + state_names(event->new_window_state));
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                         smoke_line(std::string("active=") +
                                    (gtk_window_is_active(GTK_WINDOW(object)) ? "true" : "false"));
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) run_in_page(v, SMOKE_LISTEN, &on_page_listening);
                     }),
                     nullptr);
}

}  // namespace lumaret::shell::gtk
