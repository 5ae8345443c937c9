#pragma once

// lumaret-serve's host: the embedded front-end and the command bridge over HTTP on the loopback
// interface, for the end-to-end tests and for development.
//
//   GET  /…                   the embedded files; index.html gets the bridge script before its first script
//   GET  /__host/bridge.js    the bridge (takes the token from the page's URL fragment)
//   POST /__host/invoke       {"cmd": NAME, "args": ARGS} -> {"ok": RESULT} or {"err": ERROR}
//   POST /__host/invoke/part  {"id", "index"}: a further part of a large answer (see below)
//   GET  /__host/events       text/event-stream of {"event", "payload"} and {"channel", "message"}
//   POST /__host/dialog       {"answers": [PATH or null, …]} for the next open and save dialogs
//   POST /__host/dialog/answer {"id", "answer"}: what the user chose in a dialog the page showed
//   GET  /__host/folders?path= the sub-folders of a folder (the user's home without `path`)
//   POST /__host/close        the user asked to close the window
//   POST /__host/shortcut     the quick-capture shortcut was pressed
//
// Every request must name the server by its own address in `Host` (127.0.0.1:PORT or
// localhost:PORT), exactly once, which keeps other sites from reaching it through DNS rebinding;
// everything but the files and the bridge needs the token.
//
// A dialog call with no answer queued is answered {"dialog": {"id", "kind", "options"}} instead of
// {"ok"} or {"err"}: the page then shows a dialog of its own and posts the user's choice under the
// id, which is what the call returns. Only this host answers so; the desktop window's dialogs are
// native.
//
// An answer longer than ANSWER_PART_BYTES comes in parts of that many bytes (the last one shorter):
// the first as the reply to /__host/invoke, with PARTS_HEADER "ID COUNT", and part 1 to COUNT - 1
// from /__host/invoke/part, asked for by the same page (its client header), in any order and at
// once. So no single response is many megabytes: a browser's developer tools handle each response
// whole as it ends, on the page's main thread. A part is a piece of the answer's bytes, which may
// end inside a character; the page decodes the parts in order as one text. An answer is forgotten
// once each of its parts was sent, and the oldest beyond MAX_PARTED_ANSWERS; a part of a
// forgotten answer is answered 404.
//
// Connections: every connection starts as a stranger's and becomes the page's once a request on it
// shows the token. Strangers get a budget of their own and a short time for each request head, and
// when their budget is full the oldest stranger makes room, so the page's connections cannot be
// crowded out by connections that never authenticate.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "lib/events.h"

namespace lumaret::shell {

// Starts the thread of one connection; throws std::system_error when no thread can be had. Tests
// replace it to see what the host does then.
using ThreadStarter = std::function<void(std::function<void()>)>;

struct ServeOptions {
    uint16_t port = 0;  // 0: a free port
    std::string token;
    ThreadStarter start_thread;  // empty: a detached std::thread
};

inline constexpr std::string_view SERVE_READY_PREFIX = "lumaret-serve: ";
// The header that tells the page how many stream messages were sent to it before an answer.
inline constexpr std::string_view EVENTS_BEFORE_HEADER = "X-Lumaret-Events";
inline constexpr std::string_view CLIENT_HEADER = "x-lumaret-client";
// Connections that have not shown the token yet (the page's first requests for its files among
// them); a new one beyond this closes the oldest.
inline constexpr size_t MAX_UNAUTHENTICATED_CONNECTIONS = 128;
// The page's own connections: a browser keeps a handful per server, plus one event stream per tab.
inline constexpr size_t MAX_AUTHENTICATED_CONNECTIONS = 64;
// Every connection thread at once, those that are closing included.
inline constexpr size_t MAX_CONNECTIONS = 320;
// A stranger's connection must send a whole request head within this, counted from when the host
// began to wait for it; the page's connections may also sit idle for `http::IDLE_TIMEOUT` first.
inline constexpr std::chrono::seconds HEAD_TIMEOUT{5};
// The body an endpoint other than /__host/invoke takes at most (dialog answers, nothing else).
inline constexpr size_t MAX_SMALL_BODY_BYTES = 1024 * 1024;
// Dialogs the page shows itself that wait for an answer; a new one beyond this cancels the oldest.
inline constexpr size_t MAX_PAGE_DIALOGS = 8;
inline constexpr size_t ANSWER_PART_BYTES = 2097152;
inline constexpr std::string_view PARTS_HEADER = "X-Lumaret-Parts";
// Large answers kept until the page has fetched their further parts. A browser queues the calls
// sent at once ahead of the part requests their answers cause, so every large answer of a burst
// (the note index asks for 16 pages at a time, and a page can come out just over one part) is
// kept before any of its parts is asked for; forgetting one then would fail its call. So this
// stays well above the calls the page sends at once.
inline constexpr size_t MAX_PARTED_ANSWERS = 64;
// Tests only: the part size of the hosts started later (0 restores ANSWER_PART_BYTES).
void set_answer_part_bytes_for_tests(size_t bytes);

// The token: the first line of the file (without its line end). An empty first line is refused,
// since an empty token would let anyone in.
Result<std::string> read_token_file(const std::filesystem::path& file);
// 32 random bytes in hex.
Result<std::string> random_token();

class ServeHost {
public:
    // Binds 127.0.0.1 and starts serving on background threads.
    static Result<std::unique_ptr<ServeHost>> start(ServeOptions options);
    ~ServeHost();
    ServeHost(const ServeHost&) = delete;
    ServeHost& operator=(const ServeHost&) = delete;

    uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/#token=TOKEN"
    std::string address() const;
    // The sink that sends events and channel messages to every connected page.
    std::shared_ptr<EventSink> event_sink() const;

    // Blocks until the page destroyed the window or `request_stop` was called.
    void wait_until_stopped();
    void request_stop();
    bool stop_requested() const;

    struct State;

private:
    explicit ServeHost(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace lumaret::shell
