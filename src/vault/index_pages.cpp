#include "vault/index_pages.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "vault/index.h"

namespace lumaret::vault {
namespace {

// A scan whose later pages have not all been asked for yet.
struct KeptScan {
    uint64_t id = 0;
    std::string vault_path;
    std::shared_ptr<const IndexScan> scan;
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

// Keeps a new scan and answers its number; the oldest kept scan goes once too many are kept.
uint64_t keep_scan(std::string vault_path, std::shared_ptr<const IndexScan> scan) {
    KeptScans& kept = kept_scans();
    std::lock_guard lock(kept.mutex);
    const uint64_t id = ++kept.last_id;
    kept.scans.push_back({id, std::move(vault_path), std::move(scan)});
    while (kept.scans.size() > KEPT_INDEX_SCANS) kept.scans.pop_front();
    return id;
}

// The kept scan of this number and vault; a page for another vault is refused as if the scan
// were gone, so that no page of one vault is ever taken for another's.
std::shared_ptr<const IndexScan> find_scan(uint64_t id, std::string_view vault_path) {
    KeptScans& kept = kept_scans();
    std::lock_guard lock(kept.mutex);
    for (const auto& entry : kept.scans) {
        if (entry.id == id && entry.vault_path == vault_path) return entry.scan;
    }
    return nullptr;
}

void forget_scan(uint64_t id) {
    KeptScans& kept = kept_scans();
    std::lock_guard lock(kept.mutex);
    std::erase_if(kept.scans, [id](const KeptScan& entry) { return entry.id == id; });
}

// Writes the page of `scan` that starts at `from` and answers where the next one starts.
std::string write_page(const IndexScan& scan, uint64_t id, size_t from, std::optional<size_t>& next) {
    const size_t limit = page_bytes();
    json::Writer w;
    w.begin_object();
    w.key("notes");
    w.begin_array();
    size_t at = from;
    const size_t notes_start = w.text().size();
    while (at < scan.notes.size()) {
        // At least one note, so that every page moves on however large a note is.
        if (at > from && w.text().size() - notes_start >= limit) break;
        json::write_to(w, scan.notes[at]->meta);
        ++at;
    }
    w.end_array();
    next = at < scan.notes.size() ? std::optional<size_t>(at) : std::nullopt;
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
    if (next) {
        w.unsigned_integer(*next);
    } else {
        w.null();
    }
    w.key("total");
    w.unsigned_integer(scan.notes.size());
    w.end_object();
    w.end_object();
    return w.take();
}

}  // namespace

Result<std::string> scan_note_index_page(std::string_view vault_path,
                                         const std::optional<std::filesystem::path>& cache_base,
                                         const IndexPageRequest& request) {
    std::shared_ptr<const IndexScan> scan;
    uint64_t id = request.scan;
    if (id == 0) {
        auto fresh = TRY(scan_note_index(vault_path, cache_base));
        scan = std::make_shared<const IndexScan>(std::move(fresh));
        id = keep_scan(std::string(vault_path), scan);
    } else {
        scan = find_scan(id, vault_path);
        if (!scan) return fail(std::string(INDEX_SCAN_EXPIRED));
    }
    if (request.from > scan->notes.size()) return fail(std::string(INDEX_PAGE_PAST_END));
    std::optional<size_t> next;
    std::string page = write_page(*scan, id, static_cast<size_t>(request.from), next);
    // Nothing is left to ask for once the last page is written.
    if (!next) forget_scan(id);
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
