#pragma once

// Entity tags of the WebDAV server. Only a strong tag can guard a write: a weak tag, a wildcard, a
// list or a malformed value is turned into the empty text, which means that no usable tag exists.

#include <string>
#include <string_view>

namespace lumaret::sync {

// The tag between its quotes (or the bare token), or "" when it cannot be used.
std::string normalize_etag(std::string_view raw);

struct ResponseEtag {
    std::string etag;
    // The header was already a bare token (letters, digits, ".", "_", "-"), not quoted.
    bool bare = false;
};

// The tag of an "ETag" response header value; a value with bytes outside visible ASCII, space and
// tab counts as absent. `header` is null when the response has none.
ResponseEtag read_response_etag(const std::string* header);

// Letters, digits, ".", "_" and "-" only, and not empty.
bool is_bare_token(std::string_view text);

}  // namespace lumaret::sync
