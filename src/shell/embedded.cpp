/*
 * Turns a request address into a file of the embedded table and answers with its decompressed
 * bytes. serve_embedded drives the rest: request_path_of cleans the address, path_key_of makes a
 * table key of each candidate, read_embedded_file finds and decodes the entry, and content_type_of
 * names its type. The table is only read and each call keeps its state in locals, so no order of
 * calls is needed.
 */
#include "shell/embedded.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>

namespace lumaret::shell {
namespace {

// Used for both the slices of input and the output block on the stack.
constexpr size_t DECODE_BLOCK = 4096;

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// -1 marks a character that is no hex digit; percent_decode then leaves the text as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" gives 4 * 16 + 1 = 65, the letter "A". A broken escape such as "%4" at the end or "%zz" is
// kept literally, so decoding cannot fail. The result may hold arbitrary bytes, which is why
// request_path_of passes it through utf8_lossy.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own step passes the "%".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD, one replacement per maximal invalid part.
std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        size_t need = 0;
        // Bounds for the second byte only. The lead bytes E0 and F0 raise the lower bound to shut
        // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 does so to
        // stay within U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            // Stray continuation bytes, the overlong leads C0 and C1, and F5 to FF end up here,
            // replaced one by one.
            out += REPLACEMENT;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        // On failure j stays at the offending byte, which is then read again as a possible start.
        // E2 82 41 gives one U+FFFD for E2 82, then "A".
        for (size_t k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(bytes[j]);
            const unsigned char min = k == 0 ? lo : 0x80;
            const unsigned char max = k == 0 ? hi : 0xBF;
            if (b < min || b > max) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += REPLACEMENT;
        }
        i = j;
    }
    return out;
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// Content recognition for paths whose extension does not decide: fonts, and the image formats a
// front-end may ship.
std::string_view sniff_content_type(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(bytes, "wOFF"sv) || starts_with_bytes(bytes, "wOF2"sv))
        return "application/font-woff";
    // The sv suffix keeps the length of a literal that begins with a zero byte; as a plain C
    // string it would be empty and match any content.
    if (starts_with_bytes(bytes, "\x00\x01\x00\x00\x00"sv) || starts_with_bytes(bytes, "true"sv)) {
        return "application/font-sfnt";
    }
    if (starts_with_bytes(bytes, "OTTO"sv)) return "application/font-sfnt";
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
    // RIFF is a container for several formats, so the format name at bytes 8 to 11 has to match
    // too.
    if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
        return "image/webp";
    }
    return {};
}

// Byte-for-byte equality of two keys, word by word (the last word overlapping), without a call out
// of line: keys are short, and this is the one comparison a lookup makes.
bool same_key(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    // Shorter keys have no full word to load. The n == 0 test keeps memcmp away from pointers that
    // an empty view may hold as null.
    if (n < 8) return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
    uint64_t diff = 0;
    // For 13 bytes the loop reads bytes 0 to 7 and the last word covers 5 to 12, so no read passes
    // the end.
    for (size_t i = 0; i + 8 < n; i += 8)
        diff |= embedded_key_word(a.data() + i) ^ embedded_key_word(b.data() + i);
    diff |= embedded_key_word(a.data() + n - 8) ^ embedded_key_word(b.data() + n - 8);
    return diff == 0;
}

}  // namespace

std::optional<std::string_view> find_embedded_file(std::string_view key, const EmbeddedTable& table) {
    // A zero count would still reduce to index 0 and read from an empty array.
    if (table.entry_count == 0 || table.bucket_count == 0 || table.slot_count == 0) return std::nullopt;
    const uint64_t hash = embedded_key_hash(key);
    const uint32_t seed = table.seeds[embedded_bucket_of(hash, table.bucket_count)];
    const uint32_t slot = table.slots[embedded_slot_of(hash, seed, table.slot_count)];
    // Slots hold the entry index plus one, so 0 means empty and 1 names entries[0].
    if (slot == 0 || slot > table.entry_count) return std::nullopt;
    const EmbeddedEntry& entry = table.entries[slot - 1];
    // The hash sends an absent key to some slot as well; only this comparison tells it from a
    // stored one.
    if (!same_key(entry.key, key)) return std::nullopt;
    return entry.stored;
}

std::optional<std::string> read_embedded_file(std::string_view key, const EmbeddedTable& table) {
    const auto stored = find_embedded_file(key, table);
    if (!stored) return std::nullopt;

    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(stored->size());
    std::array<uint8_t, DECODE_BLOCK> block;
    size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        // The input is fed in blocks of 4 KiB, as a streaming reader of the table would.
        size_t available_in = std::min(DECODE_BLOCK, stored->size() - offset);
        const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stored->data()) + offset;
        const size_t given = available_in;
        // One input slice can expand to many output blocks, so the decoder is called until it
        // stops asking for room.
        do {
            size_t available_out = block.size();
            uint8_t* next_out = block.data();
            result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            out.append(reinterpret_cast<const char*>(block.data()), block.size() - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Advances by what the decoder consumed, which may be less than it was given.
        offset += given - available_in;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset >= stored->size()) break;
    }
    // A stream cut short ends while still asking for input, and bytes after the stream's end leave
    // offset short of the size; both count as unreadable.
    const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && offset == stored->size();
    BrotliDecoderDestroyInstance(state);
    if (!complete) return std::nullopt;
    return out;
}

std::string request_path_of(std::string_view address) {
    // The cut comes before decoding, so an escaped "%3F" stays part of the path. "/a%20b/?x=1"
    // becomes "/a%20b/", then "/a%20b", then "/a b", and finally "a b".
    const size_t cut = address.find_first_of("?#");
    if (cut != std::string_view::npos) address = address.substr(0, cut);
    if (!address.empty() && address.back() == '/') address.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(address));
    if (path.empty()) return std::string(INDEX_PAGE);
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

std::string path_key_of(std::string_view candidate) {
    std::string key;
    size_t start = 0;
    // "a//./b\c" gives "/a/b/c". With start equal to the size the last part is empty and is
    // dropped; start then passes the size and the loop ends.
    while (start <= candidate.size()) {
        size_t end = candidate.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = candidate.size();
        const std::string_view part = candidate.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string content_type_of(std::string_view path, std::string_view bytes) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    // The bytes matter only when the path's ending has not decided; unrecognized content counts as
    // HTML, which suits a page requested without an extension.
    const std::string_view sniffed = sniff_content_type(bytes);
    return sniffed.empty() ? "text/html" : std::string(sniffed);
}

AssetResponse serve_embedded(std::string_view address, const EmbeddedTable& table) {
    const std::string path = request_path_of(address);
    // For "/docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html";
    // the last one lets the page's own routes load the application.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", std::string(INDEX_PAGE)};
    for (const auto& candidate : candidates) {
        const std::string key = path_key_of(candidate);
        if (auto bytes = read_embedded_file(key, table)) {
            AssetResponse response;
            response.content_type = content_type_of(path, *bytes);
            response.body = std::move(*bytes);
            response.found_key = key;
            return response;
        }
    }
    AssetResponse response;
    response.status = 500;
    response.content_type = "text/plain";
    response.body = std::string(ASSET_NOT_FOUND) + path;
    return response;
}

}  // namespace lumaret::shell
