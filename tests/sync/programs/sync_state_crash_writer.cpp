// Child of the sync-state crash test: stores states over and over, alternating a commit (the
// compare-and-save of a run) and a plain save (as the recorders do), until it is killed. After its
// first store it writes one byte to its standard output, so that the test's random kill moments
// fall among the stores and not into its start-up.
// Usage: sync_state_crash_writer VAULT

#include <unistd.h>

#include <cstdio>

#include "sync/state.h"
#include "sync/sync_crash_states.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s VAULT\n", argv[0]);
        return 2;
    }
    const std::filesystem::path vault = argv[1];
    auto start = lumaret::sync::load_sync_state(vault);
    if (!start.ok()) {
        std::fprintf(stderr, "%s\n", start.message().c_str());
        return 1;
    }
    auto current = lumaret::sync::parse_sync_manifest(*start);
    if (!current.ok()) {
        std::fprintf(stderr, "%s\n", current.message().c_str());
        return 1;
    }
    std::optional<std::string> bytes = *start;
    for (uint64_t n = current->last_sync_ms + 1;; ++n) {
        const auto state = lumaret::sync_testing::crash_state(n);
        auto stored = n % 2 ? lumaret::sync::commit_sync_state(vault, state, bytes)
                            : lumaret::sync::save_sync_state(vault, state);
        if (!stored.ok()) {
            std::fprintf(stderr, "%s\n", stored.message().c_str());
            return 1;
        }
        bytes = std::move(stored).value();
        if (n == current->last_sync_ms + 1 && ::write(STDOUT_FILENO, "r", 1) != 1) return 1;
    }
}
