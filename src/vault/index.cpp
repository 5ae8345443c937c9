#include "vault/index.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/os_error.h"
#include "common/poison.h"
#include "common/text.h"
#include "lib/events.h"
#include "parser.h"
#include "platform/fs.h"
#include "vault/index_cache.h"

namespace lumaret::vault {
namespace {

namespace fs = std::filesystem;

// ---- The process-wide index behind its lock ----

struct IndexState {
    std::mutex mutex;
    bool poisoned = false;  // a scan ended by a fault while it held the lock
    NoteIndex index;
    IndexTestHooks hooks;
};

IndexState& index_state() {
    static IndexState state;
    return state;
}

// ---- Jobs ----

struct IndexJob {
    fs::path path;
    std::optional<NativeStamp> stamp;
    uint64_t modified_ms = 0;
    std::string rel_path;
    std::optional<Sha256Digest> expected_digest;
};

struct Prevalidated {};
struct Parsed {
    SharedNote note;
    Version stamp;
    bool persist = false;
};
struct Failed {};
using IndexJobResult = std::variant<Prevalidated, Parsed, Failed>;

// Reads a whole note. Notes are opened without following a final link (the walk listed a regular
// file; a link put in its place since is not read) and only as regular files: O_NONBLOCK keeps the
// open of a FIFO from waiting, and the type test refuses it before anything is read. A read into a
// buffer one byte larger than the file that returns exactly the file's size has met its end, so one
// read usually does; four system calls per note matter when a vault holds tens of thousands.
std::optional<std::string> read_note_bytes(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const size_t expected = static_cast<size_t>(st.st_size);
    std::string bytes;
    bytes.resize(expected + 1);
    size_t used = 0;
    while (true) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        if (used == expected && used < bytes.size()) break;
    }
    bytes.resize(used);
    return bytes;
}

// Whether a parsed note may go to the disk cache: its links' context lines must be short and must
// not add up to the whole note, or the cache would hold the note's text itself.
bool may_persist(const NoteMeta& meta, std::string_view content) {
    size_t total = 0;
    for (const auto& link : meta.wikilinks) {
        if (link.context.size() > MAX_PERSISTED_CONTEXT_BYTES) return false;
        total += link.context.size();
    }
    return meta.wikilinks.empty() || total < text::trim(content).size();
}

IndexJobResult index_note_job(const IndexJob& job, const IndexTestHooks& hooks) {
    if (hooks.on_note_open) hooks.on_note_open(job.path);
    std::optional<std::string> bytes = read_note_bytes(job.path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return Failed{};

    Version stamp;
    if (!job.stamp || job.expected_digest) {
        const Sha256Digest digest = sha256(*bytes);
        if (job.expected_digest && digest == *job.expected_digest) return Prevalidated{};
        stamp = job.stamp ? Version(*job.stamp) : Version(digest);
    } else {
        stamp = *job.stamp;
    }
    NoteMeta meta = parse_note_meta(job.rel_path, *bytes, job.modified_ms);
    const bool persist = may_persist(meta, *bytes);
    return Parsed{make_indexed_note(std::move(meta)), stamp, persist};
}

unsigned available_parallelism(const IndexTestHooks& hooks) {
    if (hooks.available_parallelism) return *hooks.available_parallelism;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();  // 0 when unknown
}

// A channel of finished jobs from the workers to the scanning thread, holding at most `capacity`
// results so that parsed notes never pile up faster than they are applied. The receiver takes all
// waiting results at once, and each side wakes the other only when it waits, which keeps the
// hand-over cheap next to the parsing.
class ResultChannel {
public:
    struct Message {
        size_t job = 0;
        IndexJobResult result;
    };

    ResultChannel(size_t capacity, size_t senders) : capacity_(capacity), senders_(senders) {}

    // False once the receiver is gone; the sender then stops.
    bool send(Message message) {
        std::unique_lock lock(mutex_);
        if (queue_.size() >= capacity_ && !receiver_gone_) {
            ++senders_waiting_;
            not_full_.wait(lock, [&] { return queue_.size() < capacity_ || receiver_gone_; });
            --senders_waiting_;
        }
        if (receiver_gone_) return false;
        queue_.push_back(std::move(message));
        if (receiver_waiting_) not_empty_.notify_one();
        return true;
    }

    // Moves every waiting message into `out` (which it clears first); false once every sender has
    // finished and nothing is left.
    bool receive_all(std::vector<Message>& out) {
        out.clear();
        std::unique_lock lock(mutex_);
        if (queue_.empty() && senders_ > 0) {
            receiver_waiting_ = true;
            not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
            receiver_waiting_ = false;
        }
        if (queue_.empty()) return false;
        for (auto& message : queue_) out.push_back(std::move(message));
        queue_.clear();
        if (senders_waiting_ > 0) not_full_.notify_all();
        return true;
    }

    // The same without waiting: false when nothing is waiting right now.
    bool try_receive_all(std::vector<Message>& out) {
        out.clear();
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        for (auto& message : queue_) out.push_back(std::move(message));
        queue_.clear();
        if (senders_waiting_ > 0) not_full_.notify_all();
        return true;
    }

    void sender_done() {
        std::lock_guard lock(mutex_);
        --senders_;
        not_empty_.notify_all();
    }

    void receiver_done() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        not_full_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::vector<Message> queue_;
    size_t capacity_;
    size_t senders_;
    size_t senders_waiting_ = 0;
    bool receiver_waiting_ = false;
    bool receiver_gone_ = false;
};

// One scan of one vault, run on the scanning thread under the index lock.
class Scan {
public:
    Scan(NoteIndex& index, const IndexTestHooks& hooks, std::string vault_path, fs::path root)
        : index_(index), hooks_(hooks), vault_path_(std::move(vault_path)), root_(std::move(root)) {}

    void emit_progress() {
        const uint64_t skipped = skipped_.count;
        json::Array payload;
        payload.emplace_back(vault_path_);
        payload.emplace_back(static_cast<uint64_t>(results_.size()) + skipped);
        payload.emplace_back(skipped);
        emit_event(INDEX_PROGRESS_EVENT, json::Value(std::move(payload)));
    }

    void emit_progress_and_restart_clock() {
        emit_progress();
        last_emission_ = std::chrono::steady_clock::now();
    }

    Result<IndexScan> run(const std::optional<fs::path>& cache_base) {
        emit_progress_and_restart_clock();
        start_table(cache_base);

        WalkOptions walk_options;
        walk_options.scan_start_ms = hooks_.walk_scan_start_ms;
        walk_options.threads = worker_count();
        std::vector<WalkedNote> walked = TRY(walk_vault_notes(root_, skipped_, walk_options));
        results_.reserve(walked.size());
        index_.reused = 0;
        ++index_.scan;
        index_.seen_count = 0;
        std::vector<IndexJob> jobs = take_over_unchanged(walked);
        walked = {};
        if (!jobs.empty()) emit_progress();
        process(jobs);
        retain_seen_entries();
        emit_progress();
        save_cache();
        sort_results();
        return IndexScan{std::move(results_), skipped_.count, std::move(skipped_.files), index_.reused};
    }

private:
    // A scan of another vault than the table holds starts a new table and loads that vault's disk
    // cache; the same vault keeps its table and is not read from disk again.
    void start_table(const std::optional<fs::path>& cache_base) {
        if (index_.vault && *index_.vault == root_) return;
        index_.clear();
        index_.vault = root_;
        if (!cache_base) return;
        if (auto location = locate_index_cache_dir(root_, *cache_base)) {
            load_index_snapshot(*location, index_, worker_count());
            index_.cache = std::move(*location);
        }
    }

    // What the table says about one walked note: its entry, and the note to return when the
    // entry's native stamp equals the walked one.
    struct Lookup {
        IndexEntry* entry = nullptr;
        SharedNote unchanged;
    };

    // Looks every walked note up in the table. A large vault is looked up on several threads: the
    // lookups are memory-bound, and the table is not changed while they run. Each thread confirms
    // the entries it takes over itself (every entry belongs to one path, so to one thread) and counts
    // them for the total afterwards.
    std::vector<Lookup> look_up(const std::vector<WalkedNote>& walked) {
        std::vector<Lookup> found(walked.size());
        std::atomic<size_t> next{0};
        std::atomic<size_t> confirmed{0};
        constexpr size_t CHUNK = 512;
        auto run = [&] {
            size_t mine = 0;
            for (size_t start = next.fetch_add(CHUNK); start < walked.size(); start = next.fetch_add(CHUNK)) {
                const size_t end = std::min(start + CHUNK, walked.size());
                for (size_t i = start; i < end; ++i) {
                    auto it = index_.entries.find(walked[i].rel_path);
                    if (it == index_.entries.end()) continue;
                    IndexEntry& entry = it->second;
                    found[i].entry = &entry;
                    const auto* known = std::get_if<NativeStamp>(&entry.stamp);
                    if (known && walked[i].stamp && *known == *walked[i].stamp) {
                        entry.seen_in = index_.scan;
                        found[i].unchanged = entry.note;
                        ++mine;
                    }
                }
            }
            confirmed += mine;
        };
        run_on_threads(walked.size() >= PARALLEL_LOOKUP_MIN_NOTES ? worker_count() : 1, run);
        index_.seen_count += confirmed;
        return found;
    }

    std::vector<IndexJob> take_over_unchanged(std::vector<WalkedNote>& walked) {
        std::vector<Lookup> found = look_up(walked);
        std::vector<IndexJob> jobs;
        for (size_t i = 0; i < walked.size(); ++i) {
            WalkedNote& note = walked[i];
            if (found[i].unchanged) {
                take_over(*found[i].entry, std::move(found[i].unchanged), note.modified_ms);
                continue;
            }
            // The relative path becomes JSON text; a name that is not UTF-8 cannot be carried. (A
            // path found in the table was UTF-8 when its entry was made.)
            if (!found[i].entry && !text::is_valid_utf8(note.rel_path)) {
                record_skipped_note(skipped_, root_, root_ / note.rel_path);
                continue;
            }
            IndexJob job{root_ / note.rel_path, note.stamp, note.modified_ms, std::move(note.rel_path),
                         std::nullopt};
            if (found[i].entry) {
                if (const auto* digest = std::get_if<Sha256Digest>(&found[i].entry->stamp))
                    job.expected_digest = *digest;
            }
            jobs.push_back(std::move(job));
        }
        return jobs;
    }

    // Up to four threads when at least two processors are available, else one.
    unsigned worker_count() const {
        const unsigned processors = available_parallelism(hooks_);
        return processors >= 2 ? std::min(processors, MAX_PARSE_WORKERS) : 1;
    }

    // Takes a remembered note (already confirmed) over into the result. Its note is shared unless
    // the walk found another modification time: a copy then carries the new one.
    void take_over(IndexEntry& entry, SharedNote note, uint64_t modified_ms) {
        if (note->meta.modified_ms != modified_ms) {
            auto updated = std::make_shared<IndexedNote>(*note);
            updated->meta.modified_ms = modified_ms;
            entry.note = std::move(updated);
            note = entry.note;
            index_.sorted.clear();
        }
        ++index_.reused;
        results_.push_back(std::move(note));
    }

    void process(const std::vector<IndexJob>& jobs) {
        const unsigned workers = worker_count();
        if (workers >= 2 && jobs.size() >= PARALLEL_PARSE_MIN_JOBS) {
            parse_parallel(jobs, workers);
            return;
        }
        if (hooks_.on_parse_workers) hooks_.on_parse_workers(0);
        for (const auto& job : jobs) apply(job, index_note_job(job, hooks_));
    }

    // Parses on `thread_count` threads: the calling thread and its helpers take jobs from one
    // counter, so every job runs exactly once. Only the calling thread applies results: its own at
    // once, the helpers' from the channel between its own jobs. A calling thread that kept busy
    // parsing rarely sleeps, and the helpers rarely have to wake it.
    void parse_parallel(const std::vector<IndexJob>& jobs, unsigned thread_count) {
        const unsigned helper_count = thread_count - 1;
        ResultChannel channel(helper_count, helper_count);
        std::atomic<size_t> next_job{0};
        std::mutex fault_mutex;
        std::exception_ptr fault;

        auto helper = [&] {
            // A fault inside a helper is carried to the scanning thread, which ends the scan with it
            // as it would a fault of its own; a thread must not take the whole process down.
            try {
                while (true) {
                    const size_t n = next_job.fetch_add(1);
                    if (n >= jobs.size()) break;
                    if (!channel.send({n, index_note_job(jobs[n], hooks_)})) break;
                }
            } catch (...) {
                std::lock_guard lock(fault_mutex);
                if (!fault) fault = std::current_exception();
            }
            channel.sender_done();
        };

        std::vector<std::thread> threads;
        // Joins on every way out; a receiver that stops early first releases the blocked senders.
        struct Joiner {
            ResultChannel& channel;
            std::vector<std::thread>& threads;
            ~Joiner() {
                channel.receiver_done();
                for (auto& t : threads) t.join();
            }
        } joiner{channel, threads};

        unsigned started = 0;
        for (unsigned i = 0; i < helper_count; ++i) {
            try {
                threads.emplace_back(helper);
                ++started;
            } catch (const std::system_error&) {
                // A thread that cannot be started is passed over; it still counts as finished.
                channel.sender_done();
            }
        }
        if (hooks_.on_parse_workers) hooks_.on_parse_workers(started + 1);

        std::vector<ResultChannel::Message> batch;
        batch.reserve(thread_count);
        auto apply_batch = [&] {
            for (auto& message : batch) apply(jobs[message.job], std::move(message.result));
        };
        while (true) {
            const size_t n = next_job.fetch_add(1);
            if (n >= jobs.size()) break;
            apply(jobs[n], index_note_job(jobs[n], hooks_));
            if (channel.try_receive_all(batch)) apply_batch();
        }
        while (channel.receive_all(batch)) apply_batch();
        channel.receiver_done();
        for (auto& t : threads) t.join();
        threads.clear();
        if (fault) std::rethrow_exception(fault);
    }

    void apply(const IndexJob& job, IndexJobResult result) {
        if (std::holds_alternative<Prevalidated>(result)) {
            take_prevalidated_hit(job);
        } else if (auto* parsed = std::get_if<Parsed>(&result)) {
            // The result now holds a new note, which the remembered order does not know.
            index_.sorted.clear();
            index_.remove_entry(job.rel_path);
            const bool inserted =
                index_.memo_insert_entry(parsed->note, parsed->stamp, true, parsed->persist);
            if (parsed->persist && inserted) index_.mark_dirty(job.rel_path);
            results_.push_back(std::move(parsed->note));
        } else {
            record_skipped_note(skipped_, root_, job.path);
        }
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_emission_).count() >=
            static_cast<int64_t>(PROGRESS_INTERVAL_NS)) {
            emit_progress_and_restart_clock();
        }
    }

    // A note whose bytes still have the remembered digest keeps its entry; a native stamp found
    // meanwhile replaces the digest, so that the next scan need not read the note at all.
    void take_prevalidated_hit(const IndexJob& job) {
        IndexEntry& entry = index_.entries.at(job.rel_path);
        index_.mark_seen(entry);
        take_over(entry, entry.note, job.modified_ms);
        if (job.stamp) {
            entry.stamp = *job.stamp;
            if (entry.persist) index_.mark_dirty(job.rel_path);
        }
    }

    // Drops the entries that this scan did not confirm: notes deleted or no longer readable.
    void retain_seen_entries() {
        if (index_.seen_count == index_.entries.size()) return;
        for (auto it = index_.entries.begin(); it != index_.entries.end();) {
            IndexEntry& entry = it->second;
            if (entry.seen_in == index_.scan) {
                ++it;
                continue;
            }
            index_.total_size -= entry.size;
            if (entry.persist) index_.mark_dirty(it->first);
            it = index_.entries.erase(it);
            index_.sorted.clear();
        }
    }

    void save_cache() {
        if (index_.cache && !save_index_snapshot(*index_.cache, index_, worker_count()).ok()) {
            // The table lives in memory only until it is started anew for a vault.
            index_.cache.reset();
        }
        index_.dirty = 0;
    }

    void sort_results() {
        if (!index_.sorted.empty() && index_.sorted.size() == results_.size()) {
            results_ = index_.sorted;
            return;
        }
        std::stable_sort(results_.begin(), results_.end(),
                         [](const SharedNote& a, const SharedNote& b) { return a->sort_key < b->sort_key; });
        if (results_.size() == index_.entries.size()) index_.sorted = results_;
    }

    NoteIndex& index_;
    const IndexTestHooks& hooks_;
    std::string vault_path_;
    fs::path root_;
    std::vector<SharedNote> results_;
    SkippedNotes skipped_;
    std::chrono::steady_clock::time_point last_emission_;
};

uint64_t size_of(const std::string& s) {
    return s.size();
}

}  // namespace

uint32_t shard_of_path(std::string_view rel_path) {
    uint32_t h = 0;
    for (char c : rel_path) {
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h & 31u;
}

uint64_t estimate_entry_size(const NoteMeta& meta) {
    uint64_t size = 600 + 2 * size_of(meta.path) + size_of(meta.title);
    for (const auto& heading : meta.headings) size += 64 + size_of(heading.text);
    for (const auto& link : meta.wikilinks) {
        size += 152 + size_of(link.target) + size_of(link.context);
        if (link.alias) size += 24 + size_of(*link.alias);
        if (link.heading) size += 24 + size_of(*link.heading);
    }
    for (const auto& tag : meta.tags) size += 48 + size_of(tag);
    for (const auto& alias : meta.aliases) size += 48 + size_of(alias);
    for (const auto& [key, value] : meta.frontmatter) size += 96 + size_of(key) + size_of(value);
    return size;
}

SharedNote make_indexed_note(NoteMeta meta) {
    std::string key = text::to_lower(meta.path);
    return std::make_shared<const IndexedNote>(IndexedNote{std::move(meta), std::move(key)});
}

bool NoteIndex::memo_insert_entry(SharedNote note, Version stamp, bool seen, bool persist) {
    if (entries.size() >= MAX_INDEX_ENTRIES || total_size >= MAX_INDEX_TOTAL_SIZE) return false;
    const uint64_t size = estimate_entry_size(note->meta);
    if (size > MAX_INDEX_ENTRY_SIZE || total_size + size > MAX_INDEX_TOTAL_SIZE) return false;
    std::string key = note->meta.path;
    const uint64_t seen_in = seen ? scan : 0;
    entries.insert_or_assign(std::move(key), IndexEntry{std::move(note), stamp, size, seen_in, persist});
    if (seen) ++seen_count;
    sorted.clear();
    total_size += size;
    return true;
}

void NoteIndex::remove_entry(const std::string& rel_path) {
    auto found = entries.find(rel_path);
    if (found == entries.end()) return;
    total_size -= found->second.size;
    if (found->second.persist) mark_dirty(rel_path);
    if (found->second.seen_in == scan) --seen_count;
    entries.erase(found);
    sorted.clear();
}

void NoteIndex::mark_dirty(std::string_view rel_path) {
    dirty |= uint32_t{1} << shard_of_path(rel_path);
}

void NoteIndex::mark_seen(IndexEntry& entry) {
    if (entry.seen_in == scan) return;
    entry.seen_in = scan;
    ++seen_count;
}

void NoteIndex::clear() {
    vault.reset();
    cache.reset();
    entries.clear();
    sorted.clear();
    seen_count = 0;
    total_size = 0;
    reused = 0;
    dirty = 0;
}

IndexScanResult IndexScan::to_result() const {
    IndexScanResult result;
    result.notes.reserve(notes.size());
    for (const auto& note : notes) result.notes.push_back(note->meta);
    result.skipped_count = skipped_count;
    result.skipped_files = skipped_files;
    result.reused = reused;
    return result;
}

std::string IndexScan::to_json() const {
    // The fields of IndexScanResult in its order; the notes are written where they are kept.
    json::Writer w;
    w.begin_object();
    w.key("notes");
    w.begin_array();
    for (const auto& note : notes) json::write_to(w, note->meta);
    w.end_array();
    w.key("skipped_count");
    w.unsigned_integer(skipped_count);
    w.key("skipped_files");
    json::write_to(w, skipped_files);
    w.key("reused");
    w.unsigned_integer(reused);
    w.end_object();
    return w.take();
}

Result<IndexScanResult> refresh_vault_index(std::string_view vault_path,
                                            const std::optional<fs::path>& cache_base) {
    IndexScan scan = TRY(scan_note_index(vault_path, cache_base));
    return scan.to_result();
}

Result<IndexScan> scan_note_index(std::string_view vault_path, const std::optional<fs::path>& cache_base) {
    IndexState& state = index_state();
    // Should the scan be ended by an exception (a fault, never a reported error), the index may be
    // half-updated, so it is marked unusable for every later scan.
    std::lock_guard lock(state.mutex);
    if (state.poisoned) return fail(std::string(CANNOT_ACCESS_NOTE_INDEX));
    PoisonOnUnwind poison(state.poisoned);

    std::error_code error;
    const fs::path root = fs::canonical(fs::path(vault_path), error);
    if (error) return fail(std::string(CANNOT_OPEN_VAULT) + os_error_text(error));
    if (!fs::is_directory(root, error)) return fail(std::string(EXPECTED_VAULT_DIRECTORY));

    Scan scan(state.index, state.hooks, std::string(vault_path), root);
    return scan.run(cache_base);
}

void set_index_test_hooks(IndexTestHooks hooks) {
    IndexState& state = index_state();
    std::lock_guard lock(state.mutex);
    state.hooks = std::move(hooks);
}

void reset_note_index_for_tests() {
    IndexState& state = index_state();
    std::lock_guard lock(state.mutex);
    state.index.clear();
    state.poisoned = false;
}

}  // namespace lumaret::vault
