/*
 * Stores a progress report first and only then lets the throttle decide whether the sink gets it,
 * so that finishing can still send the newest figures when they were held back.
 */
#include "sync/progress.h"

#include <utility>

#include "lib/events.h"

namespace lumaret::sync {

namespace {

constexpr auto THROTTLE = std::chrono::nanoseconds(150'000'000);

}  // namespace

std::string sync_progress_json(const SyncProgress& progress) {
    return json::write(progress);
}

ProgressReporter::ProgressReporter(Sink sink, MonotonicClock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {}

ProgressReporter ProgressReporter::for_channel(const std::optional<std::string>& channel_id) {
    if (!channel_id) return ProgressReporter();
    // The sink owns its copy of the id; a failed send is ignored and the run goes on.
    return ProgressReporter([id = *channel_id](const SyncProgress& progress) {
        send_channel_message(id, sync_progress_json(progress));
    });
}

std::chrono::steady_clock::time_point ProgressReporter::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ProgressReporter::report(std::string_view phase, uint64_t done, uint64_t total,
                              std::optional<std::string> path) {
    if (!sink_) return;
    const bool phase_changed = phase != last_.phase;
    last_.phase.assign(phase);
    last_.done = done;
    last_.total = total;
    last_.path = std::move(path);
    const auto at = now();
    // A total of zero does not count as complete, or every 0 of 0 would pass the throttle. After a
    // send at 1000 ms, 40 of 100 in the same phase is held back at 1100 ms and sent at 1150 ms.
    const bool send =
        phase_changed || (total != 0 && done == total) || !last_sent_ || at - *last_sent_ >= THROTTLE;
    if (!send) return;
    last_sent_ = at;
    sink_(last_);
}

void ProgressReporter::finish(bool retry) {
    if (!sink_) return;
    // Only the copy is renamed to "retry", so the next report under the old phase is not taken for
    // a phase change.
    SyncProgress record = last_;
    if (retry) {
        record.phase = "retry";
    } else if (record.phase.empty()) {
        return;
    }
    sink_(record);
}

}  // namespace lumaret::sync
