#pragma once

// The one path of a page's command call inside a host: the window shell's built-in commands
// ("plugin:…") are checked against the main window's capability and run by the host's window; every
// other name goes to the command dispatch, and a name it does not know is answered
// "Command NAME not found". Each call is answered exactly once through its responder.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lib/dispatch.h"
#include "shell/capability.h"

namespace lumaret::shell {

// What a host's window does for the built-in commands. Called on the thread that routes the call
// (the GTK main thread; a connection thread of lumaret-serve, which guards its own state).
class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual bool is_fullscreen() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_focused() = 0;
    virtual bool is_visible() = 0;
    virtual void toggle_maximize() = 0;
    virtual double scale_factor() = 0;
    virtual std::pair<int64_t, int64_t> inner_size() = 0;
    virtual std::string title() = 0;
    // Closes the window for good; the host answers the call first.
    virtual void destroy(std::shared_ptr<Responder> responder) = 0;
    // The dialogs answer later: a path, a list of paths, or null when cancelled.
    virtual void open_dialog(const json::Value& options, std::shared_ptr<Responder> responder) = 0;
    virtual void save_dialog(const json::Value& options, std::shared_ptr<Responder> responder) = 0;
    // A message box; answers true when the user confirmed it.
    virtual void message_dialog(const json::Value& args, std::shared_ptr<Responder> responder) = 0;
    // The version of the toolkit that shows the page.
    virtual std::string toolkit_version() = 0;
};

// Routes one call. `window_label` is the label of the window whose page made the call.
void route_invoke(WindowShell& window, CommandCall call, std::string_view window_label = CAPABILITY_WINDOW);

// A JSON string literal for `text`, as failures are answered.
std::string json_string(std::string_view text);

}  // namespace lumaret::shell
