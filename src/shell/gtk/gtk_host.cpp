/*
 * Runs the desktop window: a GTK window whose WebKitGTK view loads the embedded front-end over a
 * custom scheme and trades JSON with the back-end. A command from the page enters at on_message
 * and goes to route_invoke with a GtkResponder, whose answer returns through the host's queue.
 * GtkSink puts events and channel messages into that same queue, and drain hands them all to
 * WebKit on the main thread in one order. prepare must run before setup_app, because the view is
 * built from the objects it makes. window_ and view_ are null outside the window's life.
 */
#include "shell/gtk/gtk_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "lib/events.h"
#include "platform/paths.h"
#include "shell/bridge_scripts.h"
#include "shell/embedded.h"
#include "shell/gtk/window_hooks.h"
#include "shell/invoke.h"
#include "vault/state.h"
#include "vault/temp_sweep.h"

// Script message handlers that answer (the command bridge's replies) came with WebKitGTK 2.40;
// Debian 12 ships a newer one.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "Lumaret needs WebKitGTK 2.40 or newer"
#endif

namespace lumaret::shell::gtk {
namespace {

// ORIGIN starts with this scheme, and the two must change together: the scheme is what WebKit
// routes to on_scheme_request, the origin is what is_app_uri tests.
constexpr const char* SCHEME = "lumaret";
constexpr std::string_view ORIGIN = "lumaret://localhost";
// The signal connected in prepare repeats this name as its detail, so a rename has to reach both
// places.
constexpr const char* MESSAGE_HANDLER = "lumaret";
constexpr int EXIT_STARTUP_FAILED = 101;
constexpr std::string_view SETUP_FAILED = "Failed to setup app: ";
constexpr std::string_view SETUP_HOOK_FAILED = "error encountered during setup hook: ";
constexpr std::string_view RUN_FAILED = "error while running Lumaret";
constexpr std::string_view INVALID_BRIDGE_MESSAGE = "invalid bridge message";
// Upper limit on how long leave waits for the command runtime to shut down.
constexpr auto SHUTDOWN_GRACE = std::chrono::seconds(5);
// Bounds the whole smoke run, from setup to the window's end.
constexpr guint SMOKE_TIMEOUT_SECONDS = 60;
// Time between the page's checks and the screenshot, so the view can draw its state first.
constexpr guint SMOKE_PAINT_DELAY_MS = 800;
// What the smoke test asks of the page: two failing calls through the bridge, whether an inline
// script is kept from running by the page's policy, and whether navigation stays on the origin.
constexpr const char* SMOKE_CHECKS = R"JS(
  const fails = (cmd) => window.lumaretHost.invoke(cmd, {}).then(() => "resolved", (e) => e);
  const checks = {
    unknown: await fails("no_such_command"),
    refused: await fails("plugin:window|close"),
  };
  window.__lumaretInlineRan = false;
  const script = document.createElement("script");
  script.textContent = "window.__lumaretInlineRan = true";
  document.head.appendChild(script);
  checks.inline = window.__lumaretInlineRan ? "ran" : "blocked";
  // A navigation away from the application's origin must leave the page where it is.
  location.href = "https://lumaret.invalid/";
  await new Promise((resolve) => setTimeout(resolve, 500));
  checks.origin = location.origin;
  return JSON.stringify(checks);
)JS";

// substr cuts to the text's own length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The application's own pages: the origin alone or followed by a path, query or fragment.
bool is_app_uri(std::string_view uri) {
    // The prefix alone is not enough: a longer host name that begins with "localhost" passes it
    // too. The character after the origin must therefore be "/", "?" or "#", or there must be
    // none.
    if (!starts_with(uri, ORIGIN)) return false;
    return uri.size() == ORIGIN.size() ||
           std::string_view("/?#").find(uri[ORIGIN.size()]) != std::string_view::npos;
}

// The schemes that on_decide_policy may pass on to the desktop's default programs; anything else
// is dropped there.
bool is_web_uri(std::string_view uri) {
    return starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:");
}

// A failure is only logged, since the page that held the link gets no answer either way.
void open_in_browser(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        std::fprintf(stderr, "lumaret: could not open %s: %s\n", uri,
                     error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// Work for the main thread, done in the order it was queued: a message for the page, a command's
// answer, or the window's end.
struct Delivery {
    // Message carries text alone, Reply uses text, reply and context, Release only the two
    // pointers, and Destroy nothing.
    enum class Kind { Message, Reply, Release, Destroy } kind = Kind::Message;
    std::string text;
    // Together with context a counted reference that travels with the item; whoever handles the
    // item in drain gives it back.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
};

// Declared early because GtkResponder holds a pointer to the host; its destructor and finish are
// defined after Host, where post is known.
class Host;

// Carries one command's answer back to the page, from any thread. It owns the reply and the script
// context until finish or the destructor hands them to the queue, and it never touches the WebKit
// objects itself.
class GtkResponder final : public Responder {
public:
    GtkResponder(std::shared_ptr<Host> host, WebKitScriptMessageReply* reply, JSCContext* context)
        : host_(std::move(host)), reply_(reply), context_(context) {}
    ~GtkResponder() override;
    // The envelope is left open on purpose: drain closes it with the message count.
    // resolve("true") queues {"ok":true and, after three delivered messages, the page receives
    // {"ok":true,"after":3}.
    void resolve(std::string json_text) override { finish("{\"ok\":" + json_text); }
    void reject(std::string json_text) override { finish("{\"err\":" + json_text); }

private:
    void finish(std::string envelope_start);
    std::shared_ptr<Host> host_;
    // Guards reply_ and context_, as two threads may try to answer the same call.
    std::mutex mutex_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Owns the window, the view and the queue between worker threads and the main thread. It has to
// live in a shared_ptr, because on_message and setup_app call shared_from_this. Only the queue's
// fields are locked; the window state belongs to the main thread.
class Host final : public WindowShell, public std::enable_shared_from_this<Host> {
public:
    explicit Host(AppContext context) : context_(std::move(context)) {}

    // ---- any thread ----
    void post(Delivery delivery) {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(delivery));
        // One idle callback serves all that gathers until it runs, so a burst of messages does not
        // add a source for each.
        if (!scheduled_) {
            scheduled_ = true;
            // g_idle_add_full may be called from any thread and runs drain_cb in the main loop.
            // The default priority ranks above GTK's redraws, so steady drawing does not hold
            // messages back.
            g_idle_add_full(G_PRIORITY_DEFAULT, &Host::drain_cb, this, nullptr);
        }
    }

    // ---- main thread ----
    void prepare();
    Status setup_app();
    int exit_code() const { return exit_code_; }
    // Runs inside the main loop, so quitting it brings run to its shutdown steps with the failure
    // code set.
    void fail_setup(const std::string& error) {
        std::fprintf(stderr, "%.*s%.*s%s\n", static_cast<int>(SETUP_FAILED.size()), SETUP_FAILED.data(),
                     static_cast<int>(SETUP_HOOK_FAILED.size()), SETUP_HOOK_FAILED.data(), error.c_str());
        exit_code_ = EXIT_STARTUP_FAILED;
        gtk_main_quit();
    }

    // WindowShell
    bool is_fullscreen() override { return fullscreen_; }
    // Only asks the window manager; is_fullscreen changes when on_window_state hears that it
    // happened.
    void set_fullscreen(bool on) override {
        if (!window_) return;
        on ? gtk_window_fullscreen(GTK_WINDOW(window_)) : gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    bool is_maximized() override { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
    // GTK 3 has no getter for this or for full screen, so both flags are kept from the window's
    // state events.
    bool is_minimized() override { return minimized_; }
    bool is_focused() override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
    bool is_visible() override { return window_ && gtk_widget_get_visible(window_); }
    void toggle_maximize() override {
        if (!window_) return;
        is_maximized() ? gtk_window_unmaximize(GTK_WINDOW(window_))
                       : gtk_window_maximize(GTK_WINDOW(window_));
    }
    double scale_factor() override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
    // GTK sizes are in logical pixels; multiplying by the scale gives device pixels. A view 1200
    // wide at scale 2 reports 2400. Without a view the answer is 0 by 0.
    std::pair<int64_t, int64_t> inner_size() override {
        if (!view_) return {0, 0};
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
        return {static_cast<int64_t>(gtk_widget_get_allocated_width(GTK_WIDGET(view_))) * scale,
                static_cast<int64_t>(gtk_widget_get_allocated_height(GTK_WIDGET(view_))) * scale};
    }
    std::string title() override { return window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : ""; }
    void destroy(std::shared_ptr<Responder> responder) override {
        // The answer goes out first; the window goes with the next turn of the queue.
        responder->resolve("null");
        // Queued behind the answer just posted, so drain returns the reply while the page still
        // exists.
        post({Delivery::Kind::Destroy});
    }
    void open_dialog(const json::Value& options, std::shared_ptr<Responder> responder) override {
        file_dialog(options, std::move(responder), false);
    }
    void save_dialog(const json::Value& options, std::shared_ptr<Responder> responder) override {
        file_dialog(options, std::move(responder), true);
    }
    void message_dialog(const json::Value& args, std::shared_ptr<Responder> responder) override;
    // Asks the library loaded at run time, which can be newer than the headers the program was
    // built with.
    std::string toolkit_version() override {
        return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
               "." + std::to_string(webkit_get_micro_version());
    }

    // Brings the window back from a minimized or hidden state before telling the page. The event
    // is sent even without a window.
    void quick_capture_pressed() {
        if (window_) {
            gtk_window_deiconify(GTK_WINDOW(window_));
            gtk_widget_show(window_);
            // Passing the time of the key press lets a window manager that prevents focus stealing
            // accept the request.
            gtk_window_present_with_time(GTK_WINDOW(window_), quick_capture_event_time());
        }
        emit_event_json("open-quick-capture", "null");
    }

private:
    static gboolean drain_cb(gpointer self) {
        static_cast<Host*>(self)->drain();
        // Removes the idle source after one run; post adds a new one when more arrives.
        return G_SOURCE_REMOVE;
    }
    void drain();
    void file_dialog(const json::Value& options, std::shared_ptr<Responder> responder, bool save);
    Status build_main_window();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    // Returning no view means that a page's attempt to open a window creates none.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_title_changed(GObject*, GParamSpec*, gpointer self);

    AppContext context_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;

    // Guards queue_ and scheduled_ only.
    std::mutex queue_mutex_;
    std::deque<Delivery> queue_;
    bool scheduled_ = false;
    // Messages handed to the current page; an answer tells the page how many came before it.
    uint64_t delivered_ = 0;

    bool fullscreen_ = false;
    bool minimized_ = false;
    // Set once the web process has ended, so that on_delete no longer waits for a page that cannot
    // answer.
    bool crashed_ = false;
    int exit_code_ = 0;

public:
    // The smoke test of the window (LUMARET_SMOKE=1): report what the page showed, then close.
    bool smoke_ = false;
    bool smoke_reported_ = false;
    void smoke_capture();
    void set_exit_code(int code) { exit_code_ = code; }
    GtkWidget* window() const { return window_; }
};

GtkResponder::~GtkResponder() {
    // A call that was never answered still owns its reply; WebKit objects go back on the main thread.
    std::lock_guard lock(mutex_);
    // Queued rather than released here, because the last owner may let go on a worker thread.
    if (reply_) host_->post({Delivery::Kind::Release, {}, reply_, context_});
}

void GtkResponder::finish(std::string envelope_start) {
    std::lock_guard lock(mutex_);
    // The first answer wins: later ones find the pointer empty and are dropped, so a reply is
    // returned at most once.
    if (!reply_) return;
    host_->post({Delivery::Kind::Reply, std::move(envelope_start), reply_, context_});
    // The queue item now owns both references; clearing them keeps the destructor from queuing a
    // second release.
    reply_ = nullptr;
    context_ = nullptr;
}

void Host::drain() {
    std::deque<Delivery> batch;
    {
        // Taking the batch and clearing the flag under one lock loses nothing: a later post sees
        // the flag down and schedules again. The items are handled without the lock, so work
        // started by them may post.
        std::lock_guard lock(queue_mutex_);
        batch.swap(queue_);
        scheduled_ = false;
    }
    for (auto& item : batch) {
        switch (item.kind) {
            case Delivery::Kind::Message: {
                // Without a view the message is dropped and not counted.
                if (!view_) break;
                // Counted before it is sent, so the first message of a document is number 1.
                delivered_ += 1;
                // The "&&" makes the call do nothing in a document that lacks the bridge function.
                // The message is valid JSON and is inserted as a script literal, not as a quoted
                // string.
                const std::string script = "window.__lumaretHostDeliver&&window.__lumaretHostDeliver(" +
                                           std::to_string(delivered_) + "," + item.text + ")";
                webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
                break;
            }
            case Delivery::Kind::Reply: {
                // Messages queued before this answer have already been counted, so the number
                // tells the page exactly which ones to wait for.
                const std::string envelope = item.text + ",\"after\":" + std::to_string(delivered_) + "}";
                JSCValue* value = jsc_value_new_string(item.context, envelope.c_str());
                webkit_script_message_reply_return_value(item.reply, value);
                g_object_unref(value);
                // Gives back the references that on_message took.
                webkit_script_message_reply_unref(item.reply);
                g_object_unref(item.context);
                break;
            }
            case Delivery::Kind::Release:
                webkit_script_message_reply_unref(item.reply);
                if (item.context) g_object_unref(item.context);
                break;
            case Delivery::Kind::Destroy:
                // Runs on_destroy at once, which clears window_ and view_; messages later in the
                // batch are then skipped.
                if (window_) gtk_widget_destroy(window_);
                break;
        }
    }
}

// Turns back-end events and channel messages into queue items. Both kinds share the queue and so
// one numbering, which keeps their relative order on the page.
class GtkSink final : public EventSink {
public:
    explicit GtkSink(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    void emit(std::string_view event, std::string payload_json) override {
        // json_string quotes the name; the payload goes in unchanged and must already be JSON.
        host_->post({Delivery::Kind::Message,
                     "{\"event\":" + json_string(event) + ",\"payload\":" + payload_json + "}"});
    }
    void channel_send(std::string_view channel_id, std::string message_json) override {
        host_->post({Delivery::Kind::Message,
                     "{\"channel\":" + json_string(channel_id) + ",\"message\":" + message_json + "}"});
    }

private:
    std::shared_ptr<Host> host_;
};

// Answers a request for the application's scheme from the embedded table, without touching the
// disk. An error status from the table is still sent as an ordinary response with a body.
void Host::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit keeps its own copy of the error, so this one is freed here.
        g_error_free(error);
        return;
    }
    // Dropping the origin leaves what the file service expects, such as "/assets/x.js?v=1", or an
    // empty string for the bare origin.
    AssetResponse asset = serve_embedded(uri.substr(ORIGIN.size()));
    // The body moves to the heap because WebKit reads the stream after this function has returned.
    // The bytes object owns the string and deletes it with its last reference.
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(ORIGIN).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(CONTENT_SECURITY_POLICY).c_str());
    // Tells the engine to go by the declared type and not to guess one from the content.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
    // Takes ownership of the headers, which is why they are not freed below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds what it still needs; these calls drop only the local references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Host::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    static_cast<Host*>(self)->on_message(value, reply);
    // TRUE tells WebKit that the message is handled and that the answer may come later through the
    // reply.
    return TRUE;
}

// Checks the message, builds a CommandCall and passes it on. A refused message is answered through
// the same responder, so the page's promise settles in that case too.
void Host::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Takes a reference on both the reply and the context, since WebKit's own end with this signal
    // while the command may run much longer.
    auto responder =
        std::make_shared<GtkResponder>(shared_from_this(), webkit_script_message_reply_ref(reply),
                                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    // Only the application's own page may talk to the back-end; navigation never leaves it, and
    // this keeps it so should a foreign page ever be shown.
    const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!page || !is_app_uri(page) || !jsc_value_is_string(value)) {
        responder->reject(json_string(INVALID_BRIDGE_MESSAGE));
        return;
    }
    char* text = jsc_value_to_string(value);
    // The page sends its message as JSON text, so it is parsed here and not walked as script
    // objects.
    auto message = json::parse_value(text ? text : "");
    g_free(text);
    // Text that does not parse and a missing or non-string "cmd" get the same refusal.
    const json::Value* cmd = message.ok() ? message->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
        responder->reject(json_string(INVALID_BRIDGE_MESSAGE));
        return;
    }
    CommandCall call;
    call.name = cmd->as_string();
    if (const json::Value* args = message->find("args")) call.args = *args;
    // Must follow the copy of "args": a message marked with "bytes": true has its arguments
    // cleared again, so the two forms never reach route_invoke mixed.
    if (const json::Value* bytes = message->find("bytes"); bytes && bytes->is_bool() && bytes->as_bool()) {
        call.bytes_payload = true;
        call.args = json::Value();
    }
    call.responder = std::move(responder);
    route_invoke(*this, std::move(call));
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // FALSE leaves the other decisions, such as those on responses, to WebKit's default.
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    // Only a navigation in place may go ahead. A request for a new window falls through and is
    // ignored even when it points at the application's own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_uri(target) || target == "about:blank")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Links to the web open in the user's browser, and only after the user clicked one.
    const bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        webkit_navigation_action_is_user_gesture(action);
    // A script that sets the location without a user's click is stopped above and opens nothing; a
    // clicked mailto link does reach the mail program.
    if (clicked && is_web_uri(target)) open_in_browser(uri);
    return TRUE;
}

// The commit is the moment the new document replaces the old one, so messages sent while a load is
// only starting still count for the old page.
void Host::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts counting its messages from zero, as its bridge does.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Host*>(self)->delivered_ = 0;
}

void Host::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
    auto* host = static_cast<Host*>(self);
    // An end that the program itself asked for is no crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // With its page gone nobody can confirm a close, so the window closes at once.
    std::fprintf(stderr, "lumaret: the page's web process ended (%s); closing the window\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    host->crashed_ = true;
    if (host->window_) gtk_widget_destroy(host->window_);
}

// Handles the user's wish to close. TRUE keeps GTK from destroying the window, so it stays until
// the page calls the destroy command.
gboolean Host::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* host = static_cast<Host*>(self);
    // FALSE lets GTK go on and destroy the window.
    if (host->crashed_) return FALSE;
    window_mode_event(GTK_WINDOW(host->window_), true);
    // The page decides: it writes what is pending and then destroys the window itself.
    emit_event_json("window-close-requested", "null");
    return TRUE;
}

// Runs for changes made by the window manager as well as for those the page asked for, so the two
// flags follow the real state.
gboolean Host::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* host = static_cast<Host*>(self);
    host->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    host->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window_mode_event(GTK_WINDOW(host->window_), false);
    return FALSE;
}

gboolean Host::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* host = static_cast<Host*>(self);
    if (event->width > 0 && event->height > 0) window_mode_event(GTK_WINDOW(host->window_), false);
    // FALSE lets GTK do its own work on the new size.
    return FALSE;
}

// From here on the null pointers make the host's other methods do nothing or report defaults.
// Leaving the main loop lets run continue with the shutdown.
void Host::on_destroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<Host*>(self);
    host->window_ = nullptr;
    host->view_ = nullptr;
    gtk_main_quit();
}

void Host::on_title_changed(GObject*, GParamSpec*, gpointer self) {
    auto* host = static_cast<Host*>(self);
    // Acts in the smoke test alone, and once: the title can change again while the checks run.
    if (!host->smoke_ || host->smoke_reported_ || !host->view_) return;
    const char* title = webkit_web_view_get_title(host->view_);
    // The page sets "Lumaret VERSION" once get_app_version has answered.
    if (!title || std::string_view(title) == APP_PRODUCT_NAME || !starts_with(title, APP_PRODUCT_NAME))
        return;
    // Set before the checks start, as they are asynchronous and another title change could start
    // them twice.
    host->smoke_reported_ = true;
    std::printf("lumaret-smoke: title=%s\n", title);
    std::fflush(stdout);
    // The text runs as the body of an async function, which is why it may use await and return. -1
    // means the text ends at its zero byte.
    webkit_web_view_call_async_javascript_function(
        host->view_, SMOKE_CHECKS, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // The checks come back as one JSON string; when the script failed, the error's text is
            // printed in its place.
            char* text = value ? jsc_value_to_string(value) : nullptr;
            std::printf("lumaret-smoke: checks=%s\n", text ? text : (error ? error->message : "none"));
            std::fflush(stdout);
            g_free(text);
            if (value) g_object_unref(value);
            g_clear_error(&error);
            // Runs once; data is the host, passed through from the outer call.
            g_timeout_add(
                SMOKE_PAINT_DELAY_MS,
                [](gpointer self) -> gboolean {
                    static_cast<Host*>(self)->smoke_capture();
                    return G_SOURCE_REMOVE;
                },
                data);
        },
        host);
}

void Host::smoke_capture() {
    // The window may have been closed during the delay.
    if (!window_) return;
    if (const char* path = std::getenv("LUMARET_SMOKE_SCREENSHOT"); path && *path) {
        // Captures the whole root window, so the picture shows the window as the screen does, with
        // its surroundings.
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        if (shot && gdk_pixbuf_save(shot, path, "png", nullptr, nullptr)) {
            std::printf("lumaret-smoke: screenshot=%s\n", path);
        } else {
            std::printf("lumaret-smoke: screenshot failed\n");
        }
        if (shot) g_object_unref(shot);
    }
    // Asking the window to close goes through the page's close flow, which destroys it.
    std::printf("lumaret-smoke: close requested\n");
    std::fflush(stdout);
    // Sends a delete event, which leads through on_delete to the page. If the page never destroys
    // the window, the smoke timeout ends the run.
    gtk_window_close(GTK_WINDOW(window_));
}

void Host::prepare() {
    // The web view's data (local storage) persists under the data folder, its cache under the cache folder.
    std::string data_dir, cache_dir;
    if (auto dir = platform::data_dir()) data_dir = (*dir / "webview").string();
    if (auto dir = platform::cache_dir()) cache_dir = (*dir / "webview").string();
    // Without a data folder WebKit's default places are used for both kinds of data. With one but
    // no cache folder, only the cache keeps its default.
    WebKitWebsiteDataManager* manager =
        data_dir.empty()
            ? webkit_website_data_manager_new(nullptr)
            : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                              cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The web context keeps its own reference.
    g_object_unref(manager);
    // Has to happen before the first page is loaded, or WebKit would not know the scheme.
    webkit_web_context_register_uri_scheme(web_context_, SCHEME, &Host::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Lets WebKit treat the pages like those of an https origin, so features limited to secure
    // contexts work.
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

    content_ = webkit_user_content_manager_new();
    // Injected at document start, before the page's own scripts, and into the top frame only, so
    // embedded frames get no bridge. The two null lists set no limit by address.
    WebKitUserScript* bridge =
        webkit_user_script_new(gtk_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(content_, "script-message-with-reply-received::lumaret",
                     G_CALLBACK(&Host::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, MESSAGE_HANDLER,
                                                                           nullptr);
    // Only the exact value "1" turns the test on.
    smoke_ = std::getenv("LUMARET_SMOKE") && std::string_view(std::getenv("LUMARET_SMOKE")) == "1";
}

// Builds the window and the view in an order that matters: settings and signal handlers first,
// then the saved window mode, then showing, then loading. A failure is returned before anything is
// shown.
Status Host::build_main_window() {
    const WindowConfig* config = find_main_window(context_.windows);
    if (!config) return fail(std::string(MISSING_MAIN_WINDOW));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config->title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config->width), static_cast<int>(config->height));
    gtk_window_set_resizable(window, config->resizable);
    gtk_window_set_icon_name(window, std::string(APP_ICON_NAME).c_str());
    GdkGeometry hints{};
    int mask = 0;
    // A limit applies only when both of its sides are configured; a minimum width without a
    // minimum height is ignored.
    if (config->min_width && config->min_height) {
        hints.min_width = static_cast<int>(*config->min_width);
        hints.min_height = static_cast<int>(*config->min_height);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (config->max_width && config->max_height) {
        hints.max_width = static_cast<int>(*config->max_width);
        hints.max_height = static_cast<int>(*config->max_height);
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));

    // The web context and the content manager can be given only at construction. The container
    // takes over the new view's floating reference, so the view goes when the window is destroyed.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Tests whether the variable exists, so even an empty value turns the developer tools on.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("LUMARET_DEVTOOLS") != nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Connected before the load below, so the first navigation already passes the policy and
    // resets the message count.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&Host::on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Host::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Host::on_web_process_terminated), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&Host::on_title_changed), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Host::on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&Host::on_window_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&Host::on_configure), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&Host::on_destroy), this);

    // Null or an empty text means success.
    if (const char* error = restore_window_mode(window); error && *error) return fail(error);
    watch_window_for_smoke_test(window, view_);
    gtk_widget_show_all(window_);
    const std::string url = std::string(ORIGIN) + "/" + config->url;
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
}

// The sink goes in first, so events emitted while the window is being built already reach the
// queue. If the window fails, TRY returns and the shortcut is never registered.
Status Host::setup_app() {
    // The set-once application handle: code without a window of its own emits through it.
    install_event_sink(std::make_shared<GtkSink>(shared_from_this()));
    TRY(build_main_window());
    register_quick_capture_shortcut([](void* self) { static_cast<Host*>(self)->quick_capture_pressed(); },
                                    this);
    if (smoke_) {
        // Ends a hung smoke run with code 1; a normal end leaves the main loop earlier, and the
        // timer with it.
        g_timeout_add_seconds(
            SMOKE_TIMEOUT_SECONDS,
            [](gpointer self) -> gboolean {
                std::printf("lumaret-smoke: timed out\n");
                std::fflush(stdout);
                static_cast<Host*>(self)->set_exit_code(1);
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    return {};
}

// Dialog options as the front-end sends them: `directory`, `multiple`, `defaultPath`, `title` and
// `filters` [{name, extensions}].
struct DialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::string title;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// Reads the options leniently: a missing key or one of the wrong type counts as false or empty, so
// a bad option never fails the dialog.
DialogOptions read_dialog_options(const json::Value& options) {
    DialogOptions out;
    auto flag = [&](const char* key) {
        const json::Value* v = options.find(key);
        return v && v->is_bool() && v->as_bool();
    };
    auto text = [&](const char* key) {
        const json::Value* v = options.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
    };
    out.directory = flag("directory");
    out.multiple = flag("multiple");
    out.default_path = text("defaultPath");
    out.title = text("title");
    if (const json::Value* filters = options.find("filters"); filters && filters->is_array()) {
        for (const auto& filter : filters->as_array()) {
            const json::Value* name = filter.find("name");
            const json::Value* extensions = filter.find("extensions");
            // A filter without a text name and a list of extensions is skipped, and the others
            // still count.
            if (!name || !name->is_string() || !extensions || !extensions->is_array()) continue;
            std::vector<std::string> list;
            for (const auto& e : extensions->as_array()) {
                if (e.is_string()) list.push_back(e.as_string());
            }
            out.filters.emplace_back(name->as_string(), std::move(list));
        }
    }
    return out;
}

// What the response handler needs after file_dialog has returned. It is allocated per dialog and
// freed by that handler.
struct PendingDialog {
    GtkFileChooserNative* dialog;
    std::shared_ptr<Responder> responder;
    bool multiple;
};

// Shows the dialog and returns at once; the answer comes from the response handler, so the main
// loop keeps serving the page meanwhile.
void Host::file_dialog(const json::Value& options, std::shared_ptr<Responder> responder, bool save) {
    const DialogOptions o = read_dialog_options(options);
    const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !o.title.empty() ? o.title.c_str() : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, window_ ? GTK_WINDOW(window_) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(chooser, o.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.default_path.empty()) {
        const std::filesystem::path path(o.default_path);
        // When saving, an absolute path like "/home/u/note.md" is split into the folder "/home/u"
        // and the proposed name "note.md"; a bare "note.md" sets the name only. When opening, an
        // absolute path is used as the folder itself.
        if (save) {
            if (path.has_parent_path() && path.is_absolute()) {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            }
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else if (path.is_absolute()) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        }
    }
    for (const auto& [name, extensions] : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& extension : extensions) {
            // An extension comes without its dot: "md" becomes the pattern "*.md".
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        // The chooser takes over the filter, so it is not freed here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // Saving always yields one path, even when the options ask for several.
    auto* pending = new PendingDialog{dialog, std::move(responder), o.multiple && !save};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
                         // Takes ownership back, so the record is freed however the handler ends.
                         std::unique_ptr<PendingDialog> p(static_cast<PendingDialog*>(data));
                         // Stays as it is when the user cancels, so the page gets an empty value
                         // and no error.
                         json::Value answer;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(p->dialog));
                             json::Array paths;
                             for (GSList* f = files; f; f = f->next) {
                                 paths.emplace_back(std::string(static_cast<char*>(f->data)));
                             }
                             g_slist_free_full(files, g_free);
                             // A multiple choice is answered with an array even for one file; a
                             // single choice with the bare path.
                             if (p->multiple) {
                                 answer = json::Value(std::move(paths));
                             } else if (!paths.empty()) {
                                 answer = paths.front();
                             }
                         }
                         p->responder->resolve(json::write(answer));
                         // A native dialog is no widget owned by its parent window; this drops the
                         // reference made when it was created.
                         g_object_unref(p->dialog);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows a message with one OK button and answers later from the response handler, like
// file_dialog.
void Host::message_dialog(const json::Value& args, std::shared_ptr<Responder> responder) {
    auto text = [&](const char* key) {
        const json::Value* v = args.is_object() ? args.find(key) : nullptr;
        return v && v->is_string() ? v->as_string() : std::string();
    };
    const std::string kind = text("kind");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    // The text goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                                               type, GTK_BUTTONS_OK, "%s", text("message").c_str());
    if (const std::string title = text("title"); !title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The signal passes only a raw pointer, so the shared_ptr itself is put on the heap to keep
    // the responder alive until the user answers.
    auto* pending = new std::shared_ptr<Responder>(std::move(responder));
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            // Frees that heap copy at the end. Closing the dialog without pressing OK answers
            // false.
            std::unique_ptr<std::shared_ptr<Responder>> r(static_cast<std::shared_ptr<Responder>*>(data));
            (*r)->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending);
    gtk_widget_show(dialog);
}

// Lets running commands finish for a moment, then leaves with the code.
[[noreturn]] void leave(int code) {
    // Runs on its own thread so that a command that hangs cannot block the exit beyond the grace
    // period.
    auto done = std::async(std::launch::async, [] { shutdown_command_runtime(); });
    done.wait_for(SHUTDOWN_GRACE);
    // _exit does not flush stdio, so pending output is written here.
    std::fflush(nullptr);
    // Ends the process without running destructors. The future from std::async would otherwise
    // wait in its destructor for the task and undo the time limit, and static objects would go
    // while workers still use them.
    _exit(code);
}

}  // namespace

int run(int argc, char** argv) {
    auto context = build_app_context_on_startup_thread();
    if (!context) {
        // This failure's text is complete by itself and is printed unchanged; the others get a
        // prefix.
        if (starts_with(context.message(), STARTUP_THREAD_FAILED)) {
            std::fprintf(stderr, "%s\n", context.message().c_str());
        } else {
            std::fprintf(stderr, "lumaret: building the application context failed: %s\n",
                         context.message().c_str());
        }
        return EXIT_STARTUP_FAILED;
    }
    // The setup step makes the main window itself.
    take_main_window_creation(context->windows);
    // Temporary files of writes that a killed run left behind are swept once at start.
    (void)vault::sweep_app_temp_files();

    // Returns false where gtk_init would end the process itself, so a missing display gets this
    // message and code.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%.*s: cannot open the display\n", static_cast<int>(RUN_FAILED.size()),
                     RUN_FAILED.data());
        return EXIT_STARTUP_FAILED;
    }
    // The host lives as long as the process: answers may still arrive from worker threads.
    static std::shared_ptr<Host> host = std::make_shared<Host>(std::move(*context));
    // Must precede the setup step, which builds the view from what is made here.
    host->prepare();
    // Setup waits for the main loop to run, because fail_setup ends the program through
    // gtk_main_quit, which needs a running loop.
    g_idle_add(
        [](gpointer) -> gboolean {
            // The lambda captures nothing, as a C callback requires; it reaches host because that
            // is a static.
            if (auto status = host->setup_app(); !status) host->fail_setup(status.message());
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    // The vault's change watcher emits from a thread of its own: it stops while the host that
    // carries its events is still whole.
    (void)vault::app_state().replace_watcher(nullptr);
    // Does not return, so the value-less end of this function is never reached.
    leave(host->exit_code());
}

}  // namespace lumaret::shell::gtk
