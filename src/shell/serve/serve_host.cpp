#include "shell/serve/serve_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "lib/app_context.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "shell/bridge_scripts.h"
#include "shell/embedded.h"
#include "shell/invoke.h"
#include "shell/serve/folder_listing.h"
#include "shell/serve/http.h"
#include "vault/paths.h"
#include "vault/state.h"

namespace lumaret::shell {
namespace {

constexpr std::chrono::seconds STREAM_PING_INTERVAL{15};
// A page that stops reading its stream is cut off rather than let the queue grow without bound;
// its bridge opens a new stream.
constexpr size_t MAX_STREAM_BACKLOG = 10000;
constexpr std::string_view BRIDGE_TAG = "<script src=\"/__host/bridge.js\"></script>";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Compares secrets in time that does not depend on where they first differ.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string os_error_text(std::string_view what) {
    const int code = errno;
    return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// One page's event stream. `sent` counts what was queued for it, which is what an answer to that
// page says had been sent before it.
struct ClientStream {
    std::string client;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    uint64_t sent = 0;
    bool closed = false;
};

// Inserts the bridge before the page's first script, so that it runs before any of them.
std::string with_bridge(std::string page) {
    const std::string lowered = lower(page);
    size_t at = lowered.find("<script");
    if (at == std::string::npos) at = lowered.find("</head>");
    if (at == std::string::npos) at = 0;
    page.insert(at, BRIDGE_TAG);
    return page;
}

std::atomic<size_t> part_bytes_override{0};

size_t configured_part_bytes() {
    const size_t bytes = part_bytes_override.load();
    return bytes == 0 ? ANSWER_PART_BYTES : bytes;
}

http::Response text_response(int status, std::string body) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

http::Response json_response(std::string body) {
    http::Response r;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

// Stream lines must stay one line each; a payload that arrives pretty-printed is written compactly.
std::string one_line(std::string json_text) {
    if (json_text.find_first_of("\r\n") == std::string::npos) return json_text;
    if (auto parsed = json::parse_value(json_text); parsed.ok()) return json::write(*parsed);
    for (char& c : json_text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return json_text;
}

// A path the page's own dialog answers with: absolute and printable; "." and ".." parts are
// resolved in the text, so that what the caller gets back (and the export may write to) is plain.
std::optional<std::string> page_dialog_path(const json::Value& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string& text = v.as_string();
    if (text.empty() || text.front() != '/' || !text::is_valid_utf8(text)) return std::nullopt;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    std::string normal = std::filesystem::path(text).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

bool valid_dialog_answer(const json::Value& v) {
    if (v.is_null() || v.is_string()) return true;
    if (!v.is_array()) return false;
    for (const auto& item : v.as_array()) {
        if (!item.is_string()) return false;
    }
    return true;
}

}  // namespace

struct ServeHost::State : std::enable_shared_from_this<ServeHost::State>, WindowShell {
    std::string token;
    uint16_t port = 0;
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread accept_thread;

    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;

    std::mutex streams_mutex;
    std::vector<std::shared_ptr<ClientStream>> streams;

    ThreadStarter start_thread;

    // Every open connection by its serial number, which is also its age. A slot whose connection
    // was shut down to make room stays until its thread has closed the socket, so that a socket is
    // never shut down after its number went to another one.
    struct Slot {
        int fd = -1;
        bool authenticated = false;
        bool evicted = false;
    };
    std::mutex connections_mutex;
    std::condition_variable connections_gone;
    std::map<uint64_t, Slot> slots;
    uint64_t next_serial = 1;
    size_t unauthenticated = 0;
    size_t authenticated = 0;

    // Calls are handed on one at a time, so the dispatch sees them in arrival order.
    std::mutex route_mutex;

    std::mutex dialog_mutex;
    std::deque<json::Value> dialog_answers;
    // Dialogs the page shows itself, oldest first, each with the call that waits for its answer.
    struct PageDialog {
        std::string id;
        std::string kind;  // "open", "save" or "message"
        bool multiple = false;
        std::shared_ptr<Responder> responder;
    };
    std::deque<PageDialog> page_dialogs;
    // The reply for a dialog call that is left to the page; set and taken under `route_mutex`, since
    // the dialog calls are made on the routing thread while it holds that lock.
    std::optional<std::string> deferred_dialog;

    std::mutex window_mutex;
    bool fullscreen = false;
    bool maximized = false;
    std::atomic<bool> destroyed{false};

    std::shared_ptr<EventSink> sink;

    // Large answers whose further parts the page has yet to fetch, oldest first.
    struct PartedAnswer {
        uint64_t id = 0;
        std::string client;
        std::string text;
        size_t part_bytes = 0;
        std::vector<bool> sent;  // per part
        size_t unsent = 0;
    };
    std::mutex parts_mutex;
    std::deque<PartedAnswer> parted;
    uint64_t last_parted_id = 0;
    size_t part_bytes = configured_part_bytes();

    ~State() override {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // ---- the stream side ----

    void broadcast(std::string line) {
        std::lock_guard lock(streams_mutex);
        for (const auto& stream : streams) {
            std::lock_guard stream_lock(stream->mutex);
            if (stream->closed) continue;
            if (stream->queue.size() >= MAX_STREAM_BACKLOG) {
                stream->closed = true;
                stream->queue.clear();
            } else {
                stream->queue.push_back(line);
                stream->sent += 1;
            }
            stream->wake.notify_one();
        }
    }

    // How many messages the page `client` has been sent; nothing when it has no stream.
    std::optional<uint64_t> sent_to(std::string_view client) {
        if (client.empty()) return std::nullopt;
        std::lock_guard lock(streams_mutex);
        for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
            if ((*it)->client == client) {
                std::lock_guard stream_lock((*it)->mutex);
                return (*it)->sent;
            }
        }
        return std::nullopt;
    }

    // ---- the window of lumaret-serve: the browser page, with no window of its own ----

    bool is_fullscreen() override {
        std::lock_guard lock(window_mutex);
        return fullscreen;
    }
    void set_fullscreen(bool on) override {
        std::lock_guard lock(window_mutex);
        fullscreen = on;
    }
    bool is_maximized() override {
        std::lock_guard lock(window_mutex);
        return maximized;
    }
    bool is_minimized() override { return false; }
    bool is_focused() override { return true; }
    bool is_visible() override { return true; }
    void toggle_maximize() override {
        std::lock_guard lock(window_mutex);
        maximized = !maximized;
    }
    double scale_factor() override { return 1.0; }
    std::pair<int64_t, int64_t> inner_size() override {
        const WindowConfig* main = find_main_window(app_context().windows);
        if (!main) return {0, 0};
        return {static_cast<int64_t>(main->width), static_cast<int64_t>(main->height)};
    }
    std::string title() override {
        const WindowConfig* main = find_main_window(app_context().windows);
        return main ? main->title : std::string(APP_PRODUCT_NAME);
    }
    void destroy(std::shared_ptr<Responder> responder) override {
        destroyed = true;
        responder->resolve("null");
    }
    // A queued answer wins; without one the page is asked to show the dialog itself.
    void answer_dialog(std::string_view kind, const json::Value& options,
                       std::shared_ptr<Responder> responder) {
        auto id = platform::random_hex(16);
        if (!id) {
            responder->reject(json_string(id.message()));
            return;
        }
        std::optional<json::Value> queued;
        std::optional<PageDialog> cancelled;
        {
            std::lock_guard lock(dialog_mutex);
            if (kind != "message" && !dialog_answers.empty()) {
                queued = std::move(dialog_answers.front());
                dialog_answers.pop_front();
            } else {
                if (page_dialogs.size() >= MAX_PAGE_DIALOGS) {
                    cancelled = std::move(page_dialogs.front());
                    page_dialogs.pop_front();
                }
                const json::Value* multiple = options.is_object() ? options.find("multiple") : nullptr;
                page_dialogs.push_back(
                    {*id, std::string(kind), multiple && multiple->as_bool(), std::move(responder)});
                deferred_dialog = "{\"dialog\":{\"id\":" + json_string(*id) +
                                  ",\"kind\":" + json_string(kind) + ",\"options\":" + json::write(options) +
                                  "}}";
            }
        }
        // A page that left dialogs unanswered (it was reloaded, say) has them cancelled in turn.
        if (cancelled) cancelled->responder->resolve(cancelled->kind == "message" ? "false" : "null");
        if (queued) responder->resolve(json::write(*queued));
    }
    void open_dialog(const json::Value& options, std::shared_ptr<Responder> responder) override {
        answer_dialog("open", options, std::move(responder));
    }
    void save_dialog(const json::Value& options, std::shared_ptr<Responder> responder) override {
        answer_dialog("save", options, std::move(responder));
    }
    void message_dialog(const json::Value& args, std::shared_ptr<Responder> responder) override {
        answer_dialog("message", args.is_object() ? args : json::Value::object(), std::move(responder));
    }
    std::string toolkit_version() override { return std::string(APP_VERSION); }

    // ---- stopping ----

    void request_stop() {
        {
            std::lock_guard lock(stop_mutex);
            if (stopping) return;
            stopping = true;
        }
        stop_cv.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
        std::lock_guard lock(streams_mutex);
        for (const auto& stream : streams) {
            std::lock_guard stream_lock(stream->mutex);
            stream->closed = true;
            stream->wake.notify_all();
        }
    }

    bool is_stopping() {
        std::lock_guard lock(stop_mutex);
        return stopping;
    }

    // ---- connections ----

    // Registers a new connection; nothing when there is no room even after the oldest stranger
    // was asked to leave.
    std::optional<uint64_t> admit(int fd) {
        std::lock_guard lock(connections_mutex);
        if (slots.size() >= MAX_CONNECTIONS) return std::nullopt;
        if (unauthenticated >= MAX_UNAUTHENTICATED_CONNECTIONS) {
            for (auto& [serial, slot] : slots) {
                if (slot.authenticated || slot.evicted) continue;
                // Its thread wakes from its read or write, fails, and closes the socket.
                ::shutdown(slot.fd, SHUT_RDWR);
                slot.evicted = true;
                unauthenticated -= 1;
                break;
            }
        }
        const uint64_t serial = next_serial++;
        slots[serial] = Slot{fd, false, false};
        unauthenticated += 1;
        return serial;
    }

    // Counts the connection as the page's; false when the page's budget is full or the connection
    // was already asked to leave.
    bool promote(uint64_t serial) {
        std::lock_guard lock(connections_mutex);
        const auto it = slots.find(serial);
        if (it == slots.end() || it->second.evicted) return false;
        if (it->second.authenticated) return true;
        if (authenticated >= MAX_AUTHENTICATED_CONNECTIONS) return false;
        it->second.authenticated = true;
        unauthenticated -= 1;
        authenticated += 1;
        return true;
    }

    bool is_authenticated(uint64_t serial) {
        std::lock_guard lock(connections_mutex);
        const auto it = slots.find(serial);
        return it != slots.end() && it->second.authenticated;
    }

    // Closes the socket and forgets the connection.
    void release(uint64_t serial) {
        std::lock_guard lock(connections_mutex);
        const auto it = slots.find(serial);
        if (it == slots.end()) return;
        ::close(it->second.fd);
        if (!it->second.evicted) (it->second.authenticated ? authenticated : unauthenticated) -= 1;
        slots.erase(it);
        connections_gone.notify_all();
    }

    void accept_loop();
    void serve_connection(int fd, uint64_t serial);
    bool handle(int fd, uint64_t serial, http::Request& request, size_t content_length, std::string& buffer,
                bool& keep_alive);
    http::Response serve_file(const http::Request& request, std::string_view host);
    http::Response invoke(const http::Request& request, bool& stop_after);
    void split_answer(http::Response& r, const std::string& client);
    http::Response answer_part(const http::Request& request);
    http::Response queue_dialog_answers(const http::Request& request);
    http::Response answer_page_dialog(const http::Request& request);
    http::Response list_folders_for_page(const http::Request& request);
    void stream_events(int fd, const http::Request& request);
    bool authorised(const http::Request& request, bool allow_query) const;
    std::optional<std::string> allowed_host(const http::Request& request) const;
};

namespace {

// An answer that a connection thread waits for; it remembers how many stream messages its page
// had been sent when the answer was given.
class WaitingResponder final : public Responder {
public:
    WaitingResponder(std::shared_ptr<ServeHost::State> state, std::string client)
        : state_(std::move(state)), client_(std::move(client)) {}

    void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
    void reject(std::string json_text) override { finish(false, std::move(json_text)); }

    // False when the server stopped before the answer came.
    bool wait() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (state_->is_stopping()) return false;
            wake_.wait_for(lock, std::chrono::milliseconds(200));
        }
        return true;
    }

    bool ok() const { return ok_; }
    const std::string& text() const { return text_; }
    std::optional<uint64_t> sent_before() const { return sent_before_; }

private:
    void finish(bool ok, std::string text) {
        const auto sent = state_->sent_to(client_);
        std::lock_guard lock(mutex_);
        if (done_) return;  // answered once; a second answer is a caller's mistake and is dropped
        done_ = true;
        ok_ = ok;
        text_ = std::move(text);
        sent_before_ = sent;
        wake_.notify_all();
    }

    std::shared_ptr<ServeHost::State> state_;
    std::string client_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool ok_ = false;
    std::string text_;
    std::optional<uint64_t> sent_before_;
};

class ServeSink final : public EventSink {
public:
    explicit ServeSink(std::weak_ptr<ServeHost::State> state) : state_(std::move(state)) {}
    void emit(std::string_view event, std::string payload_json) override {
        if (auto s = state_.lock()) {
            s->broadcast("{\"event\":" + json_string(event) +
                         ",\"payload\":" + one_line(std::move(payload_json)) + "}");
        }
    }
    void channel_send(std::string_view channel_id, std::string message_json) override {
        if (auto s = state_.lock()) {
            s->broadcast("{\"channel\":" + json_string(channel_id) +
                         ",\"message\":" + one_line(std::move(message_json)) + "}");
        }
    }

private:
    std::weak_ptr<ServeHost::State> state_;
};

}  // namespace

std::optional<std::string> ServeHost::State::allowed_host(const http::Request& request) const {
    const auto host = request.header("host");
    if (!host) return std::nullopt;
    const std::string value = lower(*host);
    const std::string suffix = ":" + std::to_string(port);
    if (value == "127.0.0.1" + suffix || value == "localhost" + suffix) return value;
    return std::nullopt;
}

bool ServeHost::State::authorised(const http::Request& request, bool allow_query) const {
    if (const auto header = request.header("authorization")) {
        const std::string_view value = *header;
        if (value.size() > 7 && lower(value.substr(0, 7)) == "bearer ")
            return same_secret(value.substr(7), token);
        return false;
    }
    if (allow_query) {
        if (const auto given = request.query("token")) return same_secret(*given, token);
    }
    return false;
}

http::Response ServeHost::State::serve_file(const http::Request& request, std::string_view host) {
    AssetResponse asset = serve_embedded(request.target);
    http::Response r;
    r.status = asset.status;
    r.content_type = asset.content_type;
    r.body = asset.found_key == "/index.html" ? with_bridge(std::move(asset.body)) : std::move(asset.body);
    r.headers.emplace_back("Access-Control-Allow-Origin", "http://" + std::string(host));
    r.headers.emplace_back("Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Cache-Control", "no-store");
    r.head_only = request.method == "HEAD";
    return r;
}

http::Response ServeHost::State::invoke(const http::Request& request, bool& stop_after) {
    auto body = json::parse_value(request.body);
    if (!body.ok()) return text_response(400, "invalid invoke body: " + body.message());
    const json::Value* cmd = body->find("cmd");
    if (!body->is_object() || !cmd || !cmd->is_string()) {
        return text_response(400, "invalid invoke body: expected {\"cmd\": NAME, \"args\": ARGS}");
    }
    CommandCall call;
    call.name = cmd->as_string();
    if (const json::Value* args = body->find("args")) call.args = *args;
    if (const json::Value* bytes = body->find("bytesPayload");
        bytes && bytes->is_bool() && bytes->as_bool()) {
        call.bytes_payload = true;
        call.args = json::Value();
    }
    const std::string client(request.header(CLIENT_HEADER).value_or(""));
    auto responder = std::make_shared<WaitingResponder>(shared_from_this(), client);
    call.responder = responder;
    const bool is_destroy = call.name == "plugin:window|destroy";
    std::optional<std::string> deferred;
    {
        std::lock_guard lock(route_mutex);
        route_invoke(*this, std::move(call));
        deferred.swap(deferred_dialog);
    }
    // The page shows this dialog itself; the call is answered when the page posts the choice.
    if (deferred) return json_response(std::move(*deferred));
    if (!responder->wait()) return text_response(503, "lumaret-serve is stopping");
    stop_after = is_destroy && responder->ok() && destroyed;
    http::Response r =
        json_response(std::string(responder->ok() ? "{\"ok\":" : "{\"err\":") + responder->text() + "}");
    if (const auto sent = responder->sent_before()) {
        r.headers.emplace_back(std::string(EVENTS_BEFORE_HEADER), std::to_string(*sent));
    }
    if (r.body.size() > part_bytes) split_answer(r, client);
    return r;
}

// Keeps a large answer and leaves its first part in the response, named by the parts header.
void ServeHost::State::split_answer(http::Response& r, const std::string& client) {
    const size_t count = (r.body.size() + part_bytes - 1) / part_bytes;
    std::string first = r.body.substr(0, part_bytes);
    std::lock_guard lock(parts_mutex);
    const uint64_t id = ++last_parted_id;
    parted.push_back({id, client, std::move(r.body), part_bytes, std::vector<bool>(count), count - 1});
    parted.back().sent[0] = true;
    while (parted.size() > MAX_PARTED_ANSWERS) parted.pop_front();
    r.body = std::move(first);
    // Byte pieces of a JSON text rather than JSON texts.
    r.content_type = "application/octet-stream";
    r.headers.emplace_back(std::string(PARTS_HEADER), std::to_string(id) + " " + std::to_string(count));
}

http::Response ServeHost::State::answer_part(const http::Request& request) {
    auto body = json::parse_value(request.body);
    const json::Value* id = body.ok() ? body->find("id") : nullptr;
    const json::Value* index = body.ok() ? body->find("index") : nullptr;
    if (!id || !index || !id->is_integer() || !index->is_integer() || id->as_int() < 0 ||
        index->as_int() < 0) {
        return text_response(400, "invalid part request: expected {\"id\": NUMBER, \"index\": NUMBER}");
    }
    const std::string client(request.header(CLIENT_HEADER).value_or(""));
    std::lock_guard lock(parts_mutex);
    // Another page's answer is as unknown to this one as a forgotten answer.
    const auto found = std::find_if(parted.begin(), parted.end(), [&](const PartedAnswer& answer) {
        return answer.id == id->as_uint() && answer.client == client;
    });
    if (found == parted.end() || index->as_uint() >= found->sent.size())
        return text_response(404, "Not Found");
    const size_t part = static_cast<size_t>(index->as_uint());
    http::Response r;
    r.content_type = "application/octet-stream";
    r.body = found->text.substr(part * found->part_bytes, found->part_bytes);
    if (!found->sent[part]) {
        found->sent[part] = true;
        if (--found->unsent == 0) parted.erase(found);
    }
    return r;
}

http::Response ServeHost::State::queue_dialog_answers(const http::Request& request) {
    auto body = json::parse_value(request.body);
    const json::Value* answers = body.ok() ? body->find("answers") : nullptr;
    if (!answers || !answers->is_array()) {
        return text_response(400, "invalid dialog body: expected {\"answers\": [PATH or null, ...]}");
    }
    for (const auto& answer : answers->as_array()) {
        if (!valid_dialog_answer(answer))
            return text_response(400, "invalid dialog answer: " + json::write(answer));
    }
    std::lock_guard lock(dialog_mutex);
    for (const auto& answer : answers->as_array()) dialog_answers.push_back(answer);
    return json_response("{\"ok\":null}");
}

http::Response ServeHost::State::answer_page_dialog(const http::Request& request) {
    auto body = json::parse_value(request.body);
    const json::Value* id = body.ok() ? body->find("id") : nullptr;
    const json::Value* answer = body.ok() ? body->find("answer") : nullptr;
    if (!id || !id->is_string() || !answer) {
        return text_response(400, "invalid dialog answer: expected {\"id\": ID, \"answer\": ANSWER}");
    }
    std::unique_lock lock(dialog_mutex);
    const auto it = std::find_if(page_dialogs.begin(), page_dialogs.end(),
                                 [&](const PageDialog& d) { return d.id == id->as_string(); });
    if (it == page_dialogs.end()) return text_response(404, "no dialog waits for this answer");

    // The answer must be of the kind the native dialog would give; a wrong one leaves the dialog
    // waiting, so that the page can still answer it properly.
    json::Value checked;
    if (it->kind == "message") {
        if (!answer->is_bool()) return text_response(400, "invalid dialog answer: expected true or false");
        checked = *answer;
    } else if (answer->is_null()) {
        checked = json::Value();
    } else if (answer->is_array() && it->kind == "open" && it->multiple) {
        json::Array paths;
        for (const auto& item : answer->as_array()) {
            auto path = page_dialog_path(item);
            if (!path) return text_response(400, "invalid dialog answer: " + json::write(item));
            paths.emplace_back(std::move(*path));
        }
        checked = json::Value(std::move(paths));
    } else if (auto path = page_dialog_path(*answer); path && !(it->kind == "open" && it->multiple)) {
        checked = json::Value(std::move(*path));
    } else {
        return text_response(400, "invalid dialog answer: " + json::write(*answer));
    }
    std::shared_ptr<Responder> responder = std::move(it->responder);
    page_dialogs.erase(it);
    lock.unlock();
    // The call's own responder takes the answer, so a save dialog's path counts as chosen in a
    // dialog of this run, as the native dialog's would.
    const std::string text = json::write(checked);
    responder->resolve(text);
    return json_response("{\"ok\":" + text + "}");
}

http::Response ServeHost::State::list_folders_for_page(const http::Request& request) {
    auto home = platform::home_dir();
    if (!home) return json_response("{\"err\":" + json_string(home.message()) + "}");
    const std::string place = request.query("path").value_or(home->string());
    auto listing = list_folders(place);
    if (!listing) return json_response("{\"err\":" + json_string(listing.message()) + "}");
    return json_response("{\"ok\":" + folder_listing_json(*listing, home->string()) + "}");
}

void ServeHost::State::stream_events(int fd, const http::Request& request) {
    auto stream = std::make_shared<ClientStream>();
    stream->client = request.query("client").value_or("");
    {
        std::lock_guard lock(streams_mutex);
        if (is_stopping()) return;
        streams.push_back(stream);
    }
    // The stream is registered before its head is written, so that nothing sent after the page
    // saw the stream open can be missed.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Accel-Buffering: no\r\nConnection: close\r\n\r\n: stream open\n\n";
    bool alive = http::write_all(fd, head);
    while (alive) {
        std::deque<std::string> batch;
        {
            std::unique_lock lock(stream->mutex);
            stream->wake.wait_for(lock, STREAM_PING_INTERVAL,
                                  [&] { return stream->closed || !stream->queue.empty(); });
            if (stream->closed) break;
            batch.swap(stream->queue);
        }
        if (batch.empty()) {
            alive = http::write_all(fd, ": ping\n\n");
            continue;
        }
        std::string text;
        for (const auto& line : batch) text += "data: " + line + "\n\n";
        alive = http::write_all(fd, text);
    }
    std::lock_guard lock(streams_mutex);
    std::lock_guard stream_lock(stream->mutex);
    stream->closed = true;
    std::erase(streams, stream);
}

// Answers one request; false when the connection must close (or was taken over by a stream).
// Everything that decides whether a body may be read at all (the Host, the path, the token, the
// size) is checked from the head first; a request refused on those grounds closes the connection
// with its body unread.
bool ServeHost::State::handle(int fd, uint64_t serial, http::Request& request, size_t content_length,
                              std::string& buffer, bool& keep_alive) {
    const auto refuse = [&](int status, std::string text) {
        keep_alive = false;
        return http::write_response(fd, text_response(status, std::move(text)), false);
    };
    // Two Host headers could name two servers; no reading of them is the safe one.
    if (http::header_count(request, "host") > 1) return refuse(400, "Bad Request");
    const auto host = allowed_host(request);
    if (!host) return refuse(403, "Forbidden");
    // The only bodies read are those of the endpoints below that take one; any other request that
    // carries a body is answered and its connection closed, so the body is never read.
    const bool keep_alive_with_body = keep_alive;
    if (content_length > 0) keep_alive = false;

    const std::string_view path = request.path();
    const bool is_post = request.method == "POST";
    const bool is_get = request.method == "GET" || request.method == "HEAD";

    if (path.substr(0, 8) != "/__host/") {
        if (!is_get) {
            http::Response r = text_response(405, "Method Not Allowed");
            r.headers.emplace_back("Allow", "GET, HEAD");
            return http::write_response(fd, r, keep_alive);
        }
        return http::write_response(fd, serve_file(request, *host), keep_alive);
    }

    if (path == "/__host/bridge.js") {
        if (!is_get) return http::write_response(fd, text_response(405, "Method Not Allowed"), keep_alive);
        http::Response r;
        r.content_type = "text/javascript";
        r.body = serve_bridge_script();
        r.headers.emplace_back("Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY));
        r.headers.emplace_back("Cache-Control", "no-store");
        r.head_only = request.method == "HEAD";
        return http::write_response(fd, r, keep_alive);
    }
    if (path == "/__host/events" || path == "/__host/folders") {
        if (request.method != "GET")
            return http::write_response(fd, text_response(405, "Method Not Allowed"), keep_alive);
        const bool is_stream = path == "/__host/events";
        // The stream takes its token from the query (an EventSource cannot send headers).
        if (!authorised(request, is_stream)) return refuse(401, "Unauthorized");
        if (!promote(serial)) return refuse(503, "Too many connections");
        if (!is_stream) return http::write_response(fd, list_folders_for_page(request), keep_alive);
        stream_events(fd, request);
        keep_alive = false;
        return false;
    }
    const bool known = path == "/__host/invoke" || path == "/__host/invoke/part" ||
                       path == "/__host/dialog" || path == "/__host/dialog/answer" ||
                       path == "/__host/close" || path == "/__host/shortcut";
    if (!known) return http::write_response(fd, text_response(404, "Not Found"), keep_alive);
    if (!is_post) return http::write_response(fd, text_response(405, "Method Not Allowed"), keep_alive);
    if (!authorised(request, false)) return refuse(401, "Unauthorized");
    if (!promote(serial)) return refuse(503, "Too many connections");
    const size_t limit = path == "/__host/invoke" ? http::MAX_BODY_BYTES : MAX_SMALL_BODY_BYTES;
    if (content_length > limit) return refuse(413, std::string(http::status_text(413)));
    keep_alive = keep_alive_with_body;
    if (!http::read_body(fd, buffer, content_length, request)) {
        keep_alive = false;
        return false;
    }

    if (path == "/__host/invoke") {
        bool stop_after = false;
        const bool written = http::write_response(fd, invoke(request, stop_after), keep_alive);
        if (stop_after) {
            // The page destroyed its window: like the desktop application, the program ends.
            keep_alive = false;
            request_stop();
            return false;
        }
        return written;
    }
    if (path == "/__host/invoke/part") return http::write_response(fd, answer_part(request), keep_alive);
    if (path == "/__host/dialog") return http::write_response(fd, queue_dialog_answers(request), keep_alive);
    if (path == "/__host/dialog/answer")
        return http::write_response(fd, answer_page_dialog(request), keep_alive);
    if (path == "/__host/close") {
        sink->emit("window-close-requested", "null");
    } else {
        // The quick-capture shortcut: the page has no window to raise here, only the event to send.
        sink->emit("open-quick-capture", "null");
    }
    return http::write_response(fd, json_response("{\"ok\":null}"), keep_alive);
}

void ServeHost::State::serve_connection(int fd, uint64_t serial) {
    std::string buffer;
    for (;;) {
        // A stranger has a short time for the whole head; the page's connections may idle first.
        const bool known = is_authenticated(serial);
        const http::HeadTimes times{known ? std::chrono::milliseconds(http::IDLE_TIMEOUT) : HEAD_TIMEOUT,
                                    HEAD_TIMEOUT, !known};
        http::ReadResult read = http::read_head(fd, buffer, times);
        if (read.outcome == http::ReadOutcome::Closed) break;
        if (read.outcome == http::ReadOutcome::Error) {
            http::write_response(
                fd, text_response(read.error_status, std::string(http::status_text(read.error_status))),
                false);
            break;
        }
        bool keep_alive = read.request.keep_alive() && !is_stopping();
        if (!handle(fd, serial, read.request, read.content_length, buffer, keep_alive) || !keep_alive) break;
    }
    release(serial);
}

void ServeHost::State::accept_loop() {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (!is_stopping()) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const auto serial = admit(fd);
        if (!serial) {
            http::write_response(fd, text_response(503, "Too many connections"), false);
            ::close(fd);
            continue;
        }
        try {
            start_thread([self = shared_from_this(), fd, id = *serial] { self->serve_connection(fd, id); });
        } catch (const std::system_error&) {
            // No thread to be had (the process's limit, memory): this connection is told so, and the
            // host goes on serving those it has.
            http::write_response(fd, text_response(503, "Too many connections"), false);
            release(*serial);
        }
    }
}

Result<std::string> read_token_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read the token file " + file.string());
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return fail("the token file " + file.string() + " has an empty first line");
    return line;
}

Result<std::string> random_token() {
    return platform::random_hex(32);
}

void set_answer_part_bytes_for_tests(size_t bytes) {
    part_bytes_override.store(bytes);
}

Result<std::unique_ptr<ServeHost>> ServeHost::start(ServeOptions options) {
    auto state = std::make_shared<State>();
    state->token = std::move(options.token);
    if (state->token.empty()) return fail("lumaret-serve needs a token");
    state->start_thread = options.start_thread
                              ? std::move(options.start_thread)
                              : [](std::function<void()> job) { std::thread(std::move(job)).detach(); };

    state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listen_fd < 0) return fail(os_error_text("cannot open a socket"));
    const int one = 1;
    ::setsockopt(state->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        return fail(os_error_text("cannot bind 127.0.0.1:" + std::to_string(options.port)));
    }
    if (::listen(state->listen_fd, 128) < 0) return fail(os_error_text("cannot listen"));
    socklen_t length = sizeof address;
    if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        return fail(os_error_text("cannot read the bound address"));
    }
    state->port = ntohs(address.sin_port);
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) return fail(os_error_text("cannot make an eventfd"));
    state->sink = std::make_shared<ServeSink>(state);
    state->accept_thread = std::thread([raw = state.get()] { raw->accept_loop(); });
    return std::unique_ptr<ServeHost>(new ServeHost(std::move(state)));
}

ServeHost::ServeHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

ServeHost::~ServeHost() {
    state_->request_stop();
    if (state_->accept_thread.joinable()) state_->accept_thread.join();
    // A dialog left open in a page holds its call, which holds the state: cancelling them here
    // breaks that circle.
    std::deque<State::PageDialog> open_dialogs;
    {
        std::lock_guard lock(state_->dialog_mutex);
        open_dialogs.swap(state_->page_dialogs);
    }
    for (auto& dialog : open_dialogs) dialog.responder->resolve(dialog.kind == "message" ? "false" : "null");
    // Connections hold the state themselves; waiting briefly lets them close their sockets cleanly.
    std::unique_lock lock(state_->connections_mutex);
    for (const auto& [serial, slot] : state_->slots) ::shutdown(slot.fd, SHUT_RDWR);
    state_->connections_gone.wait_for(lock, std::chrono::seconds(2), [&] { return state_->slots.empty(); });
}

uint16_t ServeHost::port() const {
    return state_->port;
}
const std::string& ServeHost::token() const {
    return state_->token;
}
std::string ServeHost::address() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/#token=" + state_->token;
}
std::shared_ptr<EventSink> ServeHost::event_sink() const {
    return state_->sink;
}

void ServeHost::wait_until_stopped() {
    {
        std::unique_lock lock(state_->stop_mutex);
        state_->stop_cv.wait(lock, [&] { return state_->stopping; });
    }
    // The program ends once this returns. The vault's change watcher emits from a thread of its own,
    // so it stops now, while the sink that carries its events is still whole.
    (void)vault::app_state().replace_watcher(nullptr);
}
void ServeHost::request_stop() {
    state_->request_stop();
}
bool ServeHost::stop_requested() const {
    return state_->is_stopping();
}

}  // namespace lumaret::shell
