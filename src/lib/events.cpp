#include "lib/events.h"

#include <atomic>
#include <mutex>

namespace lumaret {
namespace {

// The sink is published once and read from any thread; a shared_ptr copy under a mutex keeps a
// sink alive while an emit that started before a test replaced it is still running.
std::mutex sink_mutex;
std::shared_ptr<EventSink> sink;
std::atomic<bool> installed{false};

std::shared_ptr<EventSink> current_sink() {
    if (!installed.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard lock(sink_mutex);
    return sink;
}

}  // namespace

void install_event_sink(std::shared_ptr<EventSink> new_sink) {
    std::lock_guard lock(sink_mutex);
    if (sink || !new_sink) {
        return;
    }
    sink = std::move(new_sink);
    installed.store(true, std::memory_order_release);
}

void replace_event_sink_for_tests(std::shared_ptr<EventSink> new_sink) {
    std::lock_guard lock(sink_mutex);
    sink = std::move(new_sink);
    installed.store(sink != nullptr, std::memory_order_release);
}

bool has_event_sink() { return current_sink() != nullptr; }

void emit_event(std::string_view event, const json::Value& payload) {
    if (auto s = current_sink()) {
        s->emit(event, json::write(payload));
    }
}

void emit_event_json(std::string_view event, std::string payload_json) {
    if (auto s = current_sink()) {
        s->emit(event, std::move(payload_json));
    }
}

void send_channel_message(std::string_view channel_id, std::string message_json) {
    if (auto s = current_sink()) {
        s->channel_send(channel_id, std::move(message_json));
    }
}

}  // namespace lumaret
