/*
 * Converts bytes to and from Base64 and percent-encoded text. Encoding cannot fail and works
 * through small lookup tables; Base64 decoding is strict and reports the first fault its checks
 * meet, while percent decoding passes malformed sequences through. Base64 decoding turns complete
 * groups of four symbols into three bytes each and handles the last group, where padding may
 * stand, on its own.
 */
#include "common/encoding.h"

#include <array>
#include <cstdint>

namespace lumaret {

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PAD = '=';
constexpr uint8_t INVALID = 0xFF;
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

// INVALID lies outside the symbol values 0 to 63, so one comparison tells a foreign byte from a
// symbol. The padding character is marked INVALID too, which is why the decoder tests for it
// before it looks here.
constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = INVALID;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(BASE64_ALPHABET[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 256> DECODE_TABLE = make_decode_table();

Error invalid_symbol(size_t offset, uint8_t byte) {
    return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

Error invalid_last_symbol(size_t offset, uint8_t byte) {
    return fail("Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each char goes through uint8_t first; a negative char widened directly would fill the
        // upper bits with ones. The 24 bits are then cut into four sixes: "Man" is 0x4D616E and
        // gives "TWFu".
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint8_t(bytes[i + 2]);
        out.push_back(BASE64_ALPHABET[(n >> 18) & 63]);
        out.push_back(BASE64_ALPHABET[(n >> 12) & 63]);
        out.push_back(BASE64_ALPHABET[(n >> 6) & 63]);
        out.push_back(BASE64_ALPHABET[n & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        // A single byte fills the first symbol and two bits of the second, whose other four bits
        // stay zero: "A" gives "QQ==".
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out.push_back(BASE64_ALPHABET[(n >> 18) & 63]);
        out.push_back(BASE64_ALPHABET[(n >> 12) & 63]);
        out.append(2, PAD);
    } else if (rest == 2) {
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out.push_back(BASE64_ALPHABET[(n >> 18) & 63]);
        out.push_back(BASE64_ALPHABET[(n >> 12) & 63]);
        out.push_back(BASE64_ALPHABET[(n >> 6) & 63]);
        out.push_back(PAD);
    }
    return out;
}

// The checks run in a fixed order so that one input always gives the same sentence: a stray final
// byte first (a trailing line break is the common mistake), then every symbol of the complete groups
// from left to right, then the last group, whose padding and spare bits are checked last.
Result<std::string> base64_decode(std::string_view text) {
    const size_t n = text.size();
    const size_t rem = n % 4;
    if (rem == 1) {
        auto last = static_cast<uint8_t>(text[n - 1]);
        if (last != PAD && DECODE_TABLE[last] == INVALID) return invalid_symbol(n - 1, last);
    }
    // The last group may hold padding, so it is read apart from the complete groups before it.
    size_t body = n - rem;
    // When the length is a multiple of four, the final four characters are held back as well: 8
    // characters leave a body of 4, and empty input leaves 0.
    if (rem == 0) body = body >= 4 ? body - 4 : 0;

    std::string out;
    out.reserve(n / 4 * 3 + 3);
    for (size_t i = 0; i < body; i += 4) {
        uint32_t n24 = 0;
        for (size_t k = 0; k < 4; ++k) {
            auto b = static_cast<uint8_t>(text[i + k]);
            uint8_t v = DECODE_TABLE[b];
            if (v == INVALID) return invalid_symbol(i + k, b);
            n24 = (n24 << 6) | v;
        }
        out.push_back(static_cast<char>((n24 >> 16) & 0xFF));
        out.push_back(static_cast<char>((n24 >> 8) & 0xFF));
        out.push_back(static_cast<char>(n24 & 0xFF));
    }

    std::array<uint8_t, 4> morsels{};
    size_t morsel_count = 0;
    size_t pad_count = 0;
    size_t first_pad = 0;
    uint8_t last_symbol = 0;
    for (size_t k = 0; body + k < n; ++k) {
        auto b = static_cast<uint8_t>(text[body + k]);
        if (b == PAD) {
            // Padding may only follow two or three symbols of a group.
            if (k < 2) return invalid_symbol(body + k, b);
            // A symbol after padding is blamed on the first padding character: "QQ=A" reports
            // offset 2, not 3.
            if (pad_count == 0) first_pad = k;
            ++pad_count;
            continue;
        }
        if (pad_count > 0) return invalid_symbol(body + first_pad, static_cast<uint8_t>(PAD));
        last_symbol = b;
        uint8_t v = DECODE_TABLE[b];
        if (v == INVALID) return invalid_symbol(body + k, b);
        morsels[morsel_count++] = v;
    }
    if (n > 0 && morsel_count < 2)
        return fail("Invalid input length: " + std::to_string(body + morsel_count));
    // Symbols and padding together must fill the group, so "QQ" without its two "=" is refused.
    // Empty input has a count of 0 and passes.
    if ((pad_count + morsel_count) % 4 != 0) return fail("Invalid padding");

    const size_t tail_bytes = morsel_count * 6 / 8;
    // The symbols are packed from the top bit down, so the decoded bytes are the leading bytes of
    // the word and what lies below them is spare. "QQ==" gives 0x41000000: one byte, 0x41, and no
    // spare bits. "QR==" gives 0x41100000, whose spare bits are not zero, and is refused.
    uint32_t bits = (uint32_t(morsels[0]) << 26) | (uint32_t(morsels[1]) << 20) |
                    (uint32_t(morsels[2]) << 14) | (uint32_t(morsels[3]) << 8);
    uint32_t spare = ~uint32_t{0} >> (tail_bytes * 8);
    if ((bits & spare) != 0) return invalid_last_symbol(body + morsel_count - 1, last_symbol);
    for (size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<char>((bits >> (24 - 8 * k)) & 0xFF));
    return out;
}

std::string percent_encode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // The shift below needs an unsigned value, as a negative char would index outside the
        // digit table.
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(UPPER_HEX[c >> 4]);
            out.push_back(UPPER_HEX[c & 0x0F]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two more characters must exist before they are read. If either is not a hexadecimal
        // digit, only the "%" is copied and the loop goes on with the next character, so "%4G"
        // comes out unchanged and "%%41" becomes "%A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace lumaret
