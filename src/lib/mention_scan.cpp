#include "lib/mention_scan.h"

namespace lumaret {

std::atomic<uint64_t>& mention_scan_generation() {
    static std::atomic<uint64_t> generation{0};
    return generation;
}

uint64_t begin_mention_scan() {
    return mention_scan_generation().fetch_add(1, std::memory_order_seq_cst) + 1;
}

void cancel_mention_scan(uint64_t request_id) {
    uint64_t expected = request_id;
    // A cancel of an older request must not disturb a newer scan, so the counter moves only when it
    // still holds the request being abandoned. Wrapping at the top of the range is harmless: the
    // counter would need 2^64 scans to get there.
    mention_scan_generation().compare_exchange_strong(expected, request_id + 1, std::memory_order_seq_cst);
}

bool mention_scan_current(uint64_t request_id) {
    return mention_scan_generation().load(std::memory_order_seq_cst) == request_id;
}

}  // namespace lumaret
