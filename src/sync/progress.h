#pragma once

// The progress of one synchronisation, throttled for the page: the first report, every change of
// phase and the completion of a phase's count are sent at once; in between at most one record per
// 150 ms. Reports that are held back only replace the stored state, which `finish_sync_progress`
// can send later. One reporter belongs to one run and is used from that run's thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace lumaret::sync {

// One record of the progress channel; `path` is left out when there is none.
struct SyncProgress {
    std::string phase;
    uint64_t done = 0;
    uint64_t total = 0;
    std::optional<std::string> path;
};

std::string sync_progress_json(const SyncProgress& progress);

// The monotonic clock behind the throttle; tests pass one they move by hand.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class ProgressReporter {
public:
    using Sink = std::function<void(const SyncProgress&)>;

    // Without a sink the reporter sends nothing and stores nothing.
    explicit ProgressReporter(Sink sink = {}, MonotonicClock clock = {});
    // A reporter that sends over the page's channel with this id; none sends nothing.
    static ProgressReporter for_channel(const std::optional<std::string>& channel_id);

    void report(std::string_view phase, uint64_t done, uint64_t total, std::optional<std::string> path);
    // Sends the stored state again: as "retry" while a request waits to be repeated, else under
    // its own phase (nothing before the first report). The throttle is not touched.
    void finish(bool retry);

private:
    std::chrono::steady_clock::time_point now() const;

    Sink sink_;
    MonotonicClock clock_;
    SyncProgress last_;
    std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

inline void report_sync_progress(ProgressReporter& reporter, std::string_view phase, uint64_t done,
                                 uint64_t total, std::optional<std::string> path = std::nullopt) {
    reporter.report(phase, done, total, std::move(path));
}
inline void finish_sync_progress(ProgressReporter& reporter, bool retry) {
    reporter.finish(retry);
}

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::SyncProgress> {
    static constexpr std::string_view name = "SyncProgress";
    static void write(Writer& w, const sync::SyncProgress& p) {
        w.begin_object();
        w.key("phase");
        w.string(p.phase);
        w.key("done");
        w.unsigned_integer(p.done);
        w.key("total");
        w.unsigned_integer(p.total);
        if (p.path) {
            w.key("path");
            w.string(*p.path);
        }
        w.end_object();
    }
    static constexpr auto fields = std::make_tuple(field("phase", &sync::SyncProgress::phase, REQUIRED),
                                                   field("done", &sync::SyncProgress::done, REQUIRED),
                                                   field("total", &sync::SyncProgress::total, REQUIRED),
                                                   field("path", &sync::SyncProgress::path, FIELD_DEFAULT));
};

}  // namespace lumaret::json
