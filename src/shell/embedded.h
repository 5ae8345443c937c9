#pragma once

// The embedded front-end files and the file service that answers the web view (or the browser of
// lumaret-serve) from them. Nothing of the front-end is read from disk at run time.

#include <optional>
#include <string>
#include <string_view>

#include "shell/embedded_table.h"

namespace lumaret::shell {

// The policy every page of the application is served with: scripts only from the application's
// own origin, so neither an injected inline script nor a foreign one can run.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "img-src 'self' data: blob:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";

inline constexpr std::string_view ASSET_NOT_FOUND = "asset not found: ";
inline constexpr std::string_view INDEX_PAGE = "index.html";

// The stored (Brotli) bytes of the entry whose key equals `key` byte for byte, or nothing.
std::optional<std::string_view> find_embedded_file(std::string_view key,
                                                   const EmbeddedTable& table = embedded_files());
// The uncompressed bytes, or nothing when the key is absent or its stream does not decode.
std::optional<std::string> read_embedded_file(std::string_view key,
                                              const EmbeddedTable& table = embedded_files());

// The request's path as the file service reads it: cut at the first "?" or "#", without the
// origin, one trailing "/" removed, percent-decoded (bytes that are not UTF-8 become U+FFFD), the
// leading "/" dropped; an empty path is "index.html".
std::string request_path_of(std::string_view address_without_origin);
// The table key of a candidate path: its parts, split at "/" and "\", joined with "/" behind a
// leading "/", empty and "." parts dropped (".." stays and so names no file).
std::string path_key_of(std::string_view candidate);
// The content type for a request path and the bytes served for it.
std::string content_type_of(std::string_view request_path, std::string_view bytes);

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string found_key;  // the key of the file served, empty on failure
};

// Answers a request for `address_without_origin` (for example "/assets/x.js?v=1") from the table:
// the path, then path + ".html", then path + "/index.html", then "index.html"; 500 with
// "asset not found: " + path when even the page cannot be read. The caller adds the headers
// (`Access-Control-Allow-Origin` with its origin, `Content-Security-Policy`).
AssetResponse serve_embedded(std::string_view address_without_origin,
                             const EmbeddedTable& table = embedded_files());

}  // namespace lumaret::shell
