#pragma once

// lumaret-serve's host: the embedded front-end and the command bridge over HTTP on the loopback
// interface, for the end-to-end tests and for development.
//
//   GET  /…                   the embedded files; index.html gets the bridge script before its first script
//   GET  /__host/bridge.js    the bridge (takes the token from the page's URL fragment)
//   POST /__host/invoke       {"cmd": NAME, "args": ARGS} -> {"ok": RESULT} or {"err": ERROR}
//   GET  /__host/events       text/event-stream of {"event", "payload"} and {"channel", "message"}
//   POST /__host/dialog       {"answers": [PATH or null, …]} for the next open and save dialogs
//   POST /__host/close        the user asked to close the window
//   POST /__host/shortcut     the quick-capture shortcut was pressed
//
// Every request must name the server by its own address in `Host` (127.0.0.1:PORT or
// localhost:PORT), which keeps other sites from reaching it through DNS rebinding; everything but
// the files and the bridge needs the token.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "lib/events.h"

namespace lumaret::shell {

struct ServeOptions {
    uint16_t port = 0;  // 0: a free port
    std::string token;
};

inline constexpr std::string_view SERVE_READY_PREFIX = "lumaret-serve: ";
// The header that tells the page how many stream messages were sent to it before an answer.
inline constexpr std::string_view EVENTS_BEFORE_HEADER = "X-Lumaret-Events";
inline constexpr std::string_view CLIENT_HEADER = "x-lumaret-client";
inline constexpr size_t MAX_CONNECTIONS = 256;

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
