/*
 * Routes a page's command call either to the window's built-ins or to the application's command
 * dispatch, and turns refusals into JSON string answers. route_invoke chooses by name: a built-in
 * passes the capability check first, then run_builtin splits the name and hands the call to the
 * handler of its facility. A handler returns true once it has taken the call, even if it rejected
 * it, and false for a name it does not know, which route_invoke then answers. Dialogs and destroy
 * receive the shared responder itself, so the answer is theirs to give and nothing here may answer
 * as well.
 */
#include "shell/invoke.h"

#include <cstdio>

#include "lib/app_context.h"
#include "lib/dialog_paths.h"
#include "lib/events.h"

namespace lumaret::shell {
namespace {

std::string json_bool(bool b) {
    return b ? "true" : "false";
}

// The part after the first bar, so "plugin:window|set_fullscreen" gives "set_fullscreen"; a name
// without a bar comes back whole.
std::string builtin_short_name(std::string_view key) {
    const size_t bar = key.find('|');
    return std::string(bar == std::string_view::npos ? key : key.substr(bar + 1));
}

// A built-in's argument failure reads like an application command's, so the page shows one form.
std::string invalid_builtin_args(std::string_view key, std::string_view arg, std::string_view inner) {
    const std::string command = builtin_short_name(key);
    return "invalid args `" + std::string(arg) + "` for command `" + command + "`: " + std::string(inner);
}

// Null stands for a bytes payload, arguments that are not an object, and a missing key alike. The
// pointer leads into `call.args`, so it is good only as long as the call is.
const json::Value* arg_of(const CommandCall& call, std::string_view key) {
    if (call.bytes_payload || !call.args.is_object()) return nullptr;
    return call.args.find(key);
}

// Reads a required argument; on failure the call has been answered and the result is null.
const json::Value* required_arg(const CommandCall& call, std::string_view arg) {
    // A bytes payload has no keys to look up, so it gets its own wording instead of being reported
    // as a missing key.
    if (call.bytes_payload) {
        const std::string command = builtin_short_name(call.name);
        call.responder->reject(json_string(
            invalid_builtin_args(call.name, arg,
                                 "command " + command + " expected a value for key " + std::string(arg) +
                                     " but the IPC call used a bytes payload")));
        return nullptr;
    }
    const json::Value* value = arg_of(call, arg);
    if (!value) {
        const std::string command = builtin_short_name(call.name);
        call.responder->reject(json_string(invalid_builtin_args(
            call.name, arg, "command " + command + " missing required key " + std::string(arg))));
    }
    return value;
}

// The save dialog's answers are remembered: the text export writes only to a file the user chose in
// it during this run, never to one a page names by itself.
class SaveDialogResponder final : public Responder {
public:
    // Wraps the page's responder for a save dialog and passes both kinds of answer on unchanged.
    explicit SaveDialogResponder(std::shared_ptr<Responder> inner) : inner_(std::move(inner)) {}
    void resolve(std::string json_text) override {
        // Only a JSON string is a chosen path. A cancelled dialog answers null, which parses but
        // is not a string, so nothing is remembered.
        if (auto answer = json::parse_value(json_text); answer.ok() && answer->is_string()) {
            remember_save_dialog_path(answer->as_string());
        }
        // Forwarding comes last: the path is already recorded when the page learns of it and can
        // ask for the export, and the move empties `json_text`, which the parse above still
        // needed.
        inner_->resolve(std::move(json_text));
    }
    void reject(std::string json_text) override { inner_->reject(std::move(json_text)); }

private:
    std::shared_ptr<Responder> inner_;
};

// The options object of a dialog call: `options` when given, else an empty object.
json::Value dialog_options(const CommandCall& call) {
    // Anything but an object, including a bytes payload, counts as no options; the dialog then
    // opens with an empty object instead of the call being refused.
    const json::Value* options = arg_of(call, "options");
    if (options && options->is_object()) return *options;
    return json::Value(json::Object{});
}

// Answers one window command. True means the call has been dealt with, also when its argument was
// refused; false means the name matched nothing and no answer was given.
bool run_window_command(WindowShell& window, const CommandCall& call, std::string_view command) {
    Responder& answer = *call.responder;
    if (command == "is_fullscreen") {
        answer.resolve(json_bool(window.is_fullscreen()));
    } else if (command == "set_fullscreen") {
        const json::Value* value = required_arg(call, "value");
        // required_arg has already rejected the call, so returning true keeps route_invoke from
        // answering it a second time.
        if (!value) return true;
        if (!value->is_bool()) {
            answer.reject(json_string(
                invalid_builtin_args(call.name, "value", json::invalid_type(*value, "a boolean"))));
            return true;
        }
        window.set_fullscreen(value->as_bool());
        answer.resolve("null");
    } else if (command == "destroy") {
        // The window gets the responder and answers by itself, before it closes; resolving here
        // too would be a second answer.
        window.destroy(call.responder);
    } else if (command == "is_maximized") {
        answer.resolve(json_bool(window.is_maximized()));
    } else if (command == "is_minimized") {
        answer.resolve(json_bool(window.is_minimized()));
    } else if (command == "is_focused") {
        answer.resolve(json_bool(window.is_focused()));
    } else if (command == "is_visible") {
        answer.resolve(json_bool(window.is_visible()));
    } else if (command == "internal_toggle_maximize") {
        window.toggle_maximize();
        answer.resolve("null");
    } else if (command == "scale_factor") {
        char text[64];
        // Seventeen significant digits are enough to read the same double back: 1.25 is written as
        // 1.25, while 1.1 becomes 1.1000000000000001.
        std::snprintf(text, sizeof text, "%.17g", window.scale_factor());
        answer.resolve(text);
    } else if (command == "inner_size" || command == "outer_size") {
        // Both size commands report the inner size, so a page sees no difference between the two.
        const auto [width, height] = window.inner_size();
        answer.resolve("{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
    } else if (command == "title") {
        answer.resolve(json_string(window.title()));
    } else if (command == "is_resizable" || command == "is_closable" || command == "is_decorated" ||
               command == "is_enabled" || command == "is_maximizable" || command == "is_minimizable") {
        // The main window keeps the toolkit's defaults for all of these.
        answer.resolve("true");
    } else if (command == "is_always_on_top") {
        answer.resolve("false");
    } else {
        return false;
    }
    return true;
}

bool run_app_command(WindowShell& window, const CommandCall& call, std::string_view command) {
    Responder& answer = *call.responder;
    if (command == "name") {
        answer.resolve(json_string(APP_PRODUCT_NAME));
    } else if (command == "version") {
        answer.resolve(json_string(APP_VERSION));
    } else if (command == "identifier") {
        answer.resolve(json_string(APP_IDENTIFIER));
    } else if (command == "toolkit_version") {
        answer.resolve(json_string(window.toolkit_version()));
    } else if (command == "supports_multiple_windows") {
        answer.resolve("false");
    } else {
        return false;
    }
    return true;
}

// Both emit commands take the same way: the event name must be a string, and a missing payload is
// sent as a default json::Value. The event is emitted before the call is resolved.
bool run_event_command(const CommandCall& call, std::string_view command) {
    if (command != "emit" && command != "emit_to") return false;
    const json::Value* event = required_arg(call, "event");
    if (!event) return true;
    if (!event->is_string()) {
        call.responder->reject(
            json_string(invalid_builtin_args(call.name, "event", json::invalid_type(*event, "a string"))));
        return true;
    }
    const json::Value* payload = arg_of(call, "payload");
    emit_event(event->as_string(), payload ? *payload : json::Value());
    call.responder->resolve("null");
    return true;
}

// Runs an allowed built-in; false when this shell does not implement it.
bool run_builtin(WindowShell& window, const CommandCall& call) {
    // The name must start with BUILTIN_PREFIX and hold a bar. For "plugin:dialog|open" the prefix
    // is 7 long and the bar is at 13, so the facility is the 6 characters "dialog" and the command
    // is "open".
    const std::string_view key = call.name;
    const size_t bar = key.find('|');
    const std::string_view facility = key.substr(BUILTIN_PREFIX.size(), bar - BUILTIN_PREFIX.size());
    const std::string_view command = key.substr(bar + 1);
    if (facility == "window") return run_window_command(window, call, command);
    if (facility == "app") return run_app_command(window, call, command);
    if (facility == "event") return run_event_command(call, command);
    if (facility == "dialog") {
        if (command == "open") {
            window.open_dialog(dialog_options(call), call.responder);
        } else if (command == "save") {
            // Only the save dialog gets the remembering responder; a path picked in the open
            // dialog does not become a place the text export may write to.
            window.save_dialog(dialog_options(call), std::make_shared<SaveDialogResponder>(call.responder));
        } else {
            // Any dialog command other than open and save ends up as a message box, so the
            // capability check in route_invoke decides which names can get here. The box takes the
            // whole arguments, not an `options` object inside them.
            window.message_dialog(call.bytes_payload ? json::Value() : call.args, call.responder);
        }
        return true;
    }
    return false;
}

}  // namespace

std::string json_string(std::string_view text) {
    return json::write(json::Value(text));
}

void route_invoke(WindowShell& window, CommandCall call, std::string_view window_label) {
    // Without a responder nobody could be told the outcome, so the call is dropped before it has
    // any effect.
    if (!call.responder) return;
    if (is_builtin_command(call.name)) {
        // The check has to come before run_builtin, which does not look at the window label at
        // all.
        if (auto allowed = check_builtin_call(call.name, window_label); !allowed) {
            call.responder->reject(json_string(allowed.message()));
            return;
        }
        if (!run_builtin(window, call)) {
            call.responder->reject(json_string(command_not_available(call.name)));
        }
        return;
    }
    // The dispatch leaves an unknown name unanswered; answering it is the host's part.
    auto responder = call.responder;
    // The name and the responder are copied first because `call` is moved into the dispatch, and
    // both are still needed if it returns false.
    const std::string name = call.name;
    if (!dispatch_command(std::move(call))) {
        responder->reject(json_string(command_not_found(name)));
    }
}

}  // namespace lumaret::shell
