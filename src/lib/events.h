#pragma once

// Events and channel messages from the back-end to the page. The host that shows the page installs
// one sink at start-up (the set-once application handle); code that has no handle of its own emits
// through these functions, and nothing is sent while no host has installed its sink.

#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"

namespace lumaret {

class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is one compact JSON value.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // A message for the channel whose id the front-end passed as `{"__lumaretChannel": ID}`.
    virtual void channel_send(std::string_view channel_id, std::string message_json) = 0;
};

// Installs the sink once; later calls are ignored (the handle is never replaced).
void install_event_sink(std::shared_ptr<EventSink> sink);
// True once a sink is installed.
bool has_event_sink();
void emit_event(std::string_view event, const json::Value& payload);
void emit_event_json(std::string_view event, std::string payload_json);
void send_channel_message(std::string_view channel_id, std::string message_json);

// Tests replace the process-wide sink freely; production code never calls this.
void replace_event_sink_for_tests(std::shared_ptr<EventSink> sink);

}  // namespace lumaret
