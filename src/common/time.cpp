/*
 * Reads the system clock as Unix milliseconds and turns such values into local-time text; the
 * unsigned results clamp times before 1970 to 0.
 */
#include "common/time.h"

#include <time.h>

#include <chrono>

namespace lumaret {

int64_t now_unix_ms_signed() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t now_unix_ms() {
    int64_t ms = now_unix_ms_signed();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t unix_ms_from_parts(int64_t seconds, int64_t nanoseconds) {
    if (seconds < 0) {
        return 0;
    }
    return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(nanoseconds) / 1000000;
}

// For -1 ms the quotient is 0 and the remainder -1, so the second becomes -1, not 0.
std::string format_local_time(int64_t unix_ms, std::string_view strftime_pattern) {
    // Floor division keeps times before 1970 on the right second.
    int64_t seconds = unix_ms / 1000 - ((unix_ms % 1000) < 0 ? 1 : 0);
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    std::string pattern(strftime_pattern);
    char buffer[256];
    // strftime returns 0 when the text and its terminator exceed the 256 bytes, which makes the
    // result empty.
    size_t n = strftime(buffer, sizeof buffer, pattern.c_str(), &local);
    return std::string(buffer, n);
}

std::string local_time_hh_mm_now() {
    return format_local_time(now_unix_ms_signed(), "%H:%M");
}

}  // namespace lumaret
