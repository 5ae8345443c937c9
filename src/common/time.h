#pragma once

// Clock helpers. Times that leave the back-end are Unix milliseconds; a time before 1970 reads as 0
// wherever a record holds an unsigned millisecond value.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumaret {

// The current wall-clock time in Unix milliseconds; 0 when the clock stands before 1970.
uint64_t now_unix_ms();
// The current wall-clock time in signed Unix milliseconds (negative before 1970).
int64_t now_unix_ms_signed();
// Whole seconds and nanoseconds since 1970 as milliseconds, the fraction dropped; 0 before 1970.
uint64_t unix_ms_from_parts(int64_t seconds, int64_t nanoseconds);

// Formats a Unix millisecond time in the local time zone with a strftime pattern ("%H:%M",
// "%Y-%m-%d %H:%M:%S"). An unrepresentable time or pattern gives the empty text.
std::string format_local_time(int64_t unix_ms, std::string_view strftime_pattern);
// The local time of day now as "HH:MM".
std::string local_time_hh_mm_now();

}  // namespace lumaret
