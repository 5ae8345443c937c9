#include "sync/etag.h"

#include "common/text.h"

namespace lumaret::sync {

using text::is_valid_utf8;
using text::trim;

bool is_bare_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string normalize_etag(std::string_view raw) {
    std::string_view text = trim(raw);
    if (text.empty()) return {};
    const bool quoted = text.front() == '"';
    std::string_view candidate = text;
    if (quoted) {
        if (text.size() < 2 || text.back() != '"') return {};
        candidate = text.substr(1, text.size() - 2);
        if (candidate.empty()) return {};
    }
    // A weak tag only says that two versions mean the same; it cannot prove that nobody else wrote.
    // Its mark stands before the quotes: between them "W/" is opaque text like any other, and a
    // server that makes tags from a base64 digest (Apache's FileETag Digest) begins one file's tag
    // in about 2,000 so.
    if (text.starts_with("W/") || text.starts_with("w/") || candidate == "*") return {};
    for (unsigned char c : candidate) {
        if (c < 0x21 || c == '"' || c == 0x7F) return {};
        // Outside quotes a comma separates a list of tags, which names no single version.
        if (!quoted && c == ',') return {};
    }
    return std::string(candidate);
}

ResponseEtag read_response_etag(const std::string* header) {
    if (header == nullptr) return {};
    for (unsigned char c : *header) {
        if ((c < 0x20 || c > 0x7E) && c != '\t') return {};
    }
    const std::string_view trimmed = trim(*header);
    ResponseEtag out;
    out.etag = normalize_etag(trimmed);
    out.bare = out.etag == trimmed && is_bare_token(out.etag);
    return out;
}

}  // namespace lumaret::sync
