#pragma once

// The WebDAV multistatus answer of a depth-1 PROPFIND, read strictly.
//
// A listing decides what the synchronisation believes the server holds, and an entry missing from
// it can become a deletion. So a listing is taken whole or not at all: a document that is
// incomplete, inconsistent, reports a failure, names an entry outside the listed folder or deeper
// than one level, or names an entry whose name a file system would read differently (a NUL or
// another control character) is refused as a whole.
//
// The XML is read with libxml2's SAX2 interface without network access, without loading a DTD and
// without entity substitution: a document type is skipped, and a reference to any entity but XML's
// predefined ones (and character references) is a reader error, so that nothing is fetched, read
// from disk or expanded.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumaret::sync {

inline constexpr std::string_view INVALID_LISTING = "Incomplete or invalid WebDAV directory listing";

struct RemoteEntry {
    // The href reduced to its path and percent-decoded; a folder keeps its trailing "/".
    std::string path;
    // The normalised entity tag; empty when missing, weak or malformed.
    std::string etag;
    bool is_collection = false;
    bool operator==(const RemoteEntry&) const = default;
};

// The path of an href (the part after the host of an absolute URL), percent-decoded when the result
// is valid UTF-8; otherwise the undecoded path.
std::string decode_href_path(std::string_view href);

// The entries of the listed folder `base_path` (a decoded path, trailing slashes allowed) in
// document order, without the folder's own entry.
Result<std::vector<RemoteEntry>> parse_propfind_listing(std::string_view xml, std::string_view base_path);

}  // namespace lumaret::sync
