#pragma once

// An event sink that records what the back-end emits to the page, for tests that check which
// events were sent, with what payload and how far apart.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.h"

namespace lumaret::test_support {

struct RecordedEvent {
    std::string name;
    std::string payload_json;
    std::chrono::steady_clock::time_point at;
};

// Records every event; tests wait on it with a deadline.
class EventRecorder : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
        cv_.notify_all();
    }
    void channel_send(std::string_view, std::string) override {}

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // The payloads of one event, in order.
    std::vector<std::string> payloads(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& recorded : events_) {
            if (recorded.name == event) out.push_back(recorded.payload_json);
        }
        return out;
    }
    // Waits until more than `seen` events were recorded or the timeout passes.
    bool wait_beyond(size_t seen, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() > seen; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};

}  // namespace lumaret::test_support
