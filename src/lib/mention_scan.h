#pragma once

// The process-wide generation of unlinked-mention scans. Starting a scan takes the next value;
// cancelling advances it only while the given request is still the current one; a running scan
// stops as soon as the counter no longer equals its request id. It starts at 0 and only grows.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace lumaret {

inline constexpr std::string_view MENTION_SEARCH_CANCELLED = "Mention search cancelled";

std::atomic<uint64_t>& mention_scan_generation();

// Adds 1 and answers the new value (the first call answers 1).
uint64_t begin_mention_scan();
// Moves the counter from `request_id` to `request_id` + 1, only if it still equals `request_id`.
void cancel_mention_scan(uint64_t request_id);
// True while `request_id` is the current generation.
bool mention_scan_current(uint64_t request_id);

}  // namespace lumaret
