#pragma once

// The states the crash test's child writes, one for each number, so that the test can tell whether
// what it finds on disk is exactly one of them.

#include <cstdint>
#include <string>

#include "sync/state.h"

namespace lumaret::sync_testing {

inline sync::SyncManifest crash_state(uint64_t n) {
    sync::SyncManifest m;
    m.endpoint_id = "run-" + std::to_string(n);
    m.last_sync_ms = n;
    // Sizes vary from state to state, so that a torn write could not pass for a whole one.
    for (uint64_t i = 0; i < n % 37 + 1; ++i) {
        const std::string path = "folder/note-" + std::to_string(i) + ".md";
        m.files[path] = {std::string(64, static_cast<char>('a' + (n + i) % 6)),
                         "\"etag-" + std::to_string(n) + "\"", (n + i) % 2 == 0, std::nullopt};
        if (i % 3 == 0) m.tombstones["gone-" + std::to_string(i) + ".md"] = n + i;
    }
    for (uint64_t h = 0; h < n % 20; ++h) {
        m.history.push_back(
            {"dav-" + std::to_string(n - h), "2024-01-01 00:00:00", "WebDAV: run " + std::to_string(h)});
    }
    return m;
}

}  // namespace lumaret::sync_testing
