/*
 * Draws bytes from the kernel in fill_random, which both random makers call and whose failure they
 * pass on; hex16 only formats.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/digest.h"
#include "common/os_error.h"

namespace lumaret::platform {

Status fill_random(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // A signal interrupted the call before it gave bytes; `done` is unchanged, so the same
            // range is asked for again.
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        // getrandom may give fewer bytes than asked; the next call continues behind them.
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<uint64_t> random_u64() {
    uint8_t bytes[8];
    TRY(fill_random(bytes));
    uint64_t value = 0;
    // Index 0 goes in last and ends lowest: 01 02 and six zeros give 0x0201, or 513.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

Result<std::string> random_hex(size_t byte_count) {
    std::vector<uint8_t> bytes(byte_count);
    TRY(fill_random(bytes));
    return to_hex(bytes);
}

std::string hex16(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace lumaret::platform
