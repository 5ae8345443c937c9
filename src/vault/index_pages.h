#pragma once

// The note index answered in pages, so that a large vault's index never travels as one reply of
// tens of megabytes: the page would have to receive, decode and parse it in one piece.
//
// The first page runs a scan (vault/index.h) and keeps its result under a number; the following
// pages are cut from that kept result, whatever happens on disk meanwhile. So the pages of one scan
// together hold exactly that scan's notes, each once, in its order (lower-cased path), even when the
// vault changes between two pages; such a change shows in the next scan, which the file watcher
// asks for. Pages are cut when the scan is kept, by an estimate of about INDEX_PAGE_BYTES of reply
// each (FIRST_INDEX_PAGE_BYTES for the first; at least one note), and every page names where all of them
// start, so that a caller may ask for several at once and in any order. A scan is forgotten once each of its
// pages has been answered. At most KEPT_INDEX_SCANS scans are kept: asking for a page of a forgotten scan
// fails with INDEX_SCAN_EXPIRED, and the caller starts again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace lumaret::vault {

inline constexpr std::string_view INDEX_SCAN_EXPIRED = "Index scan is no longer available";
inline constexpr std::string_view INDEX_PAGE_PAST_END = "Index page starts past the end of the scan";
inline constexpr size_t INDEX_PAGE_BYTES = 2097152;
// The first page is kept small, so that the caller learns at once where the others start and can
// ask for them while it still reads the first.
inline constexpr size_t FIRST_INDEX_PAGE_BYTES = 131072;
inline constexpr size_t KEPT_INDEX_SCANS = 4;

// The optional `page` argument of the index scan: `scan` 0 starts a new scan (its first page from
// `from`, normally 0); otherwise the page of the kept scan `scan` that begins at note `from`.
struct IndexPageRequest {
    uint64_t scan = 0;
    uint64_t from = 0;
    bool operator==(const IndexPageRequest&) const = default;
};

// One page as the reply's compact JSON: the fields of the whole scan's reply (its notes cut to the
// page; the skipped files only on the page that starts at 0) and "page": {"scan", "from", "next"
// (where the following page starts, or null after the last one), "total", "starts" (where every
// page starts, the first at 0)}. A page asked for at a position that is no page's start runs to
// the next start. Fails as the scan does, or with INDEX_SCAN_EXPIRED or INDEX_PAGE_PAST_END.
Result<std::string> scan_note_index_page(std::string_view vault_path,
                                         const std::optional<std::filesystem::path>& cache_base,
                                         const IndexPageRequest& request);

// ---- Test hooks ----

// Replaces the page size (0 restores INDEX_PAGE_BYTES).
void set_index_page_bytes_for_tests(size_t bytes);
// Forgets every kept scan.
void forget_index_pages_for_tests();

}  // namespace lumaret::vault

template <>
struct lumaret::json::Record<lumaret::vault::IndexPageRequest> {
    static constexpr std::string_view name = "IndexPageRequest";
    static constexpr auto fields =
        std::make_tuple(json::field("scan", &vault::IndexPageRequest::scan, json::FIELD_DEFAULT),
                        json::field("from", &vault::IndexPageRequest::from, json::FIELD_DEFAULT));
};
