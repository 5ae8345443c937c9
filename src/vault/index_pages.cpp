#include "vault/index_pages.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "settings/replies.h"
#include "vault/index.h"

namespace lumaret::vault {
namespace {

// A scan whose pages have not all been asked for yet, with where its pages start.
struct KeptScan {
    uint64_t id = 0;
    std::string vault_path;
    std::shared_ptr<const IndexScan> scan;
    std::vector<size_t> starts;
    std::vector<bool> served;  // per page: answered once already
    size_t unserved = 0;
};

struct KeptScans {
    std::mutex mutex;
    std::deque<KeptScan> scans;  // oldest first
    uint64_t last_id = 0;
};

KeptScans& kept_scans() {
    static KeptScans kept;
    return kept;
}

std::atomic<size_t> page_bytes_override{0};

size_t page_bytes() {
    const size_t bytes = page_bytes_override.load();
    return bytes == 0 ? INDEX_PAGE_BYTES : bytes;
}

// About how many bytes the note takes in the reply: its texts and the keys and punctuation around
// them. Pages are cut by this estimate, so that all their starts are known with the first page and
// the caller can ask for several at once.
size_t json_size_estimate(const NoteMeta& meta) {
    size_t size = 140 + meta.path.size() + meta.title.size();
    for (const auto& heading : meta.headings) size += 36 + heading.text.size();
    for (const auto& link : meta.wikilinks) {
        size += 72 + link.target.size() + link.context.size();
        if (link.alias) size += link.alias->size();
        if (link.heading) size += link.heading->size();
    }
    for (const auto& tag : meta.tags) size += 3 + tag.size();
    for (const auto& alias : meta.aliases) size += 3 + alias.size();
    for (const auto& [key, value] : meta.frontmatter) size += 8 + key.size() + value.size();
    return size;
}

// Where each page starts: a page holds notes until their estimated size reaches the page size (the
// first page's smaller one), and at least one note, so that every page moves on however large a note is. An
// empty scan has one empty page.
std::vector<size_t> page_starts(const IndexScan& scan) {
    const size_t limit = page_bytes();
    std::vector<size_t> starts{0};
    size_t filled = 0;
    for (size_t at = 0; at < scan.notes.size(); ++at) {
        const size_t page_limit = starts.size() == 1 ? std::min(limit, FIRST_INDEX_PAGE_BYTES) : limit;
        if (at > starts.back() && filled >= page_limit) {
            starts.push_back(at);
            filled = 0;
        }
        filled += json_size_estimate(scan.notes[at]->meta);
    }
    return starts;
}

// Keeps a new scan and answers its number and page starts; the oldest kept scan goes once too many
// are kept.
std::pair<uint64_t, std::vector<size_t>> keep_scan(std::string vault_path,
                                                   std::shared_ptr<const IndexScan> scan) {
    std::vector<size_t> starts = page_starts(*scan);
    KeptScans& kept = kept_scans();
    std::lock_guard lock(kept.mutex);
    const uint64_t id = ++kept.last_id;
    kept.scans.push_back({id, std::move(vault_path), std::move(scan), starts,
                          std::vector<bool>(starts.size()), starts.size()});
    while (kept.scans.size() > KEPT_INDEX_SCANS) kept.scans.pop_front();
    return {id, std::move(starts)};
}

// The kept scan of this number and vault; a page for another vault is refused as if the scan
// were gone, so that no page of one vault is ever taken for another's.
KeptScan* find_scan(KeptScans& kept, uint64_t id, std::string_view vault_path) {
    for (auto& entry : kept.scans) {
        if (entry.id == id && entry.vault_path == vault_path) return &entry;
    }
    return nullptr;
}

// Notes that the page starting at `from` has been answered; once every page has been, nothing is
// left to ask for and the scan is forgotten. Pages may be asked for in any order and more than once.
void mark_served(uint64_t id, size_t from) {
    KeptScans& kept = kept_scans();
    std::lock_guard lock(kept.mutex);
    auto found = std::find_if(kept.scans.begin(), kept.scans.end(),
                              [id](const KeptScan& scan) { return scan.id == id; });
    KeptScan* entry = found == kept.scans.end() ? nullptr : &*found;
    if (!entry) return;
    const auto at = std::lower_bound(entry->starts.begin(), entry->starts.end(), from);
    if (at == entry->starts.end() || *at != from) return;
    const size_t page = static_cast<size_t>(at - entry->starts.begin());
    if (entry->served[page]) return;
    entry->served[page] = true;
    if (--entry->unserved == 0) {
        std::erase_if(kept.scans, [id](const KeptScan& scan) { return scan.id == id; });
    }
}

// Writes the notes of `scan` from `from` up to `end`.
std::string write_page(const IndexScan& scan, uint64_t id, size_t from, size_t end,
                       const std::vector<size_t>& starts) {
    json::Writer w;
    w.begin_object();
    w.key("notes");
    w.begin_array();
    for (size_t at = from; at < end; ++at) json::write_to(w, scan.notes[at]->meta);
    w.end_array();
    w.key("skipped_count");
    w.unsigned_integer(scan.skipped_count);
    w.key("skipped_files");
    w.begin_array();
    if (from == 0) {
        for (const auto& file : scan.skipped_files) w.string(file);
    }
    w.end_array();
    w.key("reused");
    w.unsigned_integer(scan.reused);
    w.key("page");
    w.begin_object();
    w.key("scan");
    w.unsigned_integer(id);
    w.key("from");
    w.unsigned_integer(from);
    w.key("next");
    if (end < scan.notes.size()) {
        w.unsigned_integer(end);
    } else {
        w.null();
    }
    w.key("total");
    w.unsigned_integer(scan.notes.size());
    w.key("starts");
    w.begin_array();
    for (size_t start : starts) w.unsigned_integer(start);
    w.end_array();
    w.end_object();
    w.end_object();
    return w.take();
}

}  // namespace

Result<std::string> scan_note_index_page(std::string_view vault_path,
                                         const std::optional<std::filesystem::path>& cache_base,
                                         const IndexPageRequest& request) {
    std::shared_ptr<const IndexScan> scan;
    std::vector<size_t> starts;
    uint64_t id = request.scan;
    if (id == 0) {
        auto fresh = TRY(scan_note_index(vault_path, cache_base));
        scan = std::make_shared<const IndexScan>(std::move(fresh));
        std::tie(id, starts) = keep_scan(std::string(vault_path), scan);
    } else {
        KeptScans& kept = kept_scans();
        std::lock_guard lock(kept.mutex);
        KeptScan* entry = find_scan(kept, id, vault_path);
        if (!entry) return fail(std::string(INDEX_SCAN_EXPIRED));
        scan = entry->scan;
        starts = entry->starts;
    }
    if (request.from > scan->notes.size()) return fail(std::string(INDEX_PAGE_PAST_END));
    const size_t from = static_cast<size_t>(request.from);
    const auto following = std::upper_bound(starts.begin(), starts.end(), from);
    const size_t end = following == starts.end() ? scan->notes.size() : *following;
    std::string page = write_page(*scan, id, from, end, starts);
    mark_served(id, from);
    return page;
}

void set_index_page_bytes_for_tests(size_t bytes) {
    page_bytes_override.store(bytes);
}

void forget_index_pages_for_tests() {
    KeptScans& kept = kept_scans();
    std::lock_guard lock(kept.mutex);
    kept.scans.clear();
}

}  // namespace lumaret::vault
