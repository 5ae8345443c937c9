#pragma once

// The operating system's random source (getrandom(2)); used for temporary names, identifiers,
// salts and nonces. A failure is "message (os error N)".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace lumaret::platform {

// Fills the buffer completely with random bytes from the kernel, waiting for its pool if need be.
Status fill_random(std::span<uint8_t> out);
// Eight random bytes taken as one little-endian unsigned number.
Result<uint64_t> random_u64();
// `byte_count` random bytes as lower-case hexadecimal text (two digits per byte).
Result<std::string> random_hex(size_t byte_count);
// A number as 16 lower-case hexadecimal digits, zero-padded: the form of temporary-name and
// batch-folder suffixes.
std::string hex16(uint64_t value);

}  // namespace lumaret::platform
