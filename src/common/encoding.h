#pragma once

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" completion) and the percent-encoding of
// paths used for trash and history names, wiki-link targets and WebDAV addresses.

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumaret {

// Encodes bytes as standard Base64, completed with "=" to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64 strictly: only alphabet characters, "=" exactly where encoding puts it,
// and no data-less bits set in the last symbol. No white space is accepted anywhere. The error is
// one of these sentences (byte values and offsets in decimal, offsets counted from 0):
//   "Invalid symbol B, offset N."       a byte outside the alphabet, or a misplaced "="
//   "Invalid input length: N"           a single symbol left over at the end
//   "Invalid last symbol B, offset N."  the last symbol carries bits that encoding leaves zero
//   "Invalid padding"                   missing or surplus "=" at the end
Result<std::string> base64_decode(std::string_view text);

// Percent-encodes every byte except the ASCII letters, the digits and "-", ".", "_", "~": each other
// byte (among them "/", the space and "%") becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes);

// Percent-decodes: "%" followed by two hexadecimal digits of either case becomes that byte; a "%" not
// followed by two hexadecimal digits stays as it is; "+" is not touched. The result is raw bytes, which
// need not be valid UTF-8; callers that need text check it.
std::string percent_decode(std::string_view text);

}  // namespace lumaret
